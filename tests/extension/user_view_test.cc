// The user lookup view built by the exported BuildUserView of the extension library, loaded as a
// server task loads it: the per-user documents it writes for everybody, a group or one person,
// rewritten only when a result or the configuration changed, RestrictUserCache, nested and
// self-containing groups, and a quit request in the middle of a build.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "extmngr/zodi_exports.h"
#include "platform/addin/server.h"
#include "platform/base/secret.h"
#include "platform/storage/nsf.h"
#include "platform/testing/slapd.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;

// These full names are stored in names.nsf, and Docs() uses them as its keys.
constexpr char kJane[] = "CN=Jane Roe/O=Acme";
constexpr char kAnn[] = "CN=Ann Lee/O=Acme";
constexpr char kBob[] = "CN=Bob Ray/O=Acme";

// A user's document as the build left it.
struct UserDoc {
  NOTEID id = 0;
  // A changed modified time between builds means the build rewrote the document.
  TIMEDATE modified;
  std::map<std::string, std::string> items;  // the text items
};

class UserViewTest : public ::testing::Test {
 protected:
  // Two people are added, plus three commands. First has no ExcludeCacheUser item and is still
  // stored, while Slow sets it to "0". Company's "1" keeps it out of the per-user documents.
  void SetUp() override {
    server_.InitPlatform();
    AddPerson(kSender, "John");
    jane_person_ = AddPerson(kJane, "Jane");
    server_.Add("zoza.nsf",
                {{"Form", std::string("Command")},
                 {"Key", std::string("First")},
                 {"Command", std::string("(!namelookup view=\"$Users\" key=\"(!username!)\" "
                                         "field=\"FirstName\"!)")}});
    server_.Add("zoza.nsf", {{"Form", std::string("Command")},
                             {"Key", std::string("Slow")},
                             {"Command", std::string("<(!namelookup view=\"$Users\" "
                                                     "key=\"(!username!)\" field=\"Office\"!)>")},
                             {"ExcludeCacheUser", std::string("0")}});
    server_.Add("zoza.nsf", {{"Form", std::string("Command")},
                             {"Key", std::string("Company")},
                             {"Command", std::string("Acme")},
                             {"ExcludeCacheUser", std::string("1")}});
  }
  // TearDown clears the quit request that a test may set with AddInSetTerminate(true).
  void TearDown() override { AddInSetTerminate(false); }

  // Office is "Room " plus the first name, which is what the Slow command wraps in angle brackets.
  NOTEID AddPerson(const std::string& name, const std::string& first) {
    return server_.Add("names.nsf", {{"Form", std::string("Person")},
                                     {"FullName", std::vector<std::string>{name}},
                                     {"FirstName", first},
                                     {"Office", "Room " + first}});
  }
  // SetItem opens the note, changes one text item and saves it; the handles close when they leave
  // scope.
  void SetItem(const std::string& db_path, NOTEID id, const std::string& item,
               const std::string& value) {
    UniqueDb db;
    ASSERT_EQ(NSFDbOpen(db_path, db.out()), NOERROR);
    UniqueNote note;
    ASSERT_EQ(NSFNoteOpen(db.get(), id, 0, note.out()), NOERROR);
    ASSERT_EQ(NSFItemSetText(note.get(), item, value), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }
  // Build starts the server once, on first use, then calls the exported BuildUserView. An empty
  // name passes flag 0, meaning everybody, and a name passes 1, for a person or a group. It
  // returns 0 if the export is not found. The tests read 1 as a completed build and 0 as a stopped
  // one.
  BYTE Build(const std::string& name = "") {
    if (!started_) EXPECT_EQ(server_.Start(), NOERROR);
    started_ = true;
    BuildUserViewFn fn = nullptr;
    std::string error;
    EXPECT_EQ(server_.host().Find("BuildUserView", &fn, &error), NOERROR) << error;
    return fn == nullptr ? 0 : fn(name.c_str(), name.empty() ? 0 : 1);
  }
  // The UserCheckLog documents by the user in From.
  std::map<std::string, UserDoc> Docs() {
    std::map<std::string, UserDoc> out;
    UniqueDb db;
    EXPECT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
    std::vector<NOTEID> ids;
    EXPECT_EQ(NSFDbGetNoteIds(db.get(), NOTE_CLASS_DOCUMENT, &ids), NOERROR);
    for (NOTEID id : ids) {
      UniqueNote note;
      // A note that fails to open is skipped rather than failing the scan.
      if (NSFNoteOpen(db.get(), id, 0, note.out()) != NOERROR) continue;
      if (NSFItemGetTextString(note.get(), "Form") != "UserCheckLog") continue;
      UserDoc doc{id, NSFNoteGetModified(note.get()), {}};
      (void)NSFItemScan(note.get(), [&](const ItemInfo& i) {
        if (i.type == TYPE_TEXT)
          doc.items[std::string(i.name)] = *NSFItemGetTextString(note.get(), i.name);
        return NOERROR;
      });
      EXPECT_EQ(out.count(doc.items["From"]), 0u) << "two documents for " << doc.items["From"];
      out[doc.items["From"]] = doc;
    }
    return out;
  }

  TestServer server_;
  bool started_ = false;
  NOTEID jane_person_ = 0;
};

// With only the DEFAULT configuration, both people get a document. The progress line reports after
// the first of the two users.
TEST_F(UserViewTest, EveryPersonGetsTheCacheableResultsRewrittenOnlyWhenTheyChange) {
  server_.Config("DEFAULT", "Default", {});
  ASSERT_EQ(Build(), 1);
  auto docs = Docs();
  ASSERT_EQ(docs.size(), 2u);
  const UserDoc jane = docs[kJane];
  EXPECT_EQ(jane.items.at("lookup_First"), "Jane");
  // The command's own text around the directory's value stays the command's; only the value is
  // marked as directory data.
  EXPECT_EQ(jane.items.at("lookup_Slow"), "<Room Jane>");
  EXPECT_EQ(jane.items.at("lookupdata_Slow"), "1-10");
  EXPECT_EQ(jane.items.at("MAIL_SIG_CONFIGNAME"), "DEFAULT");
  EXPECT_EQ(jane.items.count("lookup_Company"), 0u) << "an excluded command is not stored";
  EXPECT_TRUE(server_.Logged("Build User View: Processing 2 "));
  EXPECT_TRUE(server_.Logged("Build User View: Processed 1 out of 2 (50%)"));
  EXPECT_TRUE(server_.Logged("Build User View: Completed Processing of 2 "));

  // Nothing changed: nothing is written.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(Build(), 1);
  auto again = Docs();
  // The same id and the same modified time for every user means the second build wrote nothing.
  for (const auto& [user, doc] : docs) {
    EXPECT_EQ(again[user].id, doc.id) << user;
    EXPECT_EQ(again[user].modified, doc.modified) << user << ": rewritten without a change";
  }

  // One directory value changed: that user's document alone is rewritten, with the new value.
  SetItem("names.nsf", jane_person_, "FirstName", "Janet");
  ASSERT_EQ(Build(kJane), 1);
  again = Docs();
  EXPECT_EQ(again[kJane].items.at("lookup_First"), "Janet");
  EXPECT_NE(again[kJane].modified, jane.modified);
  EXPECT_EQ(again[kSender].modified, docs[kSender].modified);
}

// Under RestrictUserCache only users with a configuration get results. Jane has one through the
// Configured group, while John matches no configuration because no DEFAULT one exists here.
TEST_F(UserViewTest, RestrictUserCacheKeepsNoResultsForUsersWithoutAConfiguration) {
  server_.ServerDoc("*", {{"RestrictUserCache", std::string("1")}});
  server_.Group("Configured", {kJane});
  const NOTEID config = server_.Config("Team", "Group", {{"GroupName", std::string("Configured")}});
  ASSERT_EQ(Build(), 1);
  auto docs = Docs();
  EXPECT_EQ(docs[kJane].items.at("lookup_First"), "Jane");
  EXPECT_EQ(docs[kJane].items.at("MAIL_SIG_CONFIGNAME"), "Team");
  EXPECT_EQ(docs.count(kSender), 0u) << "a user without configuration has nothing to store";

  // Jane loses her configuration: her stored results and configuration name go.
  SetItem("zoza.nsf", config, "GroupName", "Nobody");
  ASSERT_EQ(Build(kJane), 1);
  docs = Docs();
  EXPECT_EQ(docs[kJane].items.count("lookup_First"), 0u);
  EXPECT_EQ(docs[kJane].items.count("lookupdata_First"), 0u);
  EXPECT_EQ(docs[kJane].items.at("MAIL_SIG_CONFIGNAME"), "");
}

// Outer reaches Inner, and Inner reaches Outer again. Shared is reached through both. The build
// still yields exactly three people, each logged once. The missing entry, the server document
// Mail2 and the empty Hollow group are each logged and skipped.
TEST_F(UserViewTest, AGroupIsExpandedOnceEachWhateverContainsIt) {
  server_.Config("DEFAULT", "Default", {});
  const std::string ann = kAnn, bob = kBob;
  AddPerson(ann, "Ann");
  AddPerson(bob, "Bob");
  // Outer holds Inner, which holds Outer again; Shared is reached along two paths.
  server_.Group("Outer", {ann, "Inner", "Shared", "No Such Entry", "Mail2", "Hollow"});
  server_.Group("Inner", {bob, "Outer", "Shared"});
  server_.Group("Shared", {kJane});
  server_.Group("Hollow", {});
  server_.Add("names.nsf", {{"Form", std::string("Server")}, {"ServerName", std::string("Mail2")}});
  ASSERT_EQ(Build("Outer"), 1);
  auto docs = Docs();
  EXPECT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[ann].items.at("lookup_First"), "Ann");
  EXPECT_EQ(docs[bob].items.at("lookup_First"), "Bob");
  EXPECT_EQ(docs[kJane].items.at("lookup_First"), "Jane");
  EXPECT_EQ(docs.count(kSender), 0u) << "not in the group";
  EXPECT_TRUE(
      server_.Logged("User Lookup Cache - Performing  re-generation of User View Cache for Outer"));
  EXPECT_EQ(server_.CountLog("BuildUser_DoSelection possible recusion on 'Outer' exiting."), 1);
  EXPECT_EQ(server_.CountLog("Ruzadavez: Processing Group:-Shared"), 1);
  EXPECT_EQ(server_.CountLog("Finished Processing Group:-Outer"), 1);
  EXPECT_TRUE(server_.Logged("'Hollow' is an empty group"));
  EXPECT_TRUE(server_.Logged("Unsupported Type in group document Mail2."));
  EXPECT_TRUE(
      server_.Logged("BuildUser_DoSelection Lookup Failed on 'No Such Entry' no documents found."));
}

// With the quit request already set, the build finishes the first of the three users, stores that
// one document and returns 0.
TEST_F(UserViewTest, AQuitRequestStopsAfterTheUserInHand) {
  server_.Config("DEFAULT", "Default", {});
  AddPerson(kAnn, "Ann");
  AddInSetTerminate(true);
  EXPECT_EQ(Build(), 0);
  EXPECT_TRUE(server_.Logged("Build User View: QUIT DetectedProcessed 1 out of 3"));
  auto docs = Docs();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_FALSE(docs.begin()->second.items.at("lookup_First").empty());
  EXPECT_FALSE(server_.Logged("Build User View: Completed Processing"));
}

// Here zoza.nsf holds only the three commands, so after this loop every command is excluded. The
// build still returns 1 but writes no document.
TEST_F(UserViewTest, WithoutCacheableCommandsNothingIsBuilt) {
  UniqueDb db;
  ASSERT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
  std::vector<NOTEID> ids;
  ASSERT_EQ(NSFDbGetNoteIds(db.get(), NOTE_CLASS_DOCUMENT, &ids), NOERROR);
  for (NOTEID id : ids) SetItem("zoza.nsf", id, "ExcludeCacheUser", "1");
  EXPECT_EQ(Build(), 1);
  EXPECT_TRUE(server_.Logged("BuildUser_LoopThroughNames - there are no lookups to process"));
  EXPECT_TRUE(Docs().empty());
}

TEST_F(UserViewTest, AnLdapServerThatFailsStopsTheBuildAndKeepsTheStoredValues) {
  // The test is skipped where slapd cannot be found.
  if (platform::testing::SlapdPath().empty()) GTEST_SKIP() << "slapd is not installed";
  platform::testing::Slapd slapd;
  std::string error;
  // The directory's uid values match the people's FirstName values, so the Title command's nested
  // (!First!) key finds John's and Jane's entries.
  ASSERT_TRUE(slapd.Start(platform::testing::SlapdReaderEntry("reader-pw") +
                              "dn: uid=John,dc=example,dc=com\nobjectClass: inetOrgPerson\n"
                              "uid: John\ncn: John Doe\nsn: Doe\ntitle: Buyer\n\n"
                              "dn: uid=Jane,dc=example,dc=com\nobjectClass: inetOrgPerson\n"
                              "uid: Jane\ncn: Jane Roe\nsn: Roe\ntitle: Seller\n",
                          &error))
      << error;
  std::string key, stored;
  // The generated key goes into the ini under kSecretKeyVariable. The LDAPConfig document stores
  // only the password's protected form.
  ASSERT_EQ(SECGenerateKey(&key), NOERROR);
  server_.SetIni(std::string(kSecretKeyVariable), key);
  ASSERT_EQ(SECProtectText("reader-pw", "LDAPPassword", &stored), NOERROR);
  server_.Add("zoza.nsf", {{"Form", std::string("LDAPConfig")},
                           {"LDAPKey", std::string("corp")},
                           {"LDAPServer", slapd.host()},
                           {"LDAPPort", static_cast<double>(slapd.port())},
                           {"LDAPUser", std::string(platform::testing::kSlapdReaderDn)},
                           {"LDAPPassword", stored},
                           {"LDAPBase", std::string("dc=example,dc=com")}});
  server_.Add("zoza.nsf", {{"Form", std::string("Command")},
                           {"Key", std::string("Title")},
                           {"Command", std::string("(!ldap config=\"corp\" ldapattrib=\"title\" "
                                                   "key=\"(uid=(!First!))\"!)")}});
  server_.Config("DEFAULT", "Default", {});
  ASSERT_EQ(Build(), 1);
  const auto docs = Docs();
  EXPECT_EQ(docs.at(kSender).items.at("lookup_Title"), "Buyer");
  EXPECT_EQ(docs.at(kJane).items.at("lookup_Title"), "Seller");

  // The server goes away: the build stops at the first user instead of storing empty titles.
  slapd.Kill();
  server_.ClearLog();
  // The sleep lets an unwanted rewrite show as a new modified time.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Build(), 0);
  EXPECT_TRUE(server_.Logged("Build User View: stopped - an LDAP lookup failed for (!Title!)"));
  EXPECT_FALSE(server_.Logged("Build User View: Completed Processing"));
  for (const auto& [user, doc] : Docs()) {
    EXPECT_EQ(doc.items.at("lookup_Title"), docs.at(user).items.at("lookup_Title")) << user;
    EXPECT_EQ(doc.modified, docs.at(user).modified) << user;
  }
}

}  // namespace
}  // namespace zodi::testing
