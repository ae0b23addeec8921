// Units of the extension tested directly, for the paths the hook cannot reach yet (sub-signatures
// arrive later) and for small pure functions.
#include <gtest/gtest.h>

#include <algorithm>

#include "extmngr/config_collection.h"
#include "extmngr/config_select.h"
#include "extmngr/entry.h"
#include "extmngr/mailbox.h"
#include "extmngr/settings.h"
#include "extmngr/user_config_cache.h"
#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"

namespace zodi {
namespace {
using namespace platform;

// Each case checks the base. The directory goes at either separator. Only the last dot's suffix
// goes: amgr.tar.exe gives amgr.tar, and the dot in x.d is ignored. One leading n goes, so nnotes
// gives notes. The result is lower case: nSERVER gives server. An empty path gives an empty base.
TEST(ExeBaseName, TakesTheFileNameWithoutSuffixAndOneLeadingN) {
  struct Case {
    const char* path;
    const char* base;
  };
  for (Case c :
       {Case{"C:\\Mail\\Server\\nrouter.exe", "router"}, Case{"/opt/mail/bin/nSERVER", "server"},
        Case{"nnotes.exe", "notes"}, Case{"/usr/bin/zoza", "zoza"},
        Case{"/opt/x/amgr.tar.exe", "amgr.tar"}, Case{"/opt/x.d/nhttp", "http"}, Case{"", ""}}) {
    EXPECT_EQ(ExeBaseNameFromPath(c.path), c.base) << c.path;
  }
}

TEST(NulsToCrLf, TheConvertedLengthMustFit) {
  std::string out;
  // "a\0b\0" is four bytes; each NUL becomes CR LF, so the result is six bytes, which still fits a
  // limit of 6.
  EXPECT_TRUE(CONVERTNULLSTOCRLF(std::string("a\0b\0", 4), &out, 6));
  EXPECT_EQ(out, "a\r\nb\r\n");
  ::testing::internal::CaptureStdout();  // not attached: the error line goes to standard output
  // "a\0b\0c" would grow to seven bytes, one past the limit, so the call fails and leaves out
  // empty rather than holding the earlier result.
  EXPECT_FALSE(CONVERTNULLSTOCRLF(std::string("a\0b\0c", 5), &out, 6));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "CONVERTNULLSTOCRLF.-Internal Error. Out buffer to samell"),
            std::string::npos);
  EXPECT_EQ(out, "");
}

TEST(UserConfigurationCache, AValidEntryIsKeptAndFoundInAnyCase) {
  UserConfigurationCache cache;
  icu::UnicodeString value;
  EXPECT_FALSE(cache.get(u"CN=John Doe/O=Acme", &value));
  // The third argument is the entry's refresh interval, as MainSelection passes
  // UserGroupRefreshCacheInterval.
  cache.update(u"CN=John Doe/O=Acme", u"Sales", 720);
  cache.update(u"cn=john doe/o=acme", u"Marketing", 720);  // valid entry: unchanged
  ASSERT_TRUE(cache.get(u"CN=JOHN DOE/O=ACME", &value));
  EXPECT_EQ(value, icu::UnicodeString(u"Sales"));
  // Names that differ only in case share one entry.
  EXPECT_EQ(cache.Snapshot().size(), 1u);
}

class CollectionTest : public platform::testing::DataDirTest {
 protected:
  // Each test gets a fresh data directory with the server's databases, plus an unsaved message.
  // Its Principal is the sender and its Recipients holds two addresses; the branding and text-only
  // tests read both.
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme"), NOERROR);
    ASSERT_EQ(NSFDbOpen("zoza.nsf", db_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db_.get(), message_.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(message_.get(), "Principal", "CN=John Doe/O=Acme"), NOERROR);
    EXPECT_EQ(NSFItemSetTextList(message_.get(), "Recipients", {"a@example.com", "b@example.com"}),
              NOERROR);
  }
  void TearDown() override {
    // Notes are closed before their database, and both before the data directory goes.
    message_.reset();
    db_.reset();
    DataDirTest::TearDown();
  }
  // The note is created unsaved; without a ConfigName item it is recorded in
  // MAIL_SIG_CONFIGAPPLIED under its SubSigName.
  UniqueNote NewNote(const std::string& name, const char* item = "SubSigName") {
    UniqueNote n;
    EXPECT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), item, name), NOERROR);
    return n;
  }
  // A stored document of `path` with text items.
  static NOTEID Store(const char* path,
                      const std::vector<std::pair<std::string, std::string>>& items) {
    // It opens its own handle, so it can store into names.nsf as well as zoza.nsf. The note is
    // saved so the selection can reopen it by id.
    UniqueDb db;
    EXPECT_EQ(NSFDbOpen(path, db.out()), NOERROR);
    UniqueNote n;
    EXPECT_EQ(NSFNoteCreate(db.get(), n.out()), NOERROR);
    for (const auto& [name, value] : items)
      EXPECT_EQ(NSFItemSetText(n.get(), name, value), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
    return NSFNoteGetId(n.get());
  }
  // A configuration document and its entry as the configuration view gives it.
  static SignatureConfiguration Config(
      const std::string& name, uint32_t type,
      std::vector<std::pair<std::string, std::string>> items = {}) {
    // The type is set on the entry directly rather than read from a SignatureType item; noteId
    // points at the stored document.
    items.insert(items.begin(), {{"Form", "EmailSignature"}, {"ConfigName", name}});
    SignatureConfiguration c;
    c.type = type;
    c.configName = icu::UnicodeString::fromUTF8(name);
    c.noteId = Store("zoza.nsf", items);
    return c;
  }
  UniqueDb db_;
  UniqueNote message_;
};

TEST_F(CollectionTest, TheTwentySixthNoteIsDroppedButStillRecorded) {
  ConfigCollection c;
  // The first 25 are accepted, filling the collection.
  for (int i = 0; i < 25; ++i)
    EXPECT_TRUE(IADDNEWNOTETOCOLLECTION(message_.get(), NewNote("Sub"), &c, true)) << i;
  // The 26th is refused and stays with the caller, open.
  CollectedNote extra(NewNote("Extra"));
  EXPECT_FALSE(IADDNEWNOTETOCOLLECTION(message_.get(), std::move(extra), &c, true));
  // Add returns before moving when full, so extra still holds its open note and its item is
  // readable.
  ASSERT_NE(HandleOf(extra), NULLHANDLE);
  EXPECT_EQ(NSFItemGetTextString(HandleOf(extra), "SubSigName").value_or(""), "Extra");
  EXPECT_EQ(c.count(), 25u);
  // 26 entries, not 25: the name is appended before the full check refuses the note.
  EXPECT_EQ(NSFItemGetTextListEntries(message_.get(), "MAIL_SIG_CONFIGAPPLIED"), 26);
  c.Release();
  EXPECT_EQ(c.count(), 0u);
}

TEST_F(CollectionTest, ANewCollectionResetsEveryMessageSwitch) {
  ConfigCollection c;
  // The borrowed note sets fromDatabase to 0. The second note is also offered as non-database, so
  // the mixing check lets it in.
  ASSERT_TRUE(IADDNEWNOTETOCOLLECTION(message_.get(), BorrowedNote{message_.get()}, &c, false));
  ASSERT_TRUE(IADDNEWNOTETOCOLLECTION(message_.get(), NewNote("Sub"), &c, false));
  c.viewMode = 0;
  c.embedded = 1;
  c.processSigned = 1;
  c.senderName = u"CN=John Doe/O=Acme";
  // Move-assigning a default collection drops the old entries, closing the owned Sub note, and
  // restores every switch to its default.
  c = ConfigCollection();
  EXPECT_EQ(c.count(), 0u);
  EXPECT_EQ(c.fromDatabase, 1);
  EXPECT_EQ(c.viewMode, 1u);
  EXPECT_EQ(c.embedded, 0);
  EXPECT_EQ(c.processSigned, 0);
  EXPECT_TRUE(c.senderName.isEmpty());
  EXPECT_TRUE(NSFItemIsPresent(message_.get(), "Principal"));  // borrowed: still open
}

TEST_F(CollectionTest, DatabaseNotesDoNotMixWithTheMessagesOwnConfiguration) {
  ConfigCollection c;
  EXPECT_EQ(NSFItemSetText(message_.get(), "ConfigName", "Embedded"), NOERROR);
  ASSERT_TRUE(IADDNEWNOTETOCOLLECTION(message_.get(), BorrowedNote{message_.get()}, &c, false));
  ::testing::internal::CaptureStdout();
  // Once fromDatabase is 0 a database note is refused, yet its name is still appended, hence two
  // list entries.
  EXPECT_FALSE(IADDNEWNOTETOCOLLECTION(message_.get(), NewNote("DB", "ConfigName"), &c, true));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Mixing Test and DB Based Signatures"),
            std::string::npos);
  EXPECT_EQ(c.count(), 1u);
  EXPECT_EQ(NSFItemGetTextList(message_.get(), "MAIL_SIG_CONFIGAPPLIED"),
            (std::vector<std::string>{"Embedded", "DB"}));
  c.Release();  // the message itself is not closed by the collection
  EXPECT_TRUE(NSFItemIsPresent(message_.get(), "Principal"));
}

TEST_F(CollectionTest, PerNoteSwitchesAreReadWhole) {
  ConfigCollection c;
  UniqueNote n = NewNote("Sub");
  EXPECT_EQ(NSFItemSetText(n.get(), "UseHTMLFile", "1"), NOERROR);
  EXPECT_EQ(NSFItemSetText(n.get(), "HasMixed", "y"), NOERROR);  // lower case: off
  EXPECT_EQ(NSFItemSetText(n.get(), "EmailInsertType", "2"), NOERROR);
  EXPECT_EQ(NSFItemSetText(n.get(), "InsertAsHeader", "Y"), NOERROR);
  ASSERT_TRUE(IADDNEWNOTETOCOLLECTION(message_.get(), std::move(n), &c, true));
  // UseHTMLFile is compared with "1", not "Y".
  EXPECT_EQ(c[0].useHtmlFile, 1);
  EXPECT_EQ(c[0].mixed, 0);
  EXPECT_EQ(c[0].related, 1);  // empty HasRelated counts as related
  EXPECT_EQ(c[0].insertType, 2u);
  EXPECT_EQ(c[0].insertAsHeader, 1);
  EXPECT_EQ(c[0].insertAsFooter, 0);
}

TEST_F(CollectionTest, BrandingWithTwoSubSignaturesTurnsTheMessageIntoAReport) {
  ConfigCollection c;
  UniqueNote config = NewNote("Brand", "ConfigName");
  ASSERT_TRUE(IADDNEWNOTETOCOLLECTION(message_.get(), NewNote("One"), &c, true));
  ASSERT_TRUE(IADDNEWNOTETOCOLLECTION(message_.get(), NewNote("Two"), &c, true));
  ::testing::internal::CaptureStdout();
  // With two sub-signatures collected, the collection is emptied and the message is rewritten as a
  // non-delivery report.
  FinishBranding(message_.get(), std::move(config), &c, 0, true);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "CheckMainSignatureTypeAndAddToCollection:Branding error -sending NDR"),
            std::string::npos);
  EXPECT_EQ(c.count(), 0u);
  NOTEHANDLE m = message_.get();
  EXPECT_EQ(NSFItemGetTextString(m, "Form").value_or(""), "NonDelivery Report");
  EXPECT_EQ(NSFItemGetTextString(m, "FailureReason").value_or(""),
            "Error with recpients - the email cannot be delivered due to branding restrictions "
            "- please resent to the users individually");
  // The original Recipients move to IntendedRecipient, and the report goes back to the Principal
  // alone.
  EXPECT_EQ(NSFItemGetTextList(m, "IntendedRecipient"),
            (std::vector<std::string>{"a@example.com", "b@example.com"}));
  EXPECT_EQ(NSFItemGetTextString(m, "InetSendTo").value_or(""), ".");
  EXPECT_EQ(NSFItemGetTextList(m, "Recipients"), std::vector<std::string>{"CN=John Doe/O=Acme"});
}

TEST_F(CollectionTest, BrandingWithOneSubSignatureKeepsThatOne) {
  ConfigCollection c;
  ASSERT_TRUE(IADDNEWNOTETOCOLLECTION(message_.get(), NewNote("One"), &c, true));
  // A single sub-signature stays collected; the brand configuration's name is not recorded and no
  // report fields appear.
  FinishBranding(message_.get(), NewNote("Brand", "ConfigName"), &c, 0, true);
  EXPECT_EQ(c.count(), 1u);
  EXPECT_EQ(NSFItemGetTextList(message_.get(), "MAIL_SIG_CONFIGAPPLIED"),
            std::vector<std::string>{"One"});
  EXPECT_FALSE(NSFItemIsPresent(message_.get(), "IntendedRecipient"));
}

TEST_F(CollectionTest, ARecipientContainingATextOnlyEntryInAnyCaseMakesTheMessageTextOnly) {
  EXPECT_FALSE(IsTextOnlyMessage(db_.get(), message_.get()));  // no meta data
  UniqueNote meta;
  // The Metadata note named TextOnly lists address fragments; it is saved so that the lookup in db
  // finds it.
  ASSERT_EQ(NSFNoteCreate(db_.get(), meta.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(meta.get(), "Form", "Metadata"), NOERROR);
  EXPECT_EQ(NSFItemSetText(meta.get(), "MetaName", "TextOnly"), NOERROR);
  EXPECT_EQ(NSFItemSetTextList(meta.get(), "MetaList", {"@pager.example.org", "@EXAMPLE.COM"}),
            NOERROR);
  ASSERT_EQ(NSFNoteUpdate(meta.get(), 0), NOERROR);
  EXPECT_TRUE(IsTextOnlyMessage(db_.get(), message_.get()));
  EXPECT_EQ(NSFItemSetTextList(message_.get(), "Recipients", {"someone@other.net"}), NOERROR);
  // No recipient contains either fragment; below, a message without Recipients is not text-only
  // either.
  EXPECT_FALSE(IsTextOnlyMessage(db_.get(), message_.get()));
  EXPECT_EQ(NSFItemDelete(message_.get(), "Recipients"), NOERROR);
  EXPECT_FALSE(IsTextOnlyMessage(db_.get(), message_.get()));
}

}  // namespace
}  // namespace zodi

namespace zodi {
namespace {
using namespace platform;

// The main selection's walk: the first matching entry that collects something ends it. A
// matching entry that collects nothing (its sender is in its exclusion group, or it carries only
// sub-signatures and none applies) lets the walk go on to later entries, then to DEFAULT.
TEST_F(CollectionTest, TheWalkEndsAtTheFirstEntryThatCollectsSomething) {
  // John Doe is in Excluded, so Sales, whose ExclusionGroup names that group, collects nothing for
  // him.
  Store("names.nsf",
        {{"Form", "Group"}, {"ListName", "Excluded"}, {"Members", "CN=John Doe/O=Acme"}});
  const std::vector<SignatureConfiguration> all = {
      Config("Sales", kConfigGroup, {{"ExclusionGroup", "Excluded"}}),
      Config("Subs only", kConfigGroup, {{"ConfigurationType", "3"}}),
      Config("Marketing", kConfigRule),
      Config("DEFAULT", kConfigDefault),
  };
  struct Case {
    std::vector<std::string> matching;
    std::vector<std::string> applied;  // MAIL_SIG_CONFIGAPPLIED
    const char* last_considered;       // MAIL_SIG_CONFIGNAME
  };
  // In the first case all three entries match, and the walk passes Sales and Subs only to end at
  // Marketing. In the others no match collects, so DEFAULT is used: the first pass skips it by
  // type and the second finds it by name.
  for (const Case& c :
       {Case{{"Sales", "Subs only", "Marketing"}, {"Marketing"}, "Marketing"},
        Case{{"Sales"}, {"DEFAULT"}, "DEFAULT"}, Case{{"Subs only"}, {"DEFAULT"}, "DEFAULT"},
        Case{{}, {"DEFAULT"}, "DEFAULT"}}) {
    // A fresh message and collection per case, since recorded names and collected notes would
    // otherwise carry over.
    UniqueNote message;
    ASSERT_EQ(NSFNoteCreate(db_.get(), message.out()), NOERROR);
    ConfigCollection collection;
    collection.senderName = u"CN=John Doe/O=Acme";
    // The matcher stands in for group and rule evaluation with a name check, so only the walk's
    // order and fallback are exercised.
    MainSelection(
        db_.get(), message.get(), all,
        [&](const SignatureConfiguration& e) {
          std::string name;
          e.configName.toUTF8String(name);
          return std::find(c.matching.begin(), c.matching.end(), name) != c.matching.end();
        },
        &collection);
    std::string label = c.matching.empty() ? "none" : c.matching.front();
    // Entries that matched but collected nothing are absent from MAIL_SIG_CONFIGAPPLIED.
    EXPECT_EQ(NSFItemGetTextList(message.get(), "MAIL_SIG_CONFIGAPPLIED"), c.applied) << label;
    EXPECT_EQ(NSFItemGetTextString(message.get(), "MAIL_SIG_CONFIGNAME").value_or(""),
              c.last_considered)
        << label;
    EXPECT_EQ(collection.count(), 1u) << label;
  }
}

}  // namespace
}  // namespace zodi
