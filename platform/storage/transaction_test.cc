#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/context.h"
#include "platform/em/em.h"
#include "platform/ods/fileobject.h"
#include "platform/storage/internal.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

// Fails the write of any note that carries an item "FailWrite", from inside the transaction of
// the write (after the note's row was written), as a damaged index or a full disk would.
class FailingObserver : public storage::NoteObserver {
 public:
  STATUS EnsureSchema(storage::Conn*) override { return NOERROR; }
  STATUS OnWrite(storage::Conn*, const NoteObject& note, bool) override {
    for (const Item& item : note.items)
      if (item.name == "FailWrite") return ERR_DB_IO;
    return NOERROR;
  }
};

class TransactionTest : public testing::DataDirTest {
 protected:
  static void SetUpTestSuite() {
    static FailingObserver observer;
    storage::RegisterNoteObserver(&observer);
  }
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(NSFDbCreate("t.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("t.nsf", db_.out()), NOERROR);
    ASSERT_EQ(NSFDbOpen("t.nsf", other_.out()), NOERROR);
  }
  void TearDown() override {
    db_.reset();
    other_.reset();
    DataDirTest::TearDown();
  }
  STATUS Store(DBHANDLE db, std::string_view name, bool fail = false) {
    UniqueNote note;
    STATUS st = NSFNoteCreate(db, note.out());
    if (st == NOERROR) st = NSFItemSetText(note.get(), "Name", name);
    if (st == NOERROR && fail) st = NSFItemSetText(note.get(), "FailWrite", "1");
    if (st == NOERROR) st = NSFNoteUpdate(note.get(), 0);
    return st;
  }
  DWORD Count(DBHANDLE db) {
    DWORD n = 0;
    EXPECT_EQ(NSFDbNoteCount(db, NOTE_CLASS_DOCUMENT, &n), NOERROR);
    return n;
  }
  UniqueDb db_, other_;
};

TEST_F(TransactionTest, WritesBecomeVisibleTogetherAtCommit) {
  ASSERT_EQ(NSFDbTransactionBegin(db_.get()), NOERROR);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Store(db_.get(), "n" + std::to_string(i)), NOERROR);
  EXPECT_EQ(Count(db_.get()), 50u);    // the writer sees its own writes
  EXPECT_EQ(Count(other_.get()), 0u);  // another handle does not, yet
  ASSERT_EQ(NSFDbTransactionCommit(db_.get()), NOERROR);
  EXPECT_EQ(Count(other_.get()), 50u);
}

TEST_F(TransactionTest, RollbackAndCloseThrowEverythingAway) {
  ASSERT_EQ(Store(db_.get(), "before"), NOERROR);
  ASSERT_EQ(NSFDbTransactionBegin(db_.get()), NOERROR);
  ASSERT_EQ(Store(db_.get(), "a"), NOERROR);
  ASSERT_EQ(NSFDbTransactionRollback(db_.get()), NOERROR);
  EXPECT_EQ(Count(other_.get()), 1u);

  // A handle closed inside a transaction, while one of its notes is still open.
  ASSERT_EQ(NSFDbTransactionBegin(db_.get()), NOERROR);
  ASSERT_EQ(Store(db_.get(), "b"), NOERROR);
  UniqueNote open_note;
  ASSERT_EQ(NSFNoteCreate(db_.get(), open_note.out()), NOERROR);
  db_.reset();
  EXPECT_EQ(Count(other_.get()), 1u);
  // The note that outlived its handle writes on its own, not into the abandoned transaction.
  ASSERT_EQ(NSFNoteUpdate(open_note.get(), 0), NOERROR);
  EXPECT_EQ(Count(other_.get()), 2u);
}

TEST_F(TransactionTest, AFailedWriteUndoesOnlyItself) {
  ASSERT_EQ(NSFDbTransactionBegin(db_.get()), NOERROR);
  ASSERT_EQ(Store(db_.get(), "a"), NOERROR);
  EXPECT_EQ(Store(db_.get(), "bad", /*fail=*/true), ERR_DB_IO);
  ASSERT_EQ(Store(db_.get(), "c"), NOERROR);
  ASSERT_EQ(NSFDbTransactionCommit(db_.get()), NOERROR);
  std::vector<NOTEID> ids;
  ASSERT_EQ(NSFDbGetNoteIds(other_.get(), NOTE_CLASS_DOCUMENT, &ids), NOERROR);
  std::vector<std::string> names;
  for (NOTEID id : ids) {
    UniqueNote n;
    ASSERT_EQ(NSFNoteOpen(other_.get(), id, 0, n.out()), NOERROR);
    names.push_back(NSFItemGetTextString(n.get(), "Name").value_or(""));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
}

TEST_F(TransactionTest, MisuseIsRefusedAndFailedCommitLeavesNoTransaction) {
  EXPECT_EQ(NSFDbTransactionCommit(db_.get()), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(NSFDbTransactionRollback(db_.get()), ERR_INVALID_ARGUMENT);
  ASSERT_EQ(NSFDbTransactionBegin(db_.get()), NOERROR);
  EXPECT_EQ(NSFDbTransactionBegin(db_.get()), ERR_INVALID_ARGUMENT);
  ASSERT_EQ(Store(db_.get(), "lost"), NOERROR);
  InjectFault("NSFDbTransactionCommit", "t.nsf", ERR_DB_FULL);
  EXPECT_EQ(NSFDbTransactionCommit(db_.get()), ERR_DB_FULL);
  EXPECT_EQ(Count(other_.get()), 0u);
  // Later writes are ordinary single writes again.
  ASSERT_EQ(Store(db_.get(), "kept"), NOERROR);
  EXPECT_EQ(Count(other_.get()), 1u);
}

// Another writer of the file in this process waits for an open batch and goes on once it ends,
// on whichever thread and however it ends.
TEST_F(TransactionTest, WritersWaitForABatchAndGoOnWhenItEndsOnAnyThread) {
  struct Case {
    const char* name;
    std::function<void(UniqueDb*)> end;
  } cases[] = {
      {"commit", [](UniqueDb* db) { EXPECT_EQ(NSFDbTransactionCommit(db->get()), NOERROR); }},
      {"failed commit",
       [](UniqueDb* db) {
         InjectFault("NSFDbTransactionCommit", "t.nsf", ERR_DB_FULL);
         EXPECT_EQ(NSFDbTransactionCommit(db->get()), ERR_DB_FULL);
       }},
      {"rollback", [](UniqueDb* db) { EXPECT_EQ(NSFDbTransactionRollback(db->get()), NOERROR); }},
      {"close", [](UniqueDb* db) { db->reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (db_.get() == NULLHANDLE) {
      ASSERT_EQ(NSFDbOpen("t.nsf", db_.out()), NOERROR);
    }
    ASSERT_EQ(NSFDbTransactionBegin(db_.get()), NOERROR);
    ASSERT_EQ(Store(db_.get(), "batch"), NOERROR);
    std::atomic<bool> done{false};
    STATUS other_st = ERR_INTERNAL;
    std::thread writer([&] {
      other_st = Store(other_.get(), "other");
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "a write went past an open batch";
    std::thread([&] { c.end(&db_); }).join();
    writer.join();
    EXPECT_EQ(other_st, NOERROR);
  }
  EXPECT_EQ(Count(other_.get()), 5u);  // the committed batch and the four other writes
}

// The handles of one file in a process share its connection. A batch held open on one thread is
// never seen by the other threads' handles, which go on reading while it lasts, and it is not
// undone by their failed writes; single writes of several threads, half of them failing, keep
// exactly the ones that succeeded.
TEST_F(TransactionTest, HandlesOnOtherThreadsNeitherSeeNorUndoEachOthersWork) {
  ASSERT_EQ(NSFDbTransactionBegin(db_.get()), NOERROR);
  ASSERT_EQ(Store(db_.get(), "batch 0"), NOERROR);
  std::atomic<bool> batch_open{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      UniqueDb mine;
      ASSERT_EQ(NSFDbOpen("t.nsf", mine.out()), NOERROR);
      while (batch_open.load()) EXPECT_EQ(Count(mine.get()), 0u);
    });
  }
  STATUS failed_st = NOERROR, kept_st = ERR_INTERNAL;
  std::thread writer([&] {
    failed_st = Store(other_.get(), "bad", /*fail=*/true);  // waits for the batch to end
    kept_st = Store(other_.get(), "kept");
  });
  for (int i = 1; i < 20; ++i) {
    ASSERT_EQ(Store(db_.get(), "batch " + std::to_string(i)), NOERROR);
    EXPECT_EQ(Count(db_.get()), static_cast<DWORD>(i + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  batch_open = false;
  for (auto& th : threads) th.join();
  ASSERT_EQ(NSFDbTransactionCommit(db_.get()), NOERROR);
  writer.join();
  EXPECT_EQ(failed_st, ERR_DB_IO);
  EXPECT_EQ(kept_st, NOERROR);
  EXPECT_EQ(Count(other_.get()), 21u);

  constexpr int kThreads = 4, kWrites = 40;
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      UniqueDb mine;
      ASSERT_EQ(NSFDbOpen("t.nsf", mine.out()), NOERROR);
      for (int i = 0; i < kWrites; ++i) {
        const bool fail = i % 2 == 1;
        EXPECT_EQ(Store(mine.get(), "t" + std::to_string(t), fail), fail ? ERR_DB_IO : NOERROR);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Count(other_.get()), 21u + kThreads * kWrites / 2);
}

// A mail-box handler that stores a note of its own through another handle of the file, as an
// extension that mails the administrator does, for each note named "in it".
std::atomic<int> g_handler_writes{0};
STATUS WritingHandler(EMRECORD* record) {
  if ((record->Args->update_flags & UPDATE_DELETED) != 0 ||
      NSFItemGetTextString(record->Args->note, "Name") != "in it")
    return ERR_EM_CONTINUE;
  UniqueDb own;
  UniqueNote note;
  STATUS st = NSFDbOpen("t.box", own.out());
  if (st == NOERROR) st = NSFNoteCreate(own.get(), note.out());
  if (st == NOERROR) st = NSFNoteUpdate(note.get(), 0);
  if (st == NOERROR) ++g_handler_writes;
  return ERR_EM_CONTINUE;
}

// A transaction begun at the handle's next note write: the writes before it (another handle's,
// an object allocated for the note, a mail-box handler's own note) go through at once, the note
// and what follows wait for the end; its rollback frees the objects allocated meanwhile too.
TEST_F(TransactionTest, AtWriteTransactionBeginsAfterTheWritesHookAndItsRollbackLeavesNothing) {
  ASSERT_EQ(NSFDbCreate("t.box"), NOERROR);
  UniqueDb box, reader;
  ASSERT_EQ(NSFDbOpen("t.box", box.out()), NOERROR);
  ASSERT_EQ(NSFDbOpen("t.box", reader.out()), NOERROR);
  HEMREGISTRATION reg = 0;
  WORD recursion = 0;
  ASSERT_EQ(EMCreateRecursionID(&recursion), NOERROR);
  ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, WritingHandler, recursion, &reg),
            NOERROR);
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const DWORD before = Count(reader.get());
    g_handler_writes = 0;
    ASSERT_EQ(NSFDbTransactionBeginAtWrite(box.get()), NOERROR);
    EXPECT_EQ(NSFDbTransactionBeginAtWrite(box.get()), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(NSFDbTransactionBegin(box.get()), ERR_INVALID_ARGUMENT);
    ASSERT_EQ(Store(reader.get(), "not in it"), NOERROR);  // no write turn is held yet
    DWORD object = 0;
    ASSERT_EQ(NSFDbAllocObject(box.get(), 4, 0, &object), NOERROR);
    const BYTE bytes[4] = {'a', 'b', 'c', 'd'};
    ASSERT_EQ(NSFDbWriteObject(box.get(), object, bytes, 0), NOERROR);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Store(box.get(), "in it"), NOERROR);
    // The handler wrote before the transaction took the turn: it did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(g_handler_writes.load(), 1);
    EXPECT_EQ(Count(reader.get()), before + 2);  // "not in it" and the handler's note
    EXPECT_EQ(Count(box.get()), before + 3);
    if (commit) {
      ASSERT_EQ(NSFDbTransactionCommit(box.get()), NOERROR);
      EXPECT_EQ(Count(reader.get()), before + 3);
    } else {
      ASSERT_EQ(NSFDbTransactionRollback(box.get()), NOERROR);
      EXPECT_EQ(Count(reader.get()), before + 2);
      DWORD size = 0;
      WORD flags = 0;
      EXPECT_EQ(NSFDbGetObjectSize(reader.get(), object, &size, &flags), ERR_OBJECT_NOT_FOUND);
    }
    // Single writes again.
    ASSERT_EQ(Store(box.get(), "after"), NOERROR);
    EXPECT_EQ(Count(reader.get()), before + (commit ? 4 : 3));
  }
  ASSERT_EQ(EMDeregister(reg), NOERROR);
  // Ended before any note write: nothing to commit or undo, either way.
  for (auto end : {NSFDbTransactionCommit, NSFDbTransactionRollback}) {
    ASSERT_EQ(NSFDbTransactionBeginAtWrite(box.get()), NOERROR);
    EXPECT_EQ(end(box.get()), NOERROR);
    EXPECT_EQ(end(box.get()), ERR_INVALID_ARGUMENT);
  }
}

// The objects a note takes inside an at-write transaction keep their bytes in memory until the
// commit: the writer reads them meanwhile, another handle finds them only once committed, and
// nothing of them is left after a rollback or a deletion of their note inside the transaction. A
// write of the note that failed takes none: written again after the commit, it still has them.
TEST_F(TransactionTest, AtWriteNotesTakeTheirObjectsAtTheCommit) {
  enum class End { kCommit, kRollback, kDeleteThenCommit, kFailedWriteThenCommit };
  for (const End end :
       {End::kCommit, End::kRollback, End::kDeleteThenCommit, End::kFailedWriteThenCommit}) {
    SCOPED_TRACE(static_cast<int>(end));
    ASSERT_EQ(NSFDbTransactionBeginAtWrite(db_.get()), NOERROR);
    const std::vector<BYTE> bytes(100000, 'z');
    DWORD object = 0;
    ASSERT_EQ(NSFDbAllocObject(db_.get(), static_cast<DWORD>(bytes.size()), 0, &object), NOERROR);
    ASSERT_EQ(NSFDbWriteObject(db_.get(), object, bytes, 0), NOERROR);
    FILEOBJECT fo;
    fo.Header.RRV = object;
    fo.FileSize = static_cast<DWORD>(bytes.size());
    std::vector<BYTE> descriptor;
    ASSERT_EQ(AppendFileObject(fo, "a.bin", false, &descriptor), NOERROR);
    UniqueNote note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    ASSERT_EQ(NSFItemAppendObject(note.get(), 0, "$FILE", descriptor), NOERROR);
    if (end == End::kFailedWriteThenCommit) {
      ASSERT_EQ(NSFItemSetText(note.get(), "FailWrite", "1"), NOERROR);
      ASSERT_EQ(NSFNoteUpdate(note.get(), 0), ERR_DB_IO);
      ASSERT_EQ(NSFDbTransactionCommit(db_.get()), NOERROR);
      ASSERT_EQ(NSFItemDelete(note.get(), "FailWrite"), NOERROR);
    }
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    std::vector<BYTE> read;
    ASSERT_EQ(NSFDbReadObject(db_.get(), object, 0, static_cast<DWORD>(bytes.size()), &read),
              NOERROR);
    EXPECT_EQ(read, bytes);
    const NOTEID id = NSFNoteGetId(note.get());
    note.reset();
    if (end == End::kDeleteThenCommit) ASSERT_EQ(NSFNoteDelete(db_.get(), id, 0), NOERROR);
    if (end != End::kFailedWriteThenCommit) {
      ASSERT_EQ(end == End::kRollback ? NSFDbTransactionRollback(db_.get())
                                      : NSFDbTransactionCommit(db_.get()),
                NOERROR);
    }
    read.clear();
    const STATUS st =
        NSFDbReadObject(other_.get(), object, 0, static_cast<DWORD>(bytes.size()), &read);
    if (end == End::kCommit || end == End::kFailedWriteThenCommit) {
      ASSERT_EQ(st, NOERROR);
      EXPECT_EQ(read, bytes);
      UniqueNote stored;
      ASSERT_EQ(NSFNoteOpen(other_.get(), id, 0, stored.out()), NOERROR);
      EXPECT_EQ(NSFNoteFileObjectNames(stored.get()), std::vector<std::string>{"a.bin"});
    } else {
      EXPECT_EQ(st, ERR_OBJECT_NOT_FOUND);
    }
  }
}

}  // namespace
}  // namespace platform
