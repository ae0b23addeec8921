// A YAML document read into a compact tree, for the configuration reader.
//
// Parsing is libyaml's (the C reference parser): it reads a large configuration file about ten
// times faster than building yaml-cpp nodes, which took a third of a 20,000-document import. The
// tree keeps what the reader asks of a node: its kind, its text, its tag and where it starts.
//
// Semantics, chosen to read files as the yaml-cpp loader did:
//   - Only the first document of the stream is read; an empty stream is one null node.
//   - A plain (unquoted, untagged) scalar "", "~", "null", "Null" or "NULL" is null; a quoted one
//     is text. Other scalars are text as written: the reader decides what a number or a time is.
//   - Tag() is the tag as written ("!env"), "?" for a plain scalar without one and "!" for a
//     quoted one.
//   - An alias stands for its anchored node (shared, not copied). An alias to an anchor not yet
//     complete (itself or an enclosing node) or never defined is a syntax error.
//   - Duplicate keys stay: a mapping lists its pairs in file order, twice if written twice.
//   - Marks are 0-based lines and columns of the node's first character.
//
// Limits (named; a file beyond them is a syntax error at the place it crossed them):
//   kMaxDepth  collections nested this deep at most. The reader never needs more than a few;
//              the bound keeps a hostile file from costing stack or time in later walks.
#ifndef ZOZA_TOOLS_ADMIN_YAML_TREE_H_
#define ZOZA_TOOLS_ADMIN_YAML_TREE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zoza::admin::yaml {

inline constexpr int kMaxDepth = 64;

struct Mark {
  int line = 0;
  int column = 0;
};

class Tree;

// A node of a Tree; a default Node is "no node" (false in a test), as a missing value.
class Node {
 public:
  Node() = default;
  explicit operator bool() const { return tree_ != nullptr; }
  bool IsNull() const;
  bool IsScalar() const;
  bool IsMap() const;
  bool IsSequence() const;
  const std::string& Scalar() const;  // "" unless a scalar
  const std::string& Tag() const;
  yaml::Mark Mark() const;
  // The pairs of a mapping in file order, the entries of a sequence; empty for other nodes.
  std::vector<std::pair<Node, Node>> Entries() const;
  std::vector<Node> Items() const;

 private:
  friend class Tree;
  Node(const Tree* tree, uint32_t index) : tree_(tree), index_(index) {}
  const Tree* tree_ = nullptr;
  uint32_t index_ = 0;
};

struct SyntaxError {
  yaml::Mark mark;
  std::string message;
};

class Tree {
 public:
  // Reads `text`; false with *error filled when it is not well-formed YAML.
  bool Parse(std::string_view text, SyntaxError* error);
  Node Root() const { return records_.empty() ? Node() : Node(this, 0); }

 private:
  friend class Node;
  enum class Kind : uint8_t { kNull, kScalar, kMap, kSequence };
  struct Record {
    Kind kind = Kind::kNull;
    yaml::Mark mark;
    std::string tag;
    std::string text;
    std::vector<uint32_t> children;  // a mapping's keys and values alternate
  };
  std::vector<Record> records_;
};

}  // namespace zoza::admin::yaml

#endif  // ZOZA_TOOLS_ADMIN_YAML_TREE_H_
