// End to end: the real zoza binary on fresh data directories in temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/testing/temp_dir.h"
#include "tools/zoza/zoza_test_util.h"

namespace {

namespace fs = std::filesystem;

using zoza::testing::Result;
using zoza::testing::Slurp;

class ZozaTest : public zoza::testing::ZozaTest {
 protected:
  // Every file under a folder with its content, for comparing two exports.
  std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // Keys are paths relative to `dir`, so two trees in different folders compare equal when they
    // hold the same file names with the same bytes; the sorted map also makes a mismatch print in
    // a fixed order.
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = Slurp(e.path());
    return out;
  }
};

// Round trip: export the sample, import the export into a data directory made without the sample,
// export that, and require both exports to be identical.
TEST_F(ZozaTest, SampleDataDirectoryExportsAndReimportsToTheSameFiles) {
  Result r = Zoza("init data --sample");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("with the sample data"), std::string::npos);
  for (const char* f :
       {"notes.ini", "mail.box", "names.nsf", "zoza.nsf", "mail/jdoe.nsf", "mail/mgarcia.nsf"})
    EXPECT_TRUE(fs::exists(P("data") / f)) << f;
  EXPECT_FALSE(fs::exists(P("data/mail/opetrova.nsf"))) << "homed on another server";
  struct stat st {};
  ASSERT_EQ(::stat(P("data/notes.ini").c_str(), &st), 0);
  // Only the permission bits are compared, so `notes.ini` must be readable and writable by its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string ini = Slurp(P("data/notes.ini"));
  EXPECT_NE(ini.find("EXTMGR_ADDINS=libzodi.so"), std::string::npos);
  // The sample writes no setting containing "VX"; the signing tests append such settings
  // themselves.
  EXPECT_EQ(ini.find("VX"), std::string::npos) << "no extension setting is written";

  ASSERT_EQ(Zoza("-d data config export one/config.yaml").code, 0);
  ASSERT_EQ(Zoza("-d data directory export one/dir.ldif").code, 0);
  // `fresh` starts without sample data, so everything in `two/` must come from the imported files.
  ASSERT_EQ(Zoza("init fresh").code, 0);
  r = Zoza("-d fresh directory import one/dir.ldif");
  ASSERT_EQ(r.code, 0) << r.err;
  r = Zoza("-d fresh config import one/config.yaml");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(Zoza("-d fresh config export two/config.yaml").code, 0);
  ASSERT_EQ(Zoza("-d fresh directory export two/dir.ldif").code, 0);
  EXPECT_EQ(Tree(P("one")), Tree(P("two")));
  // The protected password of another server does not travel; there is none in the sample.
  r = Zoza("-d data config import one/config.yaml");
  ASSERT_EQ(r.code, 0) << r.err;
  // Importing a directory's own export must count every item (20 in the sample) as unchanged and
  // create or delete none.
  EXPECT_NE(r.out.find("0 created, 0 updated, 20 unchanged, 0 deleted"), std::string::npos)
      << r.out;
}

// The exports before and after the three failing imports must match, which shows that a rejected
// file writes nothing, not even its valid parts.
TEST_F(ZozaTest, BadFilesFailWithTheirPlaceAndChangeNothing) {
  ASSERT_EQ(Zoza("init data --sample").code, 0);
  ASSERT_EQ(Zoza("-d data config export before/config.yaml").code, 0);
  ASSERT_EQ(Zoza("-d data directory export before/dir.ldif").code, 0);

  std::ofstream(P("bad.yaml")) << "version: 1\nrules:\n  - RuleName: New\n    RuleDetails: x\n"
                                  "configurations:\n  - ConfigName: DEFAULT\n    SignatureType: "
                                  "Default\n    HasRelatd: Y\n";
  Result r = Zoza("-d data config import bad.yaml");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.yaml:8:5: configuration \"DEFAULT\": HasRelatd: unknown item"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("nothing was imported"), std::string::npos);

  std::ofstream(P("bad.ldif")) << "dn: cn=New Person,o=Acme\nobjectClass: inetOrgPerson\ncn: New "
                                  "Person\n\ndn: uid=x,dc=example\nobjectClass: inetOrgPerson\n";
  r = Zoza("-d data directory import bad.ldif");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.ldif:5: entry uid=x,dc=example: dn:"), std::string::npos) << r.err;
  std::ofstream(P("bad2.ldif")) << "dn: cn=A,o=Acme\nobjectClass: groupOfNames\nmember:: %%%\n";
  r = Zoza("-d data directory import bad2.ldif");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad2.ldif:3:"), std::string::npos) << r.err;

  ASSERT_EQ(Zoza("-d data config export after/config.yaml").code, 0);
  ASSERT_EQ(Zoza("-d data directory export after/dir.ldif").code, 0);
  EXPECT_EQ(Tree(P("before")), Tree(P("after")));
}

TEST_F(ZozaTest, CommandsHelpAndRefuseMisuse) {
  for (const char* help :
       {"--help", "init --help", "config --help", "config import --help", "config export --help",
        "directory import --help", "directory export --help"}) {
    Result r = Zoza(help);
    EXPECT_EQ(r.code, 0) << help;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << help;
  }
  // A run registers only its command's group: every command the program lists must still be
  // found, with the data option before it or not.
  std::istringstream listed(Zoza("--help").out);
  bool in_list = false;
  int commands = 0;
  for (std::string line; std::getline(listed, line);) {
    // Commands are looked for only after the "Subcommands:" header.
    if (line.rfind("Subcommands:", 0) == 0) in_list = true;
    // Command names sit at exactly two spaces of indent; deeper-indented lines are skipped. For
    // example, "  init   Create" yields "init".
    if (!in_list || line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    std::string name = line.substr(2, line.find(' ', 2) - 2);
    ++commands;
    // Each listed command must print its own usage with and without `-d data` before it.
    for (const std::string& args : {name + " --help", "-d data " + name + " --help"}) {
      Result r = Zoza(args);
      EXPECT_EQ(r.code, 0) << args << "\n" << r.err;
      EXPECT_NE(r.out.find("zoza " + name + " [OPTIONS]"), std::string::npos) << args << r.out;
    }
  }
  // The number of commands found in the main help.
  EXPECT_EQ(commands, 19);
  EXPECT_NE(Zoza("").code, 0);
  EXPECT_NE(Zoza("frobnicate").code, 0);
  EXPECT_NE(Zoza("config import").code, 0);  // FILE missing

  // Not a data directory.
  fs::create_directory(P("empty"));
  std::ofstream(P("c.yaml")) << "version: 1\n";
  // A folder that was never initialised is refused with exit code 1, and the message points to
  // `zoza init`.
  Result r = Zoza("-d empty config import c.yaml");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("zoza init"), std::string::npos);

  // init refuses a folder with something in it and leaves it as it was.
  std::ofstream(P("empty/keep.txt")) << "mine";
  r = Zoza("init empty");
  EXPECT_EQ(r.code, 1);
  // Only `keep.txt` may remain.
  EXPECT_EQ(Tree(P("empty")).size(), 1u);
  // ...and a failed init leaves nothing behind.
  r = Zoza("init broken --sample --sample-dir nowhere");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists(P("broken")));
  // No leftover entry whose name contains ".broken" may remain in the temporary folder either.
  for (const auto& e : fs::directory_iterator(tmp_.path()))
    EXPECT_EQ(e.path().filename().string().find(".broken"), std::string::npos);
}

}  // namespace
