#include "tools/admin/yaml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace zoza::admin::yaml {
namespace {

// The node kinds and texts a configuration file relies on, as the loader before this one read
// them: what is null, what stays text, what tags read as.
TEST(YamlTree, ScalarsReadAsTheConfigurationReaderExpects) {
  Tree t;
  SyntaxError err;
  ASSERT_TRUE(t.Parse("a:\nb: ~\nc: null\nd: 'null'\ne: \"\"\nf: 0012\ng: !env HOME\n"
                      "h: !secret zs1:x\ni: yes\n",
                      &err))
      << err.message;
  auto e = t.Root().Entries();
  ASSERT_EQ(e.size(), 9u);
  struct Want {
    const char* key;
    bool null;
    const char* text;
    const char* tag;
  };
  const Want want[] = {{"a", true, "", "?"},       {"b", true, "", "?"},
                       {"c", true, "", "?"},       {"d", false, "null", "!"},
                       {"e", false, "", "!"},      {"f", false, "0012", "?"},
                       {"g", false, "HOME", "!env"}, {"h", false, "zs1:x", "!secret"},
                       {"i", false, "yes", "?"}};
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].first.Scalar(), want[i].key);
    EXPECT_EQ(e[i].second.IsNull(), want[i].null) << want[i].key;
    EXPECT_EQ(e[i].second.IsScalar(), !want[i].null) << want[i].key;
    EXPECT_EQ(e[i].second.Scalar(), want[i].text) << want[i].key;
    EXPECT_EQ(e[i].second.Tag(), want[i].tag) << want[i].key;
  }
}

TEST(YamlTree, StructureMarksAliasesAndDuplicates) {
  Tree t;
  SyntaxError err;
  ASSERT_TRUE(t.Parse("version: 1\nlist:\n  - &one {k: v}\n  - *one\n  - [x, y]\nk: 1\nk: 2\n"
                      "---\nsecond: document\n",
                      &err))
      << err.message;
  auto top = t.Root().Entries();
  ASSERT_EQ(top.size(), 4u);  // the second document is not read; both k pairs stay
  EXPECT_EQ(top[2].first.Scalar(), "k");
  EXPECT_EQ(top[3].second.Scalar(), "2");
  auto items = top[1].second.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].IsMap());
  EXPECT_EQ(items[1].Entries().at(0).second.Scalar(), "v");  // the alias reads as its anchor
  EXPECT_TRUE(items[2].IsSequence());
  EXPECT_EQ(items[2].Items().at(1).Scalar(), "y");
  EXPECT_EQ(items[2].Mark().line, 4);
  EXPECT_EQ(items[2].Mark().column, 4);
  EXPECT_EQ(top[1].second.Mark().line, 2);
  EXPECT_FALSE(Node());
  EXPECT_TRUE(Node().Entries().empty());
  EXPECT_EQ(Node().Scalar(), "");

  ASSERT_TRUE(t.Parse("", &err));
  EXPECT_TRUE(t.Root().IsNull());
}

TEST(YamlTree, MalformedFilesAreErrorsWithTheirPlace) {
  const struct {
    std::string text;
    int line;  // 1-based, as shown to people
  } cases[] = {
      {"a: 1\nb: [1, 2\n", 3},
      {"a: 1\n  b: 2\n", 2},
      {"a: *nowhere\n", 1},
      {"a: &self [*self]\n", 1},  // an alias inside its own anchor would make a cycle
      {"a: 1\nb: \xff\n", 2},
      {std::string(100, '[') + std::string(100, ']'), 1},
  };
  for (const auto& c : cases) {
    Tree t;
    SyntaxError err;
    EXPECT_FALSE(t.Parse(c.text, &err)) << c.text;
    EXPECT_EQ(err.mark.line + 1, c.line) << c.text << ": " << err.message;
    EXPECT_FALSE(err.message.empty());
  }
}

}  // namespace
}  // namespace zoza::admin::yaml
