// LDIF entries into names.nsf: names, members and the checks that stop an import.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/status.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tools/admin/datadir.h"
#include "tools/admin/directory.h"
#include "tools/admin/item_value.h"
#include "tools/admin/ldif.h"

namespace zoza::admin {
namespace {

using namespace platform;

// Fixture for every test here: each test gets its own data directory from DataDirTest, made with
// the databases `CreateDatabases` writes, and keeps names.nsf open in `names_` for the helpers
// below.
class DirectoryTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    Diagnostics diags;
    // ASSERT in SetUp stops the test when the data directory or names.nsf cannot be made, so no
    // test runs against a half-built directory.
    ASSERT_EQ(CreateDatabases(DataDirOptions(), &diags), NOERROR);
    ASSERT_EQ(NSFDbOpen("names.nsf", names_.out()), NOERROR);
  }
  void TearDown() override {
    // Closes names.nsf before the base fixture's own teardown runs.
    names_.reset();
    DataDirTest::TearDown();
  }
  // Parses and imports in one step, always naming the file "d.ldif" (so every diagnostic starts
  // "d.ldif:<line>:") and the importing server "CN=Mail1/O=Acme". A parse failure returns its
  // status before anything is imported.
  STATUS Import(const std::string& ldif, Diagnostics* diags, DirectoryStats* stats,
                const DirectoryImportOptions& options = {}) {
    std::vector<LdifEntry> entries;
    STATUS st = ParseLdif(ldif, "d.ldif", &entries, diags);
    if (st != NOERROR) return st;
    return ImportDirectory(names_.get(), entries, "d.ldif", "CN=Mail1/O=Acme", options, stats,
                           diags);
  }
  // EXPECT rather than ASSERT because the helper returns a value. After SetUp the count is 1, the
  // server document the tests call names.nsf's only document.
  DWORD Documents() {
    DWORD n = 0;
    EXPECT_EQ(NSFDbNoteCount(names_.get(), NOTE_CLASS_DOCUMENT, &n), NOERROR);
    return n;
  }
  // Values of `item` on the document of `form` whose `key_item` is `key`.
  std::vector<std::string> Values(const std::string& form, const std::string& key_item,
                                  const std::string& key, const std::string& item) {
    // Scans every document and returns from the first one that matches. Only the first entry of
    // `key_item` is compared, so a FullName list keyed by its canonical name still matches when
    // aliases follow it. Entries come back through TextFromStored; no match gives an empty list.
    std::vector<NOTEID> ids;
    EXPECT_EQ(NSFDbGetNoteIds(names_.get(), NOTE_CLASS_DOCUMENT, &ids), NOERROR);
    for (NOTEID id : ids) {
      UniqueNote n;
      EXPECT_EQ(NSFNoteOpen(names_.get(), id, 0, n.out()), NOERROR);
      std::vector<std::string> k = NSFItemGetTextList(n.get(), key_item);
      if (NSFItemGetTextString(n.get(), "Form") == form && !k.empty() && k[0] == key) {
        std::vector<std::string> out;
        for (const std::string& v : NSFItemGetTextList(n.get(), item))
          out.push_back(TextFromStored(v));
        return out;
      }
    }
    return {};
  }
  UniqueDb names_;
};

// Four entries: an organization entry the import skips, one person with two cn values, a
// groupOfNames whose members are a nested group's DN, an ou-only DN and a plain memberName, and a
// groupOfUniqueNames whose first uniqueMember has spaces after its commas and a "#'0101'B" suffix,
// while its second names nobody in the file.
const char kOrg[] =
    "dn: o=Acme\nobjectClass: organization\no: Acme\n\n"
    "dn: cn=Jane Doe,ou=Sales,o=Acme\nobjectClass: inetOrgPerson\ncn: Jane Doe\ncn: JD\nsn: Doe\n"
    "uid: jdoe\nmailServer: cn=Mail1,o=Acme\nmailFile: mail/jdoe\n\n"
    "dn: cn=Outer,o=Acme\nobjectClass: groupOfNames\nmember: cn=Inner,ou=Lists,o=Acme\n"
    "member: ou=Sales,o=Acme\nmemberName: LocalPart Group\n\n"
    "dn: cn=Inner,ou=Lists,o=Acme\nobjectClass: groupOfUniqueNames\n"
    "uniqueMember: CN=Jane Doe, OU=Sales, O=Acme#'0101'B\nuniqueMember: cn=Not Here,o=Acme\n";

TEST_F(DirectoryTest, NamesAndMembersBecomeDirectoryNames) {
  Diagnostics diags;
  DirectoryStats stats;
  ASSERT_EQ(Import(kOrg, &diags, &stats), NOERROR) << diags.Text();
  EXPECT_EQ(stats.people, 1u);
  EXPECT_EQ(stats.groups, 2u);
  EXPECT_EQ(stats.skipped_entries, 1u);
  // FullName starts with the canonical name of the DN, followed by each cn value in file order.
  EXPECT_EQ(Values("Person", "FullName", "CN=Jane Doe/OU=Sales/O=Acme", "FullName"),
            (std::vector<std::string>{"CN=Jane Doe/OU=Sales/O=Acme", "Jane Doe", "JD"}));
  EXPECT_EQ(Values("Person", "FullName", "CN=Jane Doe/OU=Sales/O=Acme", "MailServer"),
            std::vector<std::string>{"CN=Mail1/O=Acme"});
  EXPECT_EQ(Values("Group", "ListName", "Outer", "Members"),
            (std::vector<std::string>{"Inner", "*/OU=Sales/O=Acme", "LocalPart Group"}));
  // The suffix and the spaces are dropped from the first member; the second member becomes a
  // canonical name although no entry in the file defines it.
  EXPECT_EQ(Values("Group", "ListName", "Inner", "Members"),
            (std::vector<std::string>{"CN=Jane Doe/OU=Sales/O=Acme", "CN=Not Here/O=Acme"}));
  ASSERT_EQ(stats.mail_files.size(), 1u);
  // The mailFile value "mail/jdoe" gains the ".nsf" extension.
  EXPECT_EQ(stats.mail_files[0].first, "mail/jdoe.nsf");

  // A later file naming the existing group by DN gets its group name.
  ASSERT_EQ(Import("dn: cn=Later,o=Acme\nobjectClass: groupOfNames\n"
                   "member: cn=Outer,ou=Anywhere,o=Acme\n",
                   &diags, &stats),
            NOERROR);
  // The member DN carries ou=Anywhere, unlike the DN the group was imported under
  // (cn=Outer,o=Acme), yet it still resolves to the existing group's name "Outer".
  EXPECT_EQ(Values("Group", "ListName", "Later", "Members"), std::vector<std::string>{"Outer"});
  ASSERT_EQ(Import(kOrg, &diags, &stats), NOERROR);
  // Importing the same file again counts the person and both groups as unchanged.
  EXPECT_EQ(stats.unchanged, 3u);
}

// Each case is a file that must fail as a whole with ERR_ADMIN_CONTENT. A valid person entry is
// put in front of it, and the test checks that even that entry is not stored.
TEST_F(DirectoryTest, ProblemsStopTheWholeFile) {
  struct Case {
    // `says` is the expected diagnostic with line numbers counted within `ldif` alone.
    std::string ldif, says;
  } cases[] = {
      {"dn: uid=j,dc=acme\nobjectClass: person\n", "d.ldif:1: entry uid=j,dc=acme: dn:"},
      {"dn: cn=J,o=Acme\nobjectClass: person\nmailServer: CN=Mail1/O=Acme\nmailFile: ../../x\n",
       "d.ldif:4: entry cn=J,o=Acme: mailFile: '../../x' must be a relative path"},
      {"dn: cn=J,o=Acme\nobjectClass: person\n\ndn: CN=j,O=acme\nobjectClass: person\n",
       "d.ldif:4: entry CN=j,O=acme: dn: \"CN=j/O=acme\" is already given by the entry at line 4"},
      {"dn: cn=G,o=Acme\nobjectClass: groupOfNames\nmember: uid=x,dc=y\n",
       "d.ldif:3: entry cn=G,o=Acme: member: member uid=x,dc=y"},
      // The server's own files are no mail files.
      {"dn: cn=J,o=Acme\nobjectClass: person\nmailServer: CN=Mail1/O=Acme\nmailFile: mail.box\n",
       "d.ldif:4: entry cn=J,o=Acme: mailFile: 'mail.box' is the server's own mail.box, not a "
       "mail file"},
      {"dn: cn=J,o=Acme\nobjectClass: person\nmailServer: CN=Mail1/O=Acme\nmailFile: NAMES\n",
       "d.ldif:4: entry cn=J,o=Acme: mailFile: 'NAMES' is the server's own names.nsf"},
      {"dn: cn=J,o=Acme\nobjectClass: person\nmailServer: CN=Mail9/O=Acme\nmailFile: "
       "./zoza.nsf\n",
       "d.ldif:4: entry cn=J,o=Acme: mailFile: './zoza.nsf' is the server's own zoza.nsf"},
      {"dn: cn=J,o=Acme\nobjectClass: person\nmailServer: CN=Mail1/O=Acme\nmailFile: "
       "notes.ini\n",
       "d.ldif:4: entry cn=J,o=Acme: mailFile: 'notes.ini' is the server's own notes.ini"},
      // Line breaks in what becomes a name or an address (base64 values can carry them).
      {"dn: cn=J,o=Acme\nobjectClass: person\ncn:: SmFuZQpCY2M6IHg=\n",
       "d.ldif:3: entry cn=J,o=Acme: cn: holds a line break"},
      {"dn: cn=J,o=Acme\nobjectClass: person\nmail:: ai5kb2VAYWNtZS5leGFtcGxlDQpSQ1BUIFRPOng=\n",
       "d.ldif:3: entry cn=J,o=Acme: mail: holds a line break"},
      {"dn:: Y249Sgosbz1BY21l\nobjectClass: person\n",
       "d.ldif:1: entry cn=J?,o=Acme: dn: holds a line break"},
      // Values too large for an item name their entry and why.
      {"dn: cn=G,o=Acme\nobjectClass: groupOfNames\ndescription: " + std::string(1 << 20, 'x') +
           "\n",
       "d.ldif:3: entry cn=G,o=Acme: description: the ListDescription item holds a text of "
       "1048576 bytes; an item's text holds at most 65535"},
      {[] {
         std::string big = "dn: cn=G,o=Acme\nobjectClass: groupOfNames\n";
         for (int i = 0; i < 100000; ++i) big += "memberName: M" + std::to_string(i) + "\n";
         return big;
       }(),
       "d.ldif:1: entry cn=G,o=Acme: member: the Members item holds 100000 entries; an item "
       "holds at most 65535"},
  };
  for (const Case& c : cases) {
    Diagnostics diags;
    DirectoryStats stats;
    EXPECT_EQ(Import("dn: cn=Fine,o=Acme\nobjectClass: person\n\n" + c.ldif, &diags, &stats),
              ERR_ADMIN_CONTENT);
    // Lines count the three lines of the good entry in front.
    std::string says = c.says;
    // "d.ldif:" is 7 characters long, so the search for the colon after the line number starts
    // there. For "d.ldif:4: entry..." the number "4" becomes 7, giving "d.ldif:7: entry...".
    size_t colon = says.find(':', 7);
    says =
        "d.ldif:" + std::to_string(std::stoi(says.substr(7, colon - 7)) + 3) + says.substr(colon);
    EXPECT_TRUE(diags.Contains(says)) << diags.Text();
    // One document means nothing from the failed file reached names.nsf.
    EXPECT_EQ(Documents(), 1u) << "only the server document: " << c.ldif.substr(0, 200);
  }
}

// Both persons ask for mail files. Bob's path runs through a plain file, so creating his mail file
// fails. The whole import must then fail, leaving names.nsf unchanged and removing Ann's mail
// file, which was made first.
TEST_F(DirectoryTest, MailFilesAreMadeWithTheDirectoryOrNotAtAll) {
  const std::string ldif =
      "dn: cn=Ann,o=Acme\nobjectClass: person\nmailServer: CN=Mail1/O=Acme\nmailFile: mail/ann\n\n"
      "dn: cn=Bob,o=Acme\nobjectClass: person\nmailServer: CN=Mail1/O=Acme\nmailFile: "
      "blocked/bob\n";
  // A file named "blocked" where Bob's mail file needs a folder.
  dir().Write("blocked", "a file where a folder should be");
  DirectoryImportOptions options;
  options.create_mail_files = true;
  Diagnostics diags;
  DirectoryStats stats;
  EXPECT_NE(Import(ldif, &diags, &stats, options), NOERROR);
  EXPECT_TRUE(
      diags.Contains("d.ldif:9: entry cn=Bob,o=Acme: mailFile: cannot create the mail "
                     "file blocked/bob.nsf: blocked is a file, not a folder"))
      << diags.Text();
  EXPECT_EQ(Documents(), 1u) << "names.nsf is as it was";
  EXPECT_FALSE(NSFDbExists("mail/ann.nsf")) << "the mail file made first is gone again";

  std::filesystem::remove(data_dir() / "blocked");
  // Fresh diagnostics, so the earlier failure's messages do not show in this run's output.
  diags = Diagnostics();
  ASSERT_EQ(Import(ldif, &diags, &stats, options), NOERROR) << diags.Text();
  EXPECT_EQ(stats.mail_files_created, 2u);
  EXPECT_TRUE(NSFDbExists("mail/ann.nsf"));
  EXPECT_TRUE(NSFDbExists("blocked/bob.nsf"));
  // The server document plus the two person documents.
  EXPECT_EQ(Documents(), 3u);
}

// Group names are not hierarchical names: one holding "/" or DN specials exports as an escaped
// cn and reads back as the same group (the export used to end the program on a "/").
TEST_F(DirectoryTest, GroupNamesWithSlashesExportAndReadBack) {
  Diagnostics diags;
  DirectoryStats stats;
  // Both group names hold "/", and the first also holds a comma, escaped as "\," in its DN.
  ASSERT_EQ(Import("dn: cn=R/D\\, Lab,o=Acme\nobjectClass: groupOfNames\nmemberName: Q/A Team\n\n"
                   "dn: cn=Q/A Team,o=Acme\nobjectClass: groupOfNames\n",
                   &diags, &stats),
            NOERROR)
      << diags.Text();
  std::string ldif;
  // Exports every group under the base "ou=Groups,o=Acme"; each group's name becomes the escaped
  // cn in front of that base.
  ASSERT_EQ(ExportDirectory(names_.get(), "ou=Groups,o=Acme", &ldif, &stats), NOERROR);
  EXPECT_NE(ldif.find("dn: cn=R/D\\, Lab,ou=Groups,o=Acme\n"), std::string::npos) << ldif;
  EXPECT_NE(ldif.find("member: cn=Q/A Team,ou=Groups,o=Acme\n"), std::string::npos) << ldif;
  std::vector<LdifEntry> entries;
  // The exported text must parse again as LDIF.
  ASSERT_EQ(ParseLdif(ldif, "export.ldif", &entries, &diags), NOERROR) << diags.Text();
}

}  // namespace
}  // namespace zoza::admin
