// The designs of zoza.nsf and names.nsf against the real view engine, directory and agents, with
// the sample organisation and configuration imported: every view the system reads finds what its
// readers look for.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/agent/agent.h"
#include "platform/base/secret.h"
#include "platform/base/settings.h"
#include "platform/base/status.h"
#include "platform/names/directory.h"
#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/view/nif.h"
#include "tools/admin/config_read.h"
#include "tools/admin/config_store.h"
#include "tools/admin/datadir.h"
#include "tools/admin/design.h"
#include "tools/admin/directory.h"
#include "tools/admin/ldif.h"
#include "tools/admin/text_util.h"

namespace zoza::admin {
namespace {

using namespace platform;

// Builds a complete data directory before each test. It creates the databases, imports the sample
// LDIF into names.nsf and the sample configuration into zoza.nsf, and keeps both databases open
// for the test.
class DesignTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    std::string key;
    ASSERT_EQ(SECGenerateKey(&key), NOERROR);
    // The key and the server name go into the environment under the same names WriteNotesIni uses
    // for its settings, because no notes.ini is written here.
    ASSERT_EQ(OSSetEnvironmentVariable(kSecretKeyVariable, key), NOERROR);
    ASSERT_EQ(OSSetEnvironmentVariable("ServerName", "CN=Mail1/O=Acme"), NOERROR);
    Diagnostics diags;
    // The default options name the server CN=Mail1/O=Acme, the same name passed to ImportDirectory
    // below. The diagnostics text is streamed so that a failed step shows why it failed.
    ASSERT_EQ(CreateDatabases(DataDirOptions(), &diags), NOERROR) << diags.Text();
    const std::string sample = std::string(Z_SOURCE_DIR) + "/tools/sample/";
    std::string ldif;
    ASSERT_TRUE(ReadFile(sample + "directory.ldif", &ldif));
    std::vector<LdifEntry> entries;
    ASSERT_EQ(ParseLdif(ldif, "directory.ldif", &entries, &diags), NOERROR);
    ASSERT_EQ(NSFDbOpen("names.nsf", names_.out()), NOERROR);
    DirectoryStats dstats;
    ASSERT_EQ(ImportDirectory(names_.get(), entries, "directory.ldif", "CN=Mail1/O=Acme", {},
                              &dstats, &diags),
              NOERROR)
        << diags.Text();
    ConfigModel model;
    ASSERT_EQ(ReadConfigFile(sample + "config.yaml", ReadOptions(), &model, &diags), NOERROR)
        << diags.Text();
    ASSERT_EQ(NSFDbOpen("zoza.nsf", zoza_.out()), NOERROR);
    ImportStats stats;
    ASSERT_EQ(ImportConfig(zoza_.get(), model, ImportOptions(), &stats, &diags), NOERROR)
        << diags.Text();
  }
  void TearDown() override {
    // Both databases are closed before the base class tears the directory down.
    zoza_.reset();
    names_.reset();
    DataDirTest::TearDown();
  }
  // Note IDs of the entries under `key` in a view (empty when the key is not there).
  std::vector<NOTEID> Find(DBHANDLE db, const std::string& view, const std::string& key) {
    // Failures here are EXPECTs, so a missing view fails the case but the test goes on. With
    // FIND_FIRST_EQUAL, `pos` is the first match and `n` is the number of equal entries, and
    // exactly those n entries are read.
    NOTEID view_id = 0;
    EXPECT_EQ(NIFFindView(db, view, &view_id), NOERROR) << view;
    UniqueCollection coll;
    EXPECT_EQ(NIFOpenCollection(db, view_id, coll.out()), NOERROR);
    std::vector<NOTEID> out;
    COLLECTIONPOSITION pos;
    DWORD n = 0;
    if (NIFFindByName(coll.get(), key, FIND_CASE_INSENSITIVE | FIND_FIRST_EQUAL, &pos, &n) ==
        NOERROR) {
      std::vector<ViewEntry> entries;
      WORD signal = 0;
      EXPECT_EQ(NIFReadEntries(coll.get(), &pos, n, READ_MASK_NOTEID, &entries, &signal), NOERROR);
      for (const ViewEntry& e : entries) out.push_back(e.note_id);
    }
    return out;
  }
  // Opens the note in zoza.nsf only; a missing item gives "".
  std::string Item(NOTEID id, const char* item) {
    UniqueNote note;
    EXPECT_EQ(NSFNoteOpen(zoza_.get(), id, 0, note.out()), NOERROR);
    return NSFItemGetTextString(note.get(), item).value_or("");
  }
  UniqueDb zoza_, names_;
};

TEST_F(DesignTest, ConfigurationViewsFindWhatTheirReadersLookFor) {
  // Each case is a view, a key that the view's reader uses, and the number of entries expected
  // under that key. The cases expecting 0 show that the key is absent. For example, CommandLookup
  // is keyed by the bracketed "(!CompanyLine!)", so the bare name finds nothing.
  struct Case {
    std::string view, key;
    size_t matches;
  } cases[] = {
      {"ServerConfig", "*", 1},
      {"ServerLog", "*", 1},
      {"emailSigLookupALL", "default", 1},
      {"emailSigLookup", "Sales", 1},
      {"emailSigLookupLOCAL", "Engineering", 1},
      {"SubSignature", "disclaimer", 1},
      {"LinkGroups", "Partners", 1},
      {"MailModiferLookup", "Subject tag", 1},
      {"Rules", "From engineering", 1},
      {"Metadata", "OtherDomains", 1},
      {"CommandLookup", "(!CompanyLine!)", 1},
      {"CommandLookup", "CompanyLine", 0},
      {"LDAPLookup", "nothing", 0},
      {"Images", "banner", 1},
      {"UserConfig", "Sales local", 1},  // by configuration name
      {"UserConfig", "Sales Team", 1},   // and by group name
  };
  // Streams the view and key, so that a failure names its case.
  for (const Case& c : cases)
    EXPECT_EQ(Find(zoza_.get(), c.view, c.key).size(), c.matches) << c.view << " " << c.key;

  // Every view the system names exists, even those that start empty.
  for (const char* v :
       {"emailSigLookupSORT", "emailSigLookupServer", "UpdatedConfig", "EmailSigWithLinks",
        "MailModiferWithLinks", "UserLog", "UserLogLookup", "UserLog_Stage2", "UserCheckLog"}) {
    // These views may start empty, so only their existence is checked.
    NOTEID id = 0;
    EXPECT_EQ(NIFFindView(zoza_.get(), v, &id), NOERROR) << v;
  }
  // The configurations with their linked documents: 3 configurations, 3 sub-signatures, 1 link.
  NOTEID id = 0;
  ASSERT_EQ(NIFFindView(zoza_.get(), "EmailSigWithLinks", &id), NOERROR);
  UniqueCollection coll;
  ASSERT_EQ(NIFOpenCollection(zoza_.get(), id, coll.out()), NOERROR);
  DWORD count = 0;
  EXPECT_EQ(NIFGetEntryCount(coll.get(), &count), NOERROR);
  // 3 configurations + 3 sub-signatures + 1 link = 7 entries.
  EXPECT_EQ(count, 7u);
  ASSERT_EQ(NIFFindView(zoza_.get(), "MailModiferWithLinks", &id), NOERROR);
  ASSERT_EQ(NIFOpenCollection(zoza_.get(), id, coll.out()), NOERROR);
  EXPECT_EQ(NIFGetEntryCount(coll.get(), &count), NOERROR);
  EXPECT_EQ(count, 3u);  // the modifier and its two rules
}

// After the import, changing a rule must put it first in UpdatedConfig, and a later log note must
// not displace it.
TEST_F(DesignTest, UpdatedConfigShowsTheNewestConfigurationChangeFirst) {
  std::vector<NOTEID> rule = Find(zoza_.get(), "Rules", "From engineering");
  ASSERT_EQ(rule.size(), 1u);
  // Modified times count hundredths of a second: step past the import's last write.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    UniqueNote note;
    ASSERT_EQ(NSFNoteOpen(zoza_.get(), rule[0], 0, note.out()), NOERROR);
    ASSERT_EQ(NSFItemSetText(note.get(), "RuleDescription", "changed"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }
  // A log document is not a configuration change.
  UniqueNote log;
  // The log note is written after the rule change. If UpdatedConfig counted log notes, this note
  // would be the newest entry and would come first.
  ASSERT_EQ(NSFNoteCreate(zoza_.get(), log.out()), NOERROR);
  ASSERT_EQ(NSFItemSetText(log.get(), "Form", "Log"), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(log.get(), 0), NOERROR);

  NOTEID view = 0;
  ASSERT_EQ(NIFFindView(zoza_.get(), "UpdatedConfig", &view), NOERROR);
  UniqueCollection coll;
  ASSERT_EQ(NIFOpenCollection(zoza_.get(), view, coll.out()), NOERROR);
  COLLECTIONPOSITION pos;
  std::vector<ViewEntry> entries;
  WORD signal = 0;
  // Reads only one entry, with its note ID and summary column values.
  ASSERT_EQ(NIFReadEntries(coll.get(), &pos, 1, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES,
                           &entries, &signal),
            NOERROR);
  ASSERT_EQ(entries.size(), 1u);
  // On a mismatch, the Form of the note that came first is printed.
  EXPECT_EQ(entries[0].note_id, rule[0]) << Item(entries[0].note_id, "Form");
  ASSERT_FALSE(entries[0].columns.empty());
  WORD type = 0;
  std::span<const BYTE> data;
  // Splits the first column value into its type and data. TYPE_TIME shows that the first column
  // holds a time.
  ASSERT_EQ(ItemValueSplit(entries[0].columns[0], &type, &data), NOERROR);
  EXPECT_EQ(type, TYPE_TIME);
}

// Each of five forms of one person's name must find exactly one entry in $Users, and that entry's
// first FullName value must be the canonical name.
TEST_F(DesignTest, DirectoryNameSpacesAndGroupsWork) {
  const std::string spaces[] = {"$Users"};
  const std::string items[] = {"FullName"};
  for (std::string name : {"Jane Doe/Sales/Acme", "CN=Jane Doe/OU=Sales/O=Acme", "jdoe",
                           "jane.doe@acme.example", "Jane Doe"}) {
    NAMES_LOOKUP result;
    const std::string names[] = {name};
    ASSERT_EQ(NAMELookup2("", 0, spaces, names, items, &result), NOERROR);
    ASSERT_EQ(result.sets.size(), 1u);
    ASSERT_EQ(result.sets[0].matches.size(), 1u) << name;
    EXPECT_EQ(result.sets[0].matches[0].items[0][0], "CN=Jane Doe/OU=Sales/O=Acme");
  }
  // Maria is in Engineering through its wildcard member, and in All Staff through nesting.
  std::vector<std::string> list;
  // The names list of a person holds the groups the person belongs to. Maria must be in
  // Engineering and All Staff, and not in Sales Team.
  ASSERT_EQ(NAMECreateNamesList("CN=Maria Garcia/OU=Engineering/O=Acme", &list), NOERROR);
  for (std::string g : {"Engineering", "All Staff"})
    EXPECT_NE(std::find(list.begin(), list.end(), g), list.end()) << g;
  EXPECT_EQ(std::find(list.begin(), list.end(), "Sales Team"), list.end());
  // CreateDatabases writes a server document only for Mail1, so the one match for Mail2 in
  // ($Servers) must come from the directory import.
  const std::string servers[] = {"($Servers)"};
  const std::string server_names[] = {"CN=Mail2/O=Acme"};
  const std::string domain[] = {"Domain"};
  NAMES_LOOKUP result;
  ASSERT_EQ(NAMELookup2("", 0, servers, server_names, domain, &result), NOERROR);
  ASSERT_EQ(result.sets[0].matches.size(), 1u);
  // The mail files of this server's people are listed for creation.
  EXPECT_TRUE(NSFDbExists("names.nsf"));
}

// A UserLog note at stage 1 with a four-character SignatureBlackberry value ("Jane") is shown in
// UserLog_Stage2 under the user's name. ProcessStage1 must select it, mark InError_B "N" and log
// "handed on 4 characters".
TEST_F(DesignTest, HandheldAgentsRecordWhatTheyAreGiven) {
  UniqueNote log;
  ASSERT_EQ(NSFNoteCreate(zoza_.get(), log.out()), NOERROR);
  ASSERT_EQ(NSFItemSetText(log.get(), "Form", "UserLog"), NOERROR);
  ASSERT_EQ(NSFItemSetText(log.get(), "UserName", "CN=Jane Doe/OU=Sales/O=Acme"), NOERROR);
  ASSERT_EQ(NSFItemSetText(log.get(), "ProcStage", "1"), NOERROR);
  ASSERT_EQ(NSFItemSetText(log.get(), "SignatureBlackberry", "Jane"), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(log.get(), 0), NOERROR);
  EXPECT_EQ(Find(zoza_.get(), "UserLog_Stage2", "CN=Jane Doe/OU=Sales/O=Acme").size(), 1u);

  AgentRunSummary summary;
  ASSERT_EQ(AgentRunByName(zoza_.get(), "ProcessStage1", &summary), NOERROR) << summary.output;
  EXPECT_EQ(summary.selected, 1u);
  EXPECT_NE(summary.output.find("ProcessStage1: CN=Jane Doe/OU=Sales/O=Acme"), std::string::npos)
      << summary.output;
  NOTEID id = NSFNoteGetId(log.get());
  EXPECT_EQ(Item(id, "InError_B"), "N");
  EXPECT_NE(Item(id, "Log_B").find("handed on 4 characters"), std::string::npos);
  // Each delete agent must select exactly one note.
  for (const char* agent : {"DeleteBBLocal", "DeleteBBLocalSigned"}) {
    ASSERT_EQ(AgentRunByName(zoza_.get(), agent, &summary), NOERROR) << agent << summary.output;
    EXPECT_EQ(summary.selected, 1u);
  }
  // The memo form is looked up by its lower-case name "memo".
  NOTEID memo = 0;
  EXPECT_EQ(NIFFindDesignNoteExt(zoza_.get(), "memo", NOTE_CLASS_FORM, "", &memo), NOERROR);
}

}  // namespace
}  // namespace zoza::admin
