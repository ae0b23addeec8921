// The databases kept open between messages and the answers kept under their stamps: a stamp
// stays while nothing is written and moves on with any committed write (another handle of this
// process, another process), with another data directory, and after a failed check; kept answers
// go when the stamp moves on, and the sender answers are bounded.
#include "extmngr/kept_database.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extmngr/mailbox.h"
#include "extmngr/stamped_value.h"
#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"

namespace zodi {
namespace {
using namespace platform;

class KeptDatabaseTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme"), NOERROR);
  }
  void TearDown() override {
    ClearFaults();
    CloseKeptDatabases();
    DataDirTest::TearDown();
  }
  static uint64_t Stamp() {
    KeptDatabase::Use use;
    EXPECT_EQ(KeptConfigurationDatabase().Take(&use), NOERROR);
    EXPECT_NE(use.db(), NULLHANDLE);
    return use.stamp();
  }
  // A Metadata document of the configuration database, written through a handle of its own.
  static void AddMetadata(const char* key, const std::vector<std::string>& list) {
    UniqueDb db;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
    UniqueNote meta;
    ASSERT_EQ(NSFNoteCreate(db.get(), meta.out()), NOERROR);
    ASSERT_EQ(NSFItemSetText(meta.get(), "Form", "Metadata"), NOERROR);
    ASSERT_EQ(NSFItemSetText(meta.get(), "MetaName", key), NOERROR);
    ASSERT_EQ(NSFItemSetTextList(meta.get(), "MetaList", list), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(meta.get(), 0), NOERROR);
  }
};

TEST_F(KeptDatabaseTest, TheStampMovesOnWithEveryWriteAndEveryNewOpening) {
  const uint64_t first = Stamp();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(Stamp(), first) << "nothing was written";

  AddMetadata("Other", {"x"});
  uint64_t now = Stamp();
  EXPECT_GT(now, first) << "a write through another handle of this process";

  // Another process writes (database information: no new note, whose identity would come from
  // this process's generator copied into the child).
  pid_t child = fork();
  if (child == 0) {
    UniqueDb db;
    bool ok = NSFDbOpen("zoza.nsf", db.out()) == NOERROR &&
              NSFDbInfoSet(db.get(), DbInfo{"Changed elsewhere", "", ""}) == NOERROR;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  uint64_t before = now;
  now = Stamp();
  EXPECT_GT(now, before) << "a write by another process";

  // A failed check closes what was kept; the next message opens again, under a stamp of its own.
  InjectFault("NSFDbDataVersion", "zoza.nsf", ERR_DB_BUSY);
  KeptDatabase::Use failed;
  EXPECT_EQ(KeptConfigurationDatabase().Take(&failed), ERR_DB_BUSY);
  EXPECT_EQ(failed.db(), NULLHANDLE);
  before = now;
  now = Stamp();
  EXPECT_GT(now, before);

  // The same path in another data directory is another file.
  platform::testing::TempDir other;
  PlatformTerm();
  ASSERT_EQ(PlatformInit(other.path()), NOERROR);
  ASSERT_EQ(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme"), NOERROR);
  KeptDatabase::Use use;
  ASSERT_EQ(KeptConfigurationDatabase().Take(&use), NOERROR);
  EXPECT_GT(use.stamp(), now);
  std::string canonical, expanded;
  ASSERT_EQ(NSFDbPathGet(use.db(), &canonical, &expanded), NOERROR);
  EXPECT_EQ(expanded.rfind(other.path().string(), 0), 0u) << expanded;
}

TEST_F(KeptDatabaseTest, TextOnlyEntriesAreReadAgainUnderANewStamp) {
  UniqueDb db;
  ASSERT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
  UniqueNote message;
  ASSERT_EQ(NSFNoteCreate(db.get(), message.out()), NOERROR);
  ASSERT_EQ(NSFItemSetTextList(message.get(), "Recipients", {"a@pager.example.org"}), NOERROR);

  const uint64_t before = Stamp();
  EXPECT_FALSE(IsTextOnlyMessage(db.get(), message.get(), before));
  AddMetadata("TextOnly", {"@PAGER.example.org"});
  // The entries read under the earlier stamp are what a message with that stamp gets: the change
  // came after it began.
  EXPECT_FALSE(IsTextOnlyMessage(db.get(), message.get(), before));
  EXPECT_TRUE(IsTextOnlyMessage(db.get(), message.get(), Stamp()));
  EXPECT_TRUE(IsTextOnlyMessage(db.get(), message.get(), 0)) << "no stamp: read now";
}

TEST(StampedLru, KeepsTheMostRecentAnswersOfTheNewestStampOnly) {
  StampedLru<int> lru(2);
  int v = 0;
  lru.Put(0, "a", 1);
  EXPECT_FALSE(lru.Get(0, "a", &v)) << "0 is no stamp";
  lru.Put(5, "a", 1);
  lru.Put(5, "b", 2);
  ASSERT_TRUE(lru.Get(5, "a", &v));  // "a" is now the most recent
  EXPECT_EQ(v, 1);
  lru.Put(5, "c", 3);  // "b" goes
  EXPECT_FALSE(lru.Get(5, "b", &v));
  EXPECT_TRUE(lru.Get(5, "a", &v));
  EXPECT_TRUE(lru.Get(5, "c", &v));
  EXPECT_EQ(lru.size(), 2u);
  EXPECT_FALSE(lru.Get(6, "a", &v)) << "another stamp";
  EXPECT_FALSE(lru.Get(5, "A", &v)) << "keys are exact";

  lru.Put(4, "d", 4);  // read before the newest stamp: dropped
  EXPECT_FALSE(lru.Get(4, "d", &v));
  lru.Put(7, "d", 4);  // a newer stamp: the older answers go
  EXPECT_EQ(lru.size(), 1u);
  EXPECT_FALSE(lru.Get(5, "a", &v));
  ASSERT_TRUE(lru.Get(7, "d", &v));
  EXPECT_EQ(v, 4);
}

}  // namespace
}  // namespace zodi
