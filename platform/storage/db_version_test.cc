// The data version of a database: the same while nothing is written, another number after every
// committed write, whoever made it (the handle itself, another handle of this process, another
// process), and nothing for a write that was rolled back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

// The database each test asks: made fresh, and closed before the data directory goes.
class DataVersionTest : public testing::DataDirTest {
 protected:
  void TearDown() override {
    db_.reset();
    DataDirTest::TearDown();
  }
  DBHANDLE Db() {
    if (!db_) {
      EXPECT_EQ(NSFDbCreate("test.nsf"), NOERROR);
      EXPECT_EQ(NSFDbOpen("test.nsf", db_.out()), NOERROR);
    }
    return db_.get();
  }
  uint64_t Version() {
    uint64_t v = 0;
    EXPECT_EQ(NSFDbDataVersion(Db(), &v), NOERROR);
    return v;
  }
  // Stores a new document through `db`.
  static void Write(DBHANDLE db) {
    UniqueNote note;
    ASSERT_EQ(NSFNoteCreate(db, note.out()), NOERROR);
    ASSERT_EQ(NSFItemSetText(note.get(), "Form", "Person"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }

 private:
  UniqueDb db_;
};

TEST_F(DataVersionTest, ChangesWithEveryCommittedWriteWhoeverMadeIt) {
  uint64_t seen = Version();
  EXPECT_EQ(Version(), seen) << "nothing was written";
  // Reading is no change.
  DWORD count = 0;
  ASSERT_EQ(NSFDbNoteCount(Db(), NOTE_CLASS_ALL, &count), NOERROR);
  EXPECT_EQ(Version(), seen);

  Write(Db());
  uint64_t now = Version();
  EXPECT_NE(now, seen) << "a write through the handle itself";
  seen = now;

  {
    UniqueDb other;
    ASSERT_EQ(NSFDbOpen("test.nsf", other.out()), NOERROR);
    Write(other.get());
  }
  now = Version();
  EXPECT_NE(now, seen) << "a write through another handle of this process";
  seen = now;

  // A batch counts when it commits; one thrown away is no change.
  ASSERT_EQ(NSFDbTransactionBegin(Db()), NOERROR);
  Write(Db());
  ASSERT_EQ(NSFDbTransactionCommit(Db()), NOERROR);
  now = Version();
  EXPECT_NE(now, seen);
  seen = now;
  ASSERT_EQ(NSFDbTransactionBegin(Db()), NOERROR);
  Write(Db());
  ASSERT_EQ(NSFDbTransactionRollback(Db()), NOERROR);
  EXPECT_EQ(Version(), seen);

  // Last: the child's note identities come from a copy of this process's generator.
  pid_t child = fork();
  if (child == 0) {
    UniqueDb own;
    bool ok = NSFDbOpen("test.nsf", own.out()) == NOERROR;
    if (ok) {
      UniqueNote note;
      ok = NSFNoteCreate(own.get(), note.out()) == NOERROR &&
           NSFNoteUpdate(note.get(), 0) == NOERROR;
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  now = Version();
  EXPECT_NE(now, seen) << "a write by another process";
  seen = now;
  EXPECT_EQ(Version(), seen);
}

TEST_F(DataVersionTest, ABadHandleOrAnInjectedFaultIsAStatus) {
  uint64_t v = 0;
  EXPECT_EQ(NSFDbDataVersion(nullptr, &v), ERR_INVALID_HANDLE);
  EXPECT_EQ(NSFDbDataVersion(Db(), nullptr), ERR_INVALID_HANDLE);
  InjectFault("NSFDbDataVersion", "test.nsf", ERR_DB_BUSY);
  EXPECT_EQ(NSFDbDataVersion(Db(), &v), ERR_DB_BUSY);
  EXPECT_EQ(NSFDbDataVersion(Db(), &v), NOERROR);
}

}  // namespace
}  // namespace platform
