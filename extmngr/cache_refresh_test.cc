// Generations of the signature cache in one process: a rebuild never waits for the messages in
// flight, each of which keeps the generation it entered with until it leaves; a failed build keeps
// the current generation; a change made while a build ran is still seen; and the refresh period
// rebuilds this process's cache without asking the others.
#include "extmngr/cache_refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "extmngr/config_checksum.h"
#include "extmngr/kept_database.h"
#include "extmngr/mailbox.h"
#include "extmngr/shared_block.h"
#include "platform/base/context.h"
#include "platform/base/settings.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/time/timedate.h"
#include "tests/support/databases.h"

namespace zodi {
namespace {
using namespace platform;

class CacheRefreshTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme"), NOERROR);
    ASSERT_TRUE(CreateLocalMemory());
  }
  void TearDown() override {
    ClearFaults();
    DetachSharedBlock();
    DataDirTest::TearDown();
  }
  static std::shared_ptr<SignatureCache> Enter() {
    CacheForMessage in_cache(NULLHANDLE);
    return in_cache.generation();
  }
  // A document of the configuration database with these texts (and a refresh period when
  // `minutes` is not negative); returns its note ID.
  static NOTEID AddDocument(std::initializer_list<std::pair<const char*, const char*>> texts,
                            double minutes = -1) {
    UniqueDb db;
    EXPECT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
    UniqueNote note;
    EXPECT_EQ(NSFNoteCreate(db.get(), note.out()), NOERROR);
    for (const auto& [item, text] : texts) {
      EXPECT_EQ(NSFItemSetText(note.get(), item, text), NOERROR);
    }
    if (minutes >= 0) {
      EXPECT_EQ(NSFItemSetNumber(note.get(), "RefreshCacheInterval", minutes), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    return NSFNoteGetId(note.get());
  }
  // This server's own document (ServerConfig and ServerLog); returns its note ID.
  static NOTEID OwnServerDocument(double refresh_minutes) {
    EXPECT_EQ(OSSetEnvironmentVariable("ServerName", "CN=Mail1/O=Acme"), NOERROR);
    return AddDocument({{"Form", "ServerConfig"}, {"ServerName", "CN=Mail1/O=Acme"}},
                       refresh_minutes);
  }
  // A configuration change: a new rule document.
  static void ChangeConfiguration() {
    // Modified times count hundredths of a second: step past the last build's newest change.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    AddDocument({{"Form", "Rule"}, {"RuleName", "new"}});
  }
};

TEST_F(CacheRefreshTest, ARebuildDoesNotWaitForMessagesWhichKeepTheirGenerationUntilTheyLeave) {
  std::promise<std::shared_ptr<SignatureCache>> entered;
  std::promise<void> leave;
  std::shared_future<void> may_leave = leave.get_future().share();
  bool kept = false;
  std::thread busy([&] {
    CacheForMessage in_cache(NULLHANDLE);
    entered.set_value(in_cache.generation());
    may_leave.wait();
    // The message still works with the generation it entered with.
    kept = CurrentCache() == in_cache.generation().get() && CurrentCache()->GetCacheNumner() == 0;
  });
  std::shared_ptr<SignatureCache> first = entered.get_future().get();
  ASSERT_NE(first, nullptr);

  RefreshCacheInternal(1);
  std::shared_ptr<SignatureCache> second = Enter();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first) << "the rebuild must not wait for the busy message";
  EXPECT_EQ(second->GetCacheNumner(), 1u);
  EXPECT_EQ(CurrentCache(), second.get());

  std::weak_ptr<SignatureCache> old = first;
  first.reset();
  EXPECT_FALSE(old.expired()) << "freed under the busy message";
  leave.set_value();
  busy.join();
  EXPECT_TRUE(kept);
  EXPECT_TRUE(old.expired()) << "the last message left the old generation: it must be freed";
}

TEST_F(CacheRefreshTest, AFailedRebuildKeepsTheCurrentGeneration) {
  for (bool out_of_memory : {false, true}) {
    SCOPED_TRACE(out_of_memory ? "out of memory" : "database busy");
    std::shared_ptr<SignatureCache> current = Enter();
    ASSERT_NE(current, nullptr);
    uint32_t number = current->GetCacheNumner();
    RefreshCacheInternal(1);
    if (out_of_memory) {
      InjectOutOfMemory("NSFDbOpen", "zoza.nsf");
    } else {
      InjectFault("NSFDbOpen", "zoza.nsf", ERR_DB_BUSY);
    }
    EXPECT_EQ(Enter(), current);
    ClearFaults();
    // The request is still pending: the next message builds.
    std::shared_ptr<SignatureCache> next = Enter();
    EXPECT_NE(next, current);
    EXPECT_EQ(next->GetCacheNumner(), number + 1);
  }
}

TEST_F(CacheRefreshTest, ARebuildOpensTheKeptDatabasesAgainUnderNewStamps) {
  const auto stamp = [] {
    KeptDatabase::Use use;
    EXPECT_EQ(KeptConfigurationDatabase().Take(&use), NOERROR);
    return use.stamp();
  };
  ASSERT_NE(Enter(), nullptr);
  const uint64_t before = stamp();
  EXPECT_EQ(stamp(), before);
  RefreshCacheInternal(1);
  ASSERT_NE(Enter(), nullptr);
  EXPECT_GT(stamp(), before) << "nothing was written, but the cache was rebuilt";
}

TEST_F(CacheRefreshTest, AChangeMadeWhileTheBuildRanIsSeenAfterIt) {
  ChangeConfiguration();  // so that the view has a newest change to start from
  std::shared_ptr<SignatureCache> current = Enter();
  UniqueDb db;
  ASSERT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
  EXPECT_FALSE(IsConfigChanged(db.get()));
  ChangeConfiguration();
  // The build ended (its load time) after the change, but began before it.
  current->setLoadTime(CurrentTimeDate());
  EXPECT_TRUE(IsConfigChanged(db.get()));

  // A build that began in the hundredth of a second of the change: only the documents it saw
  // changed then are no change.
  TIMEDATE newest;
  std::vector<NOTEID> ids;
  ASSERT_TRUE(NewestConfigChange(db.get(), &newest, &ids));
  ASSERT_EQ(ids.size(), 1u);
  current->setNewestChange(newest, {});
  EXPECT_TRUE(IsConfigChanged(db.get()));
  current->setNewestChange(newest, ids);
  EXPECT_FALSE(IsConfigChanged(db.get()));
}

TEST_F(CacheRefreshTest, TheRefreshPeriodRebuildsThisProcessOnlyAndOnce) {
  OwnServerDocument(60);
  UniqueDb box;
  ASSERT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
  auto deposit = [&] {
    UniqueNote note;
    ASSERT_EQ(NSFNoteCreate(box.get(), note.out()), NOERROR);
    ASSERT_EQ(NSFItemSetText(note.get(), "Form", "Memo"), NOERROR);
    ASSERT_EQ(NSFItemSetText(note.get(), "Principal", "CN=John Doe/O=Acme"), NOERROR);
    EXPECT_EQ(MailBoxHandler(note.get()), ERR_EM_CONTINUE);
  };
  deposit();
  std::shared_ptr<SignatureCache> first = Enter();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(Block()->RefreshCacheInterval, 60u);
  TIMEDATE long_ago = CurrentTimeDate();
  ASSERT_EQ(TimeDateAdjust(&long_ago, 0, 0, -61, 0, 0, 0, 0), NOERROR);
  first->setLoadTime(long_ago);

  deposit();
  std::shared_ptr<SignatureCache> second = Enter();
  EXPECT_NE(second, first);
  EXPECT_EQ(InterlockedRead(&Block()->cacheNumber), 0) << "the other processes must not rebuild";
  deposit();
  EXPECT_EQ(Enter(), second);
}

TEST_F(CacheRefreshTest, CheckNumbersAreWrittenWhenTheyChangeAndAreNoConfigurationChange) {
  NOTEID id = OwnServerDocument(0);
  ChangeConfiguration();
  // The build's newest change is the rule: its check numbers, written later, are newer.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Enter();
  UniqueDb db;
  ASSERT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
  auto read = [&](const char* item) {
    UniqueNote note;
    EXPECT_EQ(NSFNoteOpen(db.get(), id, 0, note.out()), NOERROR);
    NUMBER n = -1;
    EXPECT_TRUE(NSFItemGetNumber(note.get(), item, &n)) << item;
    return n;
  };
  auto written = [&] {
    UniqueNote note;
    EXPECT_EQ(NSFNoteOpen(db.get(), id, 0, note.out()), NOERROR);
    TIMEDATE t;
    EXPECT_TRUE(NSFItemGetTime(note.get(), "CRCCheckDate", &t));
    return t;
  };
  double parts = 0;
  for (const char* item : {"CRCCheck_CommandLookup", "CRCCheck_EmailSigWithLinks",
                           "CRCCheck_LinkGroups", "CRCCheck_MailModifierWithLinks",
                           "CRCCheck_SubSignature", "CRCCheck_LDAP", "CRCCheck_ServerConfig"})
    parts += read(item);
  EXPECT_GT(read("CRCCheck_ServerConfig"), 0);
  EXPECT_EQ(read("CRCCheck"), parts);
  TIMEDATE first = written();

  // The write changed the server document, but not its settings: no rebuild, in this process or
  // any other that built from the same configuration.
  EXPECT_FALSE(IsConfigChanged(db.get()));
  // A rebuild that finds the same numbers does not write them again.
  RefreshCacheInternal(1);
  Enter();
  EXPECT_EQ(written(), first);
  // A change of the settings is a change.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    UniqueNote note;
    ASSERT_EQ(NSFNoteOpen(db.get(), id, 0, note.out()), NOERROR);
    // Not among the fields summed for the check numbers, yet a setting.
    ASSERT_EQ(NSFItemSetText(note.get(), "TimeStampEmails", "1"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }
  EXPECT_TRUE(IsConfigChanged(db.get()));
  // It is not among the fields the check numbers sum: the rebuild finds them as they were.
  std::shared_ptr<SignatureCache> before = Enter();
  RequestLocalRebuild();
  EXPECT_NE(Enter(), before);
  EXPECT_EQ(written(), first);
}

TEST(ConfigChecksum, SumsTheBytesEachItemTypeGives) {
  const std::string digits = "123456789";
  EXPECT_EQ(CheckCrc32({reinterpret_cast<const BYTE*>(digits.data()), digits.size()}), 0xCBF43926u);
  EXPECT_EQ(CheckCrc32({}), 0u);
}

TEST_F(CacheRefreshTest, ATextAndAOneEntryListOfTheSameTextSumDifferently) {
  UniqueDb db;
  ASSERT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
  UniqueNote note;
  ASSERT_EQ(NSFNoteCreate(db.get(), note.out()), NOERROR);
  ASSERT_EQ(NSFItemSetText(note.get(), "Text", "abc"), NOERROR);
  ASSERT_EQ(NSFItemSetTextList(note.get(), "List", {"abc"}), NOERROR);
  ASSERT_EQ(NSFItemSetText(note.get(), "Short", "ab"), NOERROR);
  ASSERT_EQ(NSFItemSetNumber(note.get(), "Number", 5), NOERROR);
  ASSERT_EQ(NSFItemSetText(note.get(), "Five", "5"), NOERROR);
  // A list entry leaves out its last byte, as every server sums it.
  EXPECT_NE(GetCRCForDocSaved(note.get(), "Text"), GetCRCForDocSaved(note.get(), "List"));
  EXPECT_EQ(GetCRCForDocSaved(note.get(), "List"), GetCRCForDocSaved(note.get(), "Short"));
  EXPECT_EQ(GetCRCForDocSaved(note.get(), "Number"), GetCRCForDocSaved(note.get(), "Five"));
  EXPECT_EQ(GetCRCForDocSaved(note.get(), "Missing"), 0);
}

}  // namespace
}  // namespace zodi
