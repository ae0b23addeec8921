/*
 * Tests the extension hooks through the storage calls that raise them: mail-box updates and
 * deletions, note and database opens, recursion protection across threads, throwing callbacks,
 * registration rules and termination. The fixture creates mail.box and other.nsf, points g_seen at
 * the test's own Seen and resets g_result; TearDown deregisters each hook the test registered, so
 * none leaks into the next test. The callbacks are plain functions that talk through globals,
 * because an EMHANDLER is a bare function pointer with no context argument.
 */
#include "platform/em/em.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

// What the callbacks saw; reset per test.
struct Seen {
  std::mutex mu;
  std::vector<std::string> events;
  void Add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
};
Seen* g_seen = nullptr;
STATUS g_result = ERR_EM_CONTINUE;

STATUS Recorder(EMRECORD* r) {
  // An event reads as the notification number followed by B or A, for example "164B" for a
  // mail-box update before it is written.
  std::string e = std::to_string(r->EId) + (r->NotificationType == EM_BEFORE ? "B" : "A");
  if (r->EId == EM_NSFNOTEUPDATEMAILBOX) {
    e += ":" + std::to_string(r->Args->update_flags);
    char subject[64];
    // The 64-byte buffer bounds the Subject; the subjects used here are short.
    NSFItemGetText(r->Args->note, "Subject", subject, sizeof subject);
    e += ":" + std::string(subject);
    // The hook may change the note before it is stored.
    if ((r->Args->update_flags & UPDATE_DELETED) == 0) {
      // The item set here must show up in the stored note, which proves that the hook runs before
      // the write.
      EXPECT_EQ(NSFItemSetText(r->Args->note, "Stamped", "Y"), NOERROR);
    }
  }
  if (r->EId == EM_NSFNOTEOPEN) e += ":" + std::to_string(r->Args->note_id);
  if (r->EId == EM_NSFDBOPENEXTENDED) e += ":" + std::string(r->Args->path);
  g_seen->Add(e);
  return g_result;
}

// Deposits another message from inside the mail-box hook, as an error mail would be sent.
STATUS Depositor(EMRECORD* r) {
  char subject[64];
  NSFItemGetText(r->Args->note, "Subject", subject, sizeof subject);
  g_seen->Add(std::string("deposit-hook:") + subject);
  if (std::string(subject) == "outer") {
    UniqueDb box;
    EXPECT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
    UniqueNote inner;
    EXPECT_EQ(NSFNoteCreate(box.get(), inner.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(inner.get(), "Subject", "inner"), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(inner.get(), 0), NOERROR);
  }
  return ERR_EM_CONTINUE;
}

// A deletion handler that either passes by on the flags or reads the note's Subject
// (g_read_status: what the read answered).
bool g_read_deleted = false;
STATUS g_read_status = NOERROR;
STATUS DeletionReader(EMRECORD* r) {
  if ((r->Args->update_flags & UPDATE_DELETED) != 0 && g_read_deleted) {
    ITEMREF item;
    WORD type = 0;
    g_read_status = NSFItemInfo(r->Args->note, "Subject", &item, &type, nullptr);
  }
  return ERR_EM_CONTINUE;
}

STATUS Thrower(EMRECORD*) {
  throw std::runtime_error("boom");
}

class EmTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    g_seen = &seen_;
    g_result = ERR_EM_CONTINUE;
    ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
    ASSERT_EQ(NSFDbCreate("other.nsf"), NOERROR);
  }
  void TearDown() override {
    // Deregistration failing here would mean a registration had been lost or removed twice.
    for (HEMREGISTRATION r : regs_) EXPECT_EQ(EMDeregister(r), NOERROR);
    DataDirTest::TearDown();
  }
  void Register(WORD eid, DWORD flags, EMHANDLER h, WORD recursion = 0) {
    HEMREGISTRATION r = 0;
    ASSERT_EQ(EMRegister(eid, flags, h, recursion, &r), NOERROR);
    regs_.push_back(r);
  }
  STATUS Deposit(const char* db_name, const char* subject, NOTEID* id = nullptr) {
    UniqueDb db;
    EXPECT_EQ(NSFDbOpen(db_name, db.out()), NOERROR);
    UniqueNote n;
    EXPECT_EQ(NSFNoteCreate(db.get(), n.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "Subject", subject), NOERROR);
    STATUS st = NSFNoteUpdate(n.get(), 0);
    if (id != nullptr) *id = NSFNoteGetId(n.get());
    return st;
  }
  Seen seen_;
  std::vector<HEMREGISTRATION> regs_;
};

TEST_F(EmTest, MailBoxUpdatesRaiseTheHookBeforeTheWrite) {
  Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, Recorder);
  NOTEID id = 0;
  ASSERT_EQ(Deposit("mail.box", "hello", &id), NOERROR);
  ASSERT_EQ(Deposit("other.nsf", "not a box"), NOERROR);
  // Only the .box database raises the hook, so the deposit into other.nsf adds no event, and the
  // new note's update carries no flags (0).
  ASSERT_EQ(seen_.events, std::vector<std::string>{"164B:0:hello"});
  UniqueDb box;
  ASSERT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
  UniqueNote stored;
  ASSERT_EQ(NSFNoteOpen(box.get(), id, 0, stored.out()), NOERROR);
  EXPECT_EQ(NSFItemGetTextString(stored.get(), "Stamped"), "Y");

  ASSERT_EQ(NSFNoteDelete(box.get(), id, 0), NOERROR);
  // A deletion raises the same hook; its flags print as 32768, and the note's Subject is still
  // readable.
  EXPECT_EQ(seen_.events.back(), "164B:32768:hello");

  // A hook that does not answer "continue" stops the operation with its own status.
  g_result = ERR_DB_READONLY;
  EXPECT_EQ(Deposit("mail.box", "refused", &id), ERR_DB_READONLY);
  // The refused update never stores the note, so NSFNoteGetId still answers 0.
  EXPECT_EQ(id, 0u);
}

// A deleted note's items are read only when a handler asks for them, and then from the row the
// note's header came from: a row that is damaged, or was rewritten after the header was read,
// shows the handler no note and stops the deletion; a handler that never looks deletes it.
TEST_F(EmTest, DeletionHandlersReadTheItemsOnlyWhenTheyAskForThem) {
  Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, DeletionReader);
  struct Case {
    const char* what;
    const char* damage;  // SQL run on the stored row before the deletion, ?1 = its ID
    bool read;
    STATUS read_status;
    STATUS deleted;
  };
  // The third case shows that damage matters only when the handler reads the items: the read fails
  // with ERR_INVALID_HANDLE, the deletion stops with ERR_NOTE_CORRUPT, and the row stays behind.
  const Case cases[] = {
      {"sound row, read", nullptr, true, NOERROR, NOERROR},
      {"damaged items, not read", "UPDATE notes SET items=x'00' WHERE id=?1", false, NOERROR,
       NOERROR},
      {"damaged items, read", "UPDATE notes SET items=x'00' WHERE id=?1", true, ERR_INVALID_HANDLE,
       ERR_NOTE_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NOTEID id = 0;
    ASSERT_EQ(Deposit("mail.box", "doomed", &id), NOERROR);
    if (c.damage != nullptr) {
      sqlite3* raw = nullptr;
      // Opens the database file directly with SQLite, bypassing the platform, to overwrite the
      // stored row's items.
      ASSERT_EQ(sqlite3_open((data_dir() / "mail.box").c_str(), &raw), SQLITE_OK);
      sqlite3_stmt* s = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(raw, c.damage, -1, &s, nullptr), SQLITE_OK);
      sqlite3_bind_int64(s, 1, id);
      EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
      sqlite3_finalize(s);
      sqlite3_close(raw);
    }
    g_read_deleted = c.read;
    g_read_status = NOERROR;
    UniqueDb box;
    ASSERT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
    EXPECT_EQ(NSFNoteDelete(box.get(), id, 0), c.deleted);
    EXPECT_EQ(g_read_status, c.read_status);
    UniqueNote left;
    // A note that was deleted is gone; one whose deletion stopped is still there and is still
    // damaged.
    EXPECT_EQ(NSFNoteOpen(box.get(), id, OPEN_SUMMARY, left.out()),
              c.deleted == NOERROR ? ERR_NOTE_NOT_FOUND : ERR_NOTE_CORRUPT);
  }
}

// The handler rewrites the note through a handle of its own before it reads the one it was shown.
STATUS RewriteThenRead(EMRECORD* r) {
  if ((r->Args->update_flags & UPDATE_DELETED) == 0) return ERR_EM_CONTINUE;
  UniqueDb box;
  EXPECT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
  UniqueNote other;
  EXPECT_EQ(NSFNoteOpen(box.get(), NSFNoteGetId(r->Args->note), 0, other.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(other.get(), "Subject", "changed"), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(other.get(), 0), NOERROR);
  // The shown handle now refers to a row that was rewritten after its header was read, so writing
  // through it fails, and the deletion stops with ERR_NOTE_CONFLICT.
  g_read_status = NSFItemSetText(r->Args->note, "Seen", "1");
  return ERR_EM_CONTINUE;
}

TEST_F(EmTest, ADeletedNoteRewrittenBeforeItsItemsAreReadStopsTheDeletion) {
  NOTEID id = 0;
  ASSERT_EQ(Deposit("mail.box", "doomed", &id), NOERROR);
  WORD recursion = 0;
  ASSERT_EQ(EMCreateRecursionID(&recursion), NOERROR);
  // The recursion identifier keeps the handler's own NSFNoteUpdate from raising the hook into
  // itself again.
  Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, RewriteThenRead, recursion);
  UniqueDb box;
  ASSERT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
  EXPECT_EQ(NSFNoteDelete(box.get(), id, 0), ERR_NOTE_CONFLICT);
  EXPECT_EQ(g_read_status, ERR_INVALID_HANDLE);
  UniqueNote left;
  ASSERT_EQ(NSFNoteOpen(box.get(), id, 0, left.out()), NOERROR);
  EXPECT_EQ(NSFItemGetTextString(left.get(), "Subject"), "changed");
}

TEST_F(EmTest, OpenNotificationsComeAfterTheOpen) {
  NOTEID id = 0;
  ASSERT_EQ(Deposit("other.nsf", "x", &id), NOERROR);
  Register(EM_NSFDBOPENEXTENDED, EM_REG_AFTER, Recorder);
  Register(EM_NSFNOTEOPEN, EM_REG_AFTER, Recorder);
  UniqueDb db;
  ASSERT_EQ(NSFDbOpen("other.nsf", db.out()), NOERROR);
  UniqueNote n;
  ASSERT_EQ(NSFNoteOpen(db.get(), id, 0, n.out()), NOERROR);
  EXPECT_EQ(seen_.events, (std::vector<std::string>{"63A:other.nsf", "5A:" + std::to_string(id)}));
  g_result = ERR_DB_BUSY;
  UniqueNote refused;
  EXPECT_EQ(NSFNoteOpen(db.get(), id, 0, refused.out()), ERR_DB_BUSY);
  EXPECT_FALSE(refused);
}

TEST_F(EmTest, RecursionIdStopsReentryOnTheSameThreadOnly) {
  WORD rid = 0;
  ASSERT_EQ(EMCreateRecursionID(&rid), NOERROR);
  Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, Depositor, rid);
  ASSERT_EQ(Deposit("mail.box", "outer"), NOERROR);
  // The inner deposit made by the hook did not re-enter it.
  EXPECT_EQ(seen_.events, std::vector<std::string>{"deposit-hook:outer"});
  DWORD count = 0;
  UniqueDb box;
  EXPECT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
  EXPECT_EQ(NSFDbNoteCount(box.get(), NOTE_CLASS_DOCUMENT, &count), NOERROR);
  // Two documents: the outer deposit and the inner one the hook made, which was stored without
  // calling the hook.
  EXPECT_EQ(count, 2u);

  // Other threads keep reaching the hook while one thread is inside it.
  seen_.events.clear();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { Deposit("mail.box", ("t" + std::to_string(i)).c_str()); });
  for (auto& t : threads) t.join();
  // Each of the eight threads reached the hook, because the recursion list is per thread; Seen's
  // mutex guards the concurrent Add calls.
  EXPECT_EQ(seen_.events.size(), 8u);
}

TEST_F(EmTest, ThrowingHookStopsTheOperationWithAClearStatus) {
  Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, Thrower);
  EXPECT_EQ(Deposit("mail.box", "x"), ERR_EM_CALLBACK_FAILED);
  // The throwing hook is registered only for mail-box updates, so a deposit into other.nsf does
  // not call it.
  EXPECT_EQ(Deposit("other.nsf", "x"), NOERROR);
}

TEST_F(EmTest, RegistrationRulesAndTermination) {
  HEMREGISTRATION r = 0;
  // Flags without EM_REG_BEFORE or EM_REG_AFTER are rejected, as is a null handler on the next
  // line.
  EXPECT_EQ(EMRegister(EM_TERMINATENSF, 0, Recorder, 0, &r), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(EMRegister(EM_TERMINATENSF, EM_REG_BEFORE, nullptr, 0, &r), ERR_INVALID_ARGUMENT);
  Register(EM_TERMINATENSF, EM_REG_BEFORE, Recorder);
  EXPECT_EQ(EMRegister(EM_TERMINATENSF, EM_REG_BEFORE, Recorder, 0, &r), ERR_EM_ALREADY_REGISTERED);
  EXPECT_EQ(EMDeregister(999999), ERR_EM_NOT_REGISTERED);
  // PlatformTerm raises EM_TERMINATENSF before the platform shuts down, which gives the single
  // "69B" event; PlatformInit then brings the platform back for the fixture's teardown.
  PlatformTerm();
  EXPECT_EQ(seen_.events, std::vector<std::string>{"69B"});
  ASSERT_EQ(PlatformInit(data_dir()), NOERROR);
}

}  // namespace
}  // namespace platform
