#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <utility>

#include "platform/base/context.h"
#include "platform/base/settings.h"
#include "platform/ods/fileobject.h"
#include "platform/ods/mime.h"
#include "platform/storage/checkpointer.h"
#include "platform/storage/internal.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/time/timedate.h"

namespace platform {
namespace {

class StorageTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(NSFDbCreate("test.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("test.nsf", db_.out()), NOERROR);
  }
  void TearDown() override {
    db_.reset();
    DataDirTest::TearDown();
  }
  NOTEID Store(const std::function<void(NOTEHANDLE)>& fill) {
    UniqueNote note;
    EXPECT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    fill(note.get());
    EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    return NSFNoteGetId(note.get());
  }
  UniqueNote Open(NOTEID id, DWORD flags = 0) {
    UniqueNote note;
    EXPECT_EQ(NSFNoteOpen(db_.get(), id, flags, note.out()), NOERROR);
    return note;
  }
  // Two connections of their own to the file `name` in the data directory, created with
  // `schema` by the first; null when either could not be had.
  std::pair<std::unique_ptr<storage::Conn>, std::unique_ptr<storage::Conn>> TwoConnections(
      const char* name, const char* schema) {
    const std::string file = (data_dir() / name).string();
    storage::Conn* a = nullptr;
    storage::Conn* b = nullptr;
    EXPECT_EQ(storage::Conn::Open(file, true, &a), NOERROR);
    std::unique_ptr<storage::Conn> first(a);
    if (first == nullptr || first->Exec(schema) != NOERROR) return {};
    EXPECT_EQ(storage::Conn::Open(file, false, &b), NOERROR);
    return {std::move(first), std::unique_ptr<storage::Conn>(b)};
  }
  UniqueDb db_;
};

std::span<const BYTE> Bytes(std::string_view s) {
  return {reinterpret_cast<const BYTE*>(s.data()), s.size()};
}

TEST_F(StorageTest, DatabaseFilesAndInformation) {
  EXPECT_EQ(NSFDbCreate("test.nsf"), ERR_DB_EXISTS);
  EXPECT_EQ(NSFDbCreate("mail/sub/user.nsf"), NOERROR);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "mail" / "sub" / "user.nsf"));
  EXPECT_EQ(NSFDbCreate("../escape.nsf"), ERR_PATH_OUTSIDE_DATA);

  DBHANDLE h = NULLHANDLE;
  EXPECT_EQ(NSFDbOpen("missing.nsf", &h), ERR_DB_NOT_FOUND);
  EXPECT_EQ(NSFDbOpen("../../etc/passwd", &h), ERR_PATH_OUTSIDE_DATA);

  std::string canonical, expanded;
  UniqueDb sub;
  ASSERT_EQ(NSFDbOpen("mail\\sub\\user.nsf", sub.out()), NOERROR);
  ASSERT_EQ(NSFDbPathGet(sub.get(), &canonical, &expanded), NOERROR);
  EXPECT_EQ(canonical, "mail/sub/user.nsf");
  EXPECT_EQ(expanded, (data_dir() / "mail/sub/user.nsf").string());

  DbInfo info{"Signature configuration", "StdSigConfig", "StdSigTemplate"};
  ASSERT_EQ(NSFDbInfoSet(db_.get(), info), NOERROR);
  DbInfo back;
  ASSERT_EQ(NSFDbInfoGet(db_.get(), &back), NOERROR);
  EXPECT_EQ(back.title, info.title);
  EXPECT_EQ(back.template_name, info.template_name);
  EXPECT_EQ(back.design_template_name, info.design_template_name);

  TIMEDATE r1, r2;
  ASSERT_EQ(NSFDbReplicaInfoGet(db_.get(), &r1), NOERROR);
  ASSERT_EQ(NSFDbReplicaInfoGet(sub.get(), &r2), NOERROR);
  EXPECT_FALSE(TimeDateIsNull(r1));

  EXPECT_EQ(NSFDbClose(sub.release()), NOERROR);
  EXPECT_EQ(NSFDbDelete("mail/sub/user.nsf"), NOERROR);
  EXPECT_FALSE(NSFDbExists("mail/sub/user.nsf"));
}

// A file written before the log mode was set on every open, or before the index of pending
// objects existed, gets both when it is opened.
TEST_F(StorageTest, OlderFilesGetTheLogModeAndThePendingObjectsIndexWhenOpened) {
  db_.reset();
  PlatformTerm();  // no pooled connection may keep the file in WAL mode
  const std::string file = (data_dir() / "test.nsf").string();
  auto query = [&](const char* sql) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    std::string out;
    sqlite3_exec(
        raw, sql,
        [](void* o, int, char** v, char**) {
          *static_cast<std::string*>(o) = v[0] ? v[0] : "";
          return 0;
        },
        &out, nullptr);
    sqlite3_close(raw);
    return out;
  };
  query("DROP INDEX objects_pending");
  ASSERT_EQ(query("PRAGMA journal_mode=DELETE"), "delete");
  ASSERT_EQ(PlatformInit(data_dir()), NOERROR);
  ASSERT_EQ(NSFDbOpen("test.nsf", db_.out()), NOERROR);
  EXPECT_EQ(query("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_schema WHERE name='objects_pending'"), "1");
}

TEST_F(StorageTest, DamagedFilesGiveAStatusNotACrash) {
  DBHANDLE h = NULLHANDLE;
  dir().Write("garbage.nsf", std::string(8192, '\x5A'));
  EXPECT_EQ(NSFDbOpen("garbage.nsf", &h), ERR_DB_CORRUPT);
  dir().Write("empty.nsf", "");
  EXPECT_EQ(NSFDbOpen("empty.nsf", &h), ERR_DB_CORRUPT);  // an empty file is not our database
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir() / "other.nsf").c_str(), &other), SQLITE_OK);
    sqlite3_exec(other, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  EXPECT_EQ(NSFDbOpen("other.nsf", &h), ERR_DB_CORRUPT);

  // A database cut short after notes were written.
  std::vector<NOTEID> ids;
  for (int i = 0; i < 200; ++i) {
    ids.push_back(Store([&](NOTEHANDLE n) {
      EXPECT_EQ(NSFItemSetText(n, "Body", std::string(4000, 'x')), NOERROR);
    }));
  }
  db_.reset();
  PlatformTerm();  // closes pooled connections and checkpoints the WAL into the file
  ASSERT_EQ(PlatformInit(data_dir()), NOERROR);
  std::filesystem::path file = data_dir() / "test.nsf";
  std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
  UniqueDb cut;
  STATUS st = NSFDbOpen("test.nsf", cut.out());
  if (st == NOERROR) {
    bool any_error = false;
    for (NOTEID id : ids) {
      UniqueNote n;
      STATUS s = NSFNoteOpen(cut.get(), id, 0, n.out());
      if (s != NOERROR) {
        EXPECT_TRUE(s == ERR_DB_CORRUPT || s == ERR_NOTE_NOT_FOUND) << StatusName(s);
        any_error = true;
      }
    }
    EXPECT_TRUE(any_error);
  } else {
    EXPECT_EQ(st, ERR_DB_CORRUPT);
  }
}

TEST_F(StorageTest, NoteRoundTripKeepsItemsTypesOrderAndFlags) {
  TIMEDATE when = TimeDateFromUnix(1700000000, 25);
  std::vector<BYTE> mime = {1, 2, 3, 0, 0xFF};
  NOTEID id = Store([&](NOTEHANDLE n) {
    EXPECT_EQ(NSFItemSetText(n, "Subject", "Hello"), NOERROR);
    EXPECT_EQ(NSFItemSetNumber(n, "Count", 3.5), NOERROR);
    EXPECT_EQ(NSFItemSetTime(n, "When", when), NOERROR);
    EXPECT_EQ(NSFItemSetTextList(n, "SendTo", {"a@x.com", "CN=B/O=Acme"}), NOERROR);
    EXPECT_EQ(NSFItemAppend(n, 0, "Body", TYPE_MIME_PART, mime), NOERROR);
    EXPECT_EQ(NSFItemAppend(n, ITEM_SUMMARY | ITEM_NAMES, "Body", TYPE_MIME_PART, Bytes("second")),
              NOERROR);
  });
  ASSERT_NE(id, 0u);
  UniqueNote n = Open(id);
  char buf[64];
  EXPECT_EQ(NSFItemGetText(n.get(), "subject", buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "Hello");
  NUMBER num = 0;
  EXPECT_TRUE(NSFItemGetNumber(n.get(), "COUNT", &num));
  EXPECT_EQ(num, 3.5);
  TIMEDATE t;
  EXPECT_TRUE(NSFItemGetTime(n.get(), "When", &t));
  EXPECT_EQ(t, when);
  EXPECT_EQ(NSFItemGetTextListEntries(n.get(), "SendTo"), 2);
  EXPECT_EQ(NSFItemGetTextListEntry(n.get(), "SendTo", 1, buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "CN=B/O=Acme");
  EXPECT_EQ(NSFItemGetTextListEntry(n.get(), "SendTo", 2, buf, sizeof buf), 0);
  EXPECT_EQ(NSFItemConvertToText(n.get(), "SendTo", buf, sizeof buf, ';'), 19);
  EXPECT_STREQ(buf, "a@x.com;CN=B/O=Acme");
  EXPECT_EQ(NSFItemGetText(n.get(), "Count", buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "3.5");

  // Items of one name are walked in order, with their own flags and values.
  ITEMREF ref;
  WORD type = 0;
  std::span<const BYTE> value;
  ASSERT_EQ(NSFItemInfo(n.get(), "BODY", &ref, &type, &value), NOERROR);
  EXPECT_EQ(type, TYPE_MIME_PART);
  EXPECT_EQ(std::vector<BYTE>(value.begin() + 2, value.end()), mime);
  ASSERT_EQ(NSFItemInfoNext(n.get(), ref, "Body", &ref, &type, &value), NOERROR);
  ItemInfo info;
  ASSERT_EQ(NSFItemQuery(n.get(), ref, &info), NOERROR);
  EXPECT_EQ(info.flags, ITEM_SUMMARY | ITEM_NAMES);
  EXPECT_EQ(std::string(info.data().begin(), info.data().end()), "second");
  EXPECT_EQ(NSFItemInfoNext(n.get(), ref, "Body", &ref, &type, &value), ERR_ITEM_NOT_FOUND);

  std::vector<std::string> names;
  EXPECT_EQ(NSFItemScan(n.get(),
                        [&](const ItemInfo& i) {
                          names.emplace_back(i.name);
                          return NOERROR;
                        }),
            NOERROR);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Subject", "Count", "When", "SendTo", "Body", "Body"}));

  // A summary-only open leaves out the non-summary items.
  UniqueNote summary = Open(id, OPEN_SUMMARY);
  EXPECT_TRUE(NSFItemIsPresent(summary.get(), "Subject"));
  EXPECT_EQ(NSFItemInfo(summary.get(), "Body", &ref, &type, &value), NOERROR);
  EXPECT_EQ(NSFItemInfoNext(summary.get(), ref, "Body", nullptr, nullptr, nullptr),
            ERR_ITEM_NOT_FOUND);
}

// Database files outlive program versions: a note row's UNID and items are stored in fixed
// little-endian forms, pinned here byte for byte in both directions.
TEST_F(StorageTest, StoredNoteRowsKeepTheirByteFormat) {
  const UNID unid{{0x04030201, 0x08070605}, {0x0C0B0A09, 0x100F0E0D}};
  const std::vector<BYTE> unid_bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::vector<BYTE> items_bytes = {
      'Z',  'I',  1,    0,    2, 0, 0, 0,                      // magic, version, reserved, 2 items
      2,    0,    0x04, 0x00, 4, 0, 0, 0, 'T', 'o',            // "To", summary, 4-byte value
      0x00, 0x05, 'a',  'b',                                   // TYPE_TEXT "ab"
      4,    0,    0x00, 0x00, 3, 0, 0, 0, 'B', 'o', 'd', 'y',  // "Body", no flags, 3-byte value
      0x19, 0x00, 0xFF,                                        // TYPE_MIME_PART, one byte
  };
  NOTEID id = Store([&](NOTEHANDLE n) {
    ASSERT_EQ(NSFNoteSetUNID(n, unid), NOERROR);
    ASSERT_EQ(NSFItemSetText(n, "To", "ab"), NOERROR);
    ASSERT_EQ(NSFItemAppend(n, 0, "Body", TYPE_MIME_PART, std::vector<BYTE>{0xFF}), NOERROR);
  });
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() / "test.nsf").c_str(), &raw), SQLITE_OK);
  auto column = [&](const char* sql, int64_t key) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql, -1, &s, nullptr), SQLITE_OK);
    sqlite3_bind_int64(s, 1, key);
    std::vector<BYTE> out;
    if (sqlite3_step(s) == SQLITE_ROW) {
      const BYTE* p = static_cast<const BYTE*>(sqlite3_column_blob(s, 0));
      out.assign(p, p + sqlite3_column_bytes(s, 0));
    }
    sqlite3_finalize(s);
    return out;
  };
  EXPECT_EQ(column("SELECT unid FROM notes WHERE id=?", id), unid_bytes);
  EXPECT_EQ(column("SELECT items FROM notes WHERE id=?", id), items_bytes);

  // Rows written by hand in that form read back; damaged ones are reported.
  auto insert = [&](std::vector<BYTE> unid_col, std::vector<BYTE> items_col) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw,
                                 "INSERT INTO notes(unid, class, created, modified, seq, items) "
                                 "VALUES(?, 1, 0, 0, 1, ?)",
                                 -1, &s, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(s, 1, unid_col.data(), static_cast<int>(unid_col.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, items_col.data(), static_cast<int>(items_col.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    return static_cast<NOTEID>(sqlite3_last_insert_rowid(raw));
  };
  std::vector<BYTE> other_unid = unid_bytes;
  other_unid[15] = 0x99;
  NOTEID by_hand = insert(other_unid, items_bytes);
  std::vector<BYTE> short_unid(unid_bytes.begin(), unid_bytes.end() - 1);
  NOTEID bad_unid = insert(short_unid, items_bytes);
  std::vector<BYTE> cut_items(items_bytes.begin(), items_bytes.end() - 1);
  other_unid[15] = 0x98;
  NOTEID bad_items = insert(other_unid, cut_items);
  std::vector<BYTE> long_items = items_bytes;
  long_items.push_back(0);
  other_unid[15] = 0x97;
  NOTEID extra_items = insert(other_unid, long_items);
  sqlite3_close(raw);

  UniqueNote n = Open(by_hand);
  EXPECT_EQ(NSFNoteGetUNID(n.get()), (UNID{{0x04030201, 0x08070605}, {0x0C0B0A09, 0x990F0E0D}}));
  EXPECT_EQ(NSFItemGetTextString(n.get(), "to"), "ab");
  ItemInfo body;
  ITEMREF ref;
  ASSERT_EQ(NSFItemInfo(n.get(), "Body", &ref, nullptr, nullptr), NOERROR);
  ASSERT_EQ(NSFItemQuery(n.get(), ref, &body), NOERROR);
  EXPECT_EQ(body.type, TYPE_MIME_PART);
  EXPECT_EQ(body.flags, 0);
  EXPECT_EQ(std::vector<BYTE>(body.data().begin(), body.data().end()), std::vector<BYTE>{0xFF});
  for (NOTEID damaged : {bad_unid, bad_items, extra_items}) {
    UniqueNote d;
    EXPECT_EQ(NSFNoteOpen(db_.get(), damaged, 0, d.out()), ERR_NOTE_CORRUPT) << damaged;
  }
}

TEST_F(StorageTest, ItemEditsKeepPositionAndDeleteEveryInstance) {
  UniqueNote n;
  ASSERT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(n.get(), "A", "1"), NOERROR);
  EXPECT_EQ(NSFItemAppend(n.get(), 0, "B", TYPE_TEXT, Bytes("x")), NOERROR);
  EXPECT_EQ(NSFItemAppend(n.get(), 0, "b", TYPE_TEXT, Bytes("y")), NOERROR);
  EXPECT_EQ(NSFItemSetText(n.get(), "C", "3"), NOERROR);
  EXPECT_EQ(NSFItemSetText(n.get(), "B", "z"), NOERROR);  // replaces both, in the first's place
  std::vector<std::string> seen;
  EXPECT_EQ(NSFItemScan(n.get(),
                        [&](const ItemInfo& i) {
                          seen.push_back(std::string(i.name) + "=" +
                                         std::string(i.data().begin(), i.data().end()));
                          return NOERROR;
                        }),
            NOERROR);
  EXPECT_EQ(seen, (std::vector<std::string>{"A=1", "B=z", "C=3"}));
  EXPECT_EQ(NSFItemDelete(n.get(), "c"), NOERROR);
  EXPECT_EQ(NSFItemDelete(n.get(), "C"), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(NSFItemAppendTextList(n.get(), "L", "one", false), NOERROR);
  EXPECT_EQ(NSFItemAppendTextList(n.get(), "L", "one", false), NOERROR);
  EXPECT_EQ(NSFItemAppendTextList(n.get(), "L", "two", true), NOERROR);
  EXPECT_EQ(NSFItemAppendTextList(n.get(), "L", "two", true), NOERROR);
  EXPECT_EQ(NSFItemGetTextList(n.get(), "L"), (std::vector<std::string>{"one", "two", "two"}));
  EXPECT_EQ(NSFItemSetText(n.get(), "", "x"), ERR_ITEM_NAME);
  EXPECT_EQ(NSFItemSetText(n.get(), std::string(300, 'n'), "x"), ERR_ITEM_NAME);

  // Bounded reads cut on a character boundary and always terminate.
  EXPECT_EQ(NSFItemSetText(n.get(), "Long", "abcdef"), NOERROR);
  char small[4];
  EXPECT_EQ(NSFItemGetText(n.get(), "Long", small, sizeof small), 3);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(NSFItemGetText(n.get(), "Missing", small, sizeof small), 0);
  EXPECT_STREQ(small, "");

  // A damaged text list value is reported, never read past its end.
  const BYTE damaged[] = {0x03, 0x00, 0x05, 0x00, 0x01};  // claims 3 entries, has no lengths
  EXPECT_EQ(NSFItemAppend(n.get(), 0, "Bad", TYPE_TEXT_LIST, damaged), NOERROR);
  EXPECT_EQ(NSFItemGetTextListEntries(n.get(), "Bad"), 0);
  EXPECT_EQ(NSFItemGetText(n.get(), "Bad", small, sizeof small), 0);
  EXPECT_TRUE(NSFItemGetTextList(n.get(), "Bad").empty());
}

TEST_F(StorageTest, ResponsesUnidsDeletionAndConflicts) {
  NOTEID parent =
      Store([](NOTEHANDLE n) { EXPECT_EQ(NSFItemSetText(n, "Form", "Config"), NOERROR); });
  NOTEID r1 = Store([&](NOTEHANDLE n) { EXPECT_EQ(NSFNoteMakeResponse(n, parent), NOERROR); });
  NOTEID r2 = Store([&](NOTEHANDLE n) { EXPECT_EQ(NSFNoteMakeResponse(n, parent), NOERROR); });
  UniqueNote p = Open(parent, OPEN_RESPONSE_ID_TABLE);
  std::vector<NOTEID> responses;
  ASSERT_EQ(NSFNoteGetResponses(p.get(), &responses), NOERROR);
  EXPECT_EQ(responses, (std::vector<NOTEID>{r1, r2}));
  UniqueNote plain = Open(parent);
  EXPECT_EQ(NSFNoteGetResponses(plain.get(), &responses), ERR_INVALID_ARGUMENT);

  UNID unid = NSFNoteGetUNID(p.get());
  UniqueNote by_unid;
  ASSERT_EQ(NSFNoteOpenByUNID(db_.get(), unid, 0, by_unid.out()), NOERROR);
  EXPECT_EQ(NSFNoteGetId(by_unid.get()), parent);

  // Two handles on one note: the second writer is told about the first one's change.
  EXPECT_EQ(NSFItemSetText(p.get(), "Form", "First"), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(p.get(), 0), NOERROR);
  EXPECT_EQ(NSFItemSetText(plain.get(), "Form", "Second"), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(plain.get(), 0), ERR_NOTE_CONFLICT);
  EXPECT_EQ(NSFNoteUpdate(plain.get(), UPDATE_FORCE), NOERROR);
  EXPECT_EQ(NSFItemGetTextString(Open(parent).get(), "Form"), "Second");

  ASSERT_EQ(NSFNoteDelete(db_.get(), r1, 0), NOERROR);
  UniqueNote gone;
  EXPECT_EQ(NSFNoteOpen(db_.get(), r1, 0, gone.out()), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(NSFNoteDelete(db_.get(), r1, 0), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(NSFItemSetText(by_unid.get(), "Form", "Late"), NOERROR);
  ASSERT_EQ(NSFNoteDelete(db_.get(), parent, 0), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(by_unid.get(), 0), ERR_NOTE_DELETED);
}

TEST_F(StorageTest, NotesOutliveTheirDatabaseHandleAndCopiesAreNewNotes) {
  UniqueNote n;
  ASSERT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(n.get(), "X", "1"), NOERROR);
  db_.reset();  // the note keeps the database open underneath
  ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  ASSERT_EQ(NSFDbOpen("test.nsf", db_.out()), NOERROR);
  UniqueNote copy;
  ASSERT_EQ(NSFNoteCopy(n.get(), NULLHANDLE, copy.out()), NOERROR);
  EXPECT_EQ(NSFNoteGetId(copy.get()), 0u);
  EXPECT_NE(NSFNoteGetUNID(copy.get()), NSFNoteGetUNID(n.get()));
  ASSERT_EQ(NSFNoteUpdate(copy.get(), 0), NOERROR);
  DWORD count = 0;
  ASSERT_EQ(NSFDbNoteCount(db_.get(), NOTE_CLASS_DOCUMENT, &count), NOERROR);
  EXPECT_EQ(count, 2u);
}

// An index maintainer that refuses notes carrying "Fail": the whole update must roll back.
class FailingObserver : public storage::NoteObserver {
 public:
  STATUS EnsureSchema(storage::Conn*) override { return NOERROR; }
  STATUS OnWrite(storage::Conn*, const NoteObject& note, bool) override {
    for (const Item& it : note.items) {
      if (it.name == "Fail") return ERR_DB_FULL;
    }
    return NOERROR;
  }
};

TEST_F(StorageTest, FailedUpdatesWriteNothingAndInjectedFaultsReportTheirStatus) {
  static FailingObserver observer;
  static bool registered = (storage::RegisterNoteObserver(&observer), true);
  (void)registered;
  NOTEID id = Store([](NOTEHANDLE n) { EXPECT_EQ(NSFItemSetText(n, "Keep", "v1"), NOERROR); });
  {
    UniqueNote n = Open(id);
    EXPECT_EQ(NSFItemSetText(n.get(), "Keep", "v2"), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "Fail", "yes"), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(n.get(), 0), ERR_DB_FULL);
  }
  EXPECT_EQ(NSFItemGetTextString(Open(id).get(), "Keep"), "v1");
  UniqueNote fresh;
  ASSERT_EQ(NSFNoteCreate(db_.get(), fresh.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(fresh.get(), "Fail", "yes"), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(fresh.get(), 0), ERR_DB_FULL);
  EXPECT_EQ(NSFNoteGetId(fresh.get()), 0u);  // still new, can be retried
  DWORD count = 0;
  EXPECT_EQ(NSFDbNoteCount(db_.get(), NOTE_CLASS_ALL, &count), NOERROR);
  EXPECT_EQ(count, 1u);

  InjectFault("NSFDbOpen", "test.nsf", ERR_DB_BUSY);
  DBHANDLE h = NULLHANDLE;
  EXPECT_EQ(NSFDbOpen("test.nsf", &h), ERR_DB_BUSY);
  InjectFault("NSFNoteUpdate", "test.nsf", ERR_DB_FULL);
  UniqueNote n = Open(id);
  EXPECT_EQ(NSFItemSetText(n.get(), "Keep", "v3"), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(n.get(), 0), ERR_DB_FULL);
  EXPECT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);

  // A commit that fails after the rows were written leaves the note as it was: written again, it
  // is stored (not refused as a conflict with its own rolled-back write), and a new note stays new.
  EXPECT_EQ(NSFItemSetText(n.get(), "Keep", "v4"), NOERROR);
  InjectFault("NSFNoteUpdateCommit", "test.nsf", ERR_DB_FULL);
  EXPECT_EQ(NSFNoteUpdate(n.get(), 0), ERR_DB_FULL);
  EXPECT_EQ(NSFItemGetTextString(Open(id).get(), "Keep"), "v3");
  EXPECT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  EXPECT_EQ(NSFItemGetTextString(Open(id).get(), "Keep"), "v4");
  UniqueNote other;
  ASSERT_EQ(NSFNoteCreate(db_.get(), other.out()), NOERROR);
  InjectFault("NSFNoteUpdateCommit", "test.nsf", ERR_DB_FULL);
  EXPECT_EQ(NSFNoteUpdate(other.get(), 0), ERR_DB_FULL);
  EXPECT_EQ(NSFNoteGetId(other.get()), 0u);
  EXPECT_EQ(NSFNoteUpdate(other.get(), 0), NOERROR);
  EXPECT_NE(NSFNoteGetId(other.get()), 0u);
}

TEST_F(StorageTest, ObjectsReadWriteResizeAndRangeErrors) {
  std::vector<BYTE> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
  DWORD id = 0;
  ASSERT_EQ(NSFDbAllocObject(db_.get(), static_cast<DWORD>(data.size()), 0, &id), NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_.get(), id, data, 0), NOERROR);
  std::vector<BYTE> back;
  ASSERT_EQ(NSFDbReadObject(db_.get(), id, 0, static_cast<DWORD>(data.size()), &back), NOERROR);
  EXPECT_EQ(back, data);
  ASSERT_EQ(NSFDbReadObject(db_.get(), id, 10, 5, &back), NOERROR);
  EXPECT_EQ(back, std::vector<BYTE>(data.begin() + 10, data.begin() + 15));

  EXPECT_EQ(NSFDbWriteObject(db_.get(), id, data, 1), ERR_OBJECT_RANGE);
  EXPECT_EQ(NSFDbReadObject(db_.get(), id, static_cast<DWORD>(data.size()) - 1, 2, &back),
            ERR_OBJECT_RANGE);

  ASSERT_EQ(NSFDbReallocObject(db_.get(), id, 16), NOERROR);
  DWORD size = 0;
  WORD flags = 1;
  ASSERT_EQ(NSFDbGetObjectSize(db_.get(), id, &size, &flags), NOERROR);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(flags, 0);
  ASSERT_EQ(NSFDbReallocObject(db_.get(), id, 20), NOERROR);
  ASSERT_EQ(NSFDbReadObject(db_.get(), id, 0, 20, &back), NOERROR);
  EXPECT_EQ(std::vector<BYTE>(back.begin(), back.begin() + 16),
            std::vector<BYTE>(data.begin(), data.begin() + 16));
  EXPECT_EQ(std::vector<BYTE>(back.begin() + 16, back.end()), std::vector<BYTE>(4, 0));

  // An object not written yet reads as zeros; a partial write keeps zeros around it; resizing it
  // before any write keeps it zero.
  DWORD fresh = 0;
  ASSERT_EQ(NSFDbAllocObject(db_.get(), 8, 0, &fresh), NOERROR);
  ASSERT_EQ(NSFDbReadObject(db_.get(), fresh, 0, 8, &back), NOERROR);
  EXPECT_EQ(back, std::vector<BYTE>(8, 0));
  ASSERT_EQ(NSFDbReallocObject(db_.get(), fresh, 6), NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_.get(), fresh, Bytes("ab"), 2), NOERROR);
  ASSERT_EQ(NSFDbReadObject(db_.get(), fresh, 0, 6, &back), NOERROR);
  EXPECT_EQ(back, (std::vector<BYTE>{0, 0, 'a', 'b', 0, 0}));
  EXPECT_EQ(NSFDbWriteObject(db_.get(), fresh, Bytes("abcdefg"), 0), ERR_OBJECT_RANGE);

  // Appended whole after what the text holds, as a reader assembling a message does.
  std::string text = "head:";
  ASSERT_EQ(NSFDbAppendObject(db_.get(), fresh, &text), NOERROR);
  ASSERT_EQ(NSFDbAppendObject(db_.get(), id, &text), NOERROR);
  EXPECT_EQ(text, std::string("head:\0\0ab\0\0", 11) +
                      std::string(reinterpret_cast<const char*>(data.data()), 16) +
                      std::string(4, '\0'));

  DWORD compressed = 0;
  ASSERT_EQ(NSFDbAllocObject(db_.get(), 4, OBJECT_COMPRESSED, &compressed), NOERROR);
  ASSERT_EQ(NSFDbGetObjectSize(db_.get(), compressed, &size, &flags), NOERROR);
  EXPECT_EQ(flags, OBJECT_COMPRESSED);

  EXPECT_EQ(NSFDbFreeObject(db_.get(), id), NOERROR);
  EXPECT_EQ(NSFDbFreeObject(db_.get(), id), ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(NSFDbReadObject(db_.get(), id, 0, 1, &back), ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(NSFDbAppendObject(db_.get(), id, &text), ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(text.size(), 31u) << "nothing appended on failure";
}

TEST_F(StorageTest, ProfilesAreFoundByNameAndUser) {
  std::vector<BYTE> value;
  WORD type = 0;
  EXPECT_EQ(NSFProfileGetField(db_.get(), "Settings", "", "ErrorRecipients", &type, &value),
            ERR_NOTE_NOT_FOUND);
  ASSERT_EQ(NSFProfileSetField(db_.get(), "Settings", "", "ErrorRecipients", TYPE_TEXT,
                               Bytes("admin@acme.com")),
            NOERROR);
  ASSERT_EQ(NSFProfileSetField(db_.get(), "settings", "CN=Jane/O=Acme", "ErrorRecipients",
                               TYPE_TEXT, Bytes("jane@acme.com")),
            NOERROR);
  ASSERT_EQ(NSFProfileGetField(db_.get(), "SETTINGS", "", "errorrecipients", &type, &value),
            NOERROR);
  EXPECT_EQ(type, TYPE_TEXT);
  EXPECT_EQ(std::string(value.begin() + 2, value.end()), "admin@acme.com");
  ASSERT_EQ(
      NSFProfileGetField(db_.get(), "Settings", "cn=jane/o=acme", "ErrorRecipients", &type, &value),
      NOERROR);
  EXPECT_EQ(std::string(value.begin() + 2, value.end()), "jane@acme.com");
  EXPECT_EQ(NSFProfileGetField(db_.get(), "Settings", "", "Other", &type, &value),
            ERR_ITEM_NOT_FOUND);

  // Two writers creating the same profile end up with one profile note.
  UniqueNote a, b;
  ASSERT_EQ(NSFProfileOpen(db_.get(), "Calendar", "u", true, a.out()), NOERROR);
  ASSERT_EQ(NSFProfileOpen(db_.get(), "Calendar", "u", true, b.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(a.get(), "Sig", "A"), NOERROR);
  EXPECT_EQ(NSFItemSetText(b.get(), "Sig", "B"), NOERROR);
  ASSERT_EQ(NSFProfileUpdate(a.get()), NOERROR);
  ASSERT_EQ(NSFProfileUpdate(b.get()), NOERROR);
  std::vector<NOTEID> ids;
  EXPECT_EQ(NSFDbGetNoteIds(db_.get(), NOTE_CLASS_PROFILE, &ids), NOERROR);
  EXPECT_EQ(ids.size(), 3u);
  ASSERT_EQ(NSFProfileGetField(db_.get(), "Calendar", "u", "Sig", &type, &value), NOERROR);
  EXPECT_EQ(std::string(value.begin() + 2, value.end()), "B");
  EXPECT_EQ(NSFProfileDelete(db_.get(), "Calendar", "u"), NOERROR);
  EXPECT_EQ(NSFProfileGetField(db_.get(), "Calendar", "u", "Sig", &type, &value),
            ERR_NOTE_NOT_FOUND);
}

// 8 threads, each storing notes and bumping a shared counter note, in this process and in a
// child process at the same time: every note is stored and every increment lands.
void Hammer(int tag, NOTEID counter_id, int per_thread) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([=] {
      UniqueDb db;
      ASSERT_EQ(NSFDbOpen("test.nsf", db.out()), NOERROR);
      for (int i = 0; i < per_thread; ++i) {
        UniqueNote n;
        ASSERT_EQ(NSFNoteCreate(db.get(), n.out()), NOERROR);
        EXPECT_EQ(
            NSFItemSetText(n.get(), "Tag",
                           std::to_string(tag) + "/" + std::to_string(t) + "/" + std::to_string(i)),
            NOERROR);
        ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
        for (;;) {  // read-modify-write, retried on conflict
          UniqueNote c;
          ASSERT_EQ(NSFNoteOpen(db.get(), counter_id, 0, c.out()), NOERROR);
          NUMBER v = 0;
          NSFItemGetNumber(c.get(), "Count", &v);
          EXPECT_EQ(NSFItemSetNumber(c.get(), "Count", v + 1), NOERROR);
          STATUS st = NSFNoteUpdate(c.get(), 0);
          if (st == NOERROR) break;
          ASSERT_EQ(st, ERR_NOTE_CONFLICT);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
}

TEST_F(StorageTest, ManyThreadsInTwoProcessesLoseNothing) {
  NOTEID counter = Store([](NOTEHANDLE n) { EXPECT_EQ(NSFItemSetNumber(n, "Count", 0), NOERROR); });
  db_.reset();
  constexpr int kPerThread = 25;
  pid_t child = fork();
  if (child == 0) {
    Hammer(2, counter, kPerThread);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  Hammer(1, counter, kPerThread);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  ASSERT_EQ(NSFDbOpen("test.nsf", db_.out()), NOERROR);
  DWORD count = 0;
  ASSERT_EQ(NSFDbNoteCount(db_.get(), NOTE_CLASS_DOCUMENT, &count), NOERROR);
  EXPECT_EQ(count, 1u + 2 * 8 * kPerThread);
  NUMBER v = 0;
  EXPECT_TRUE(NSFItemGetNumber(Open(counter).get(), "Count", &v));
  EXPECT_EQ(v, 2 * 8 * kPerThread);
}

// A child forked from a thread that has made notes makes notes of identities of its own: with
// the parent's generator it made the parent's next ones, and one of each pair failed to store.
TEST_F(StorageTest, AForkedChildMakesNotesOfItsOwnIdentities) {
  Store([](NOTEHANDLE) {});  // this thread's identities are under way
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    UniqueNote n;
    UNID made;
    if (NSFNoteCreate(db_.get(), n.out()) == NOERROR) made = NSFNoteGetUNID(n.get());
    _exit(::write(fds[1], &made, sizeof made) == static_cast<ssize_t>(sizeof made) ? 0 : 1);
  }
  ::close(fds[1]);
  UniqueNote n;
  ASSERT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
  UNID in_child;
  const ssize_t got = ::read(fds[0], &in_child, sizeof in_child);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof in_child));
  EXPECT_NE(in_child, UNID{});
  EXPECT_NE(in_child, NSFNoteGetUNID(n.get()));
}

// Files this process holds open that were deleted from under it.
std::vector<std::string> DeletedOpenFiles(const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.find(name) != std::string::npos &&
        target.find("(deleted)") != std::string::npos) {
      out.push_back(target);
    }
  }
  return out;
}

// Under a steady stream of writes, as mail passing through a mail box makes, the log is copied
// into the database and starts again rather than growing with every message; the copy reaches the
// file without a close; and deleting the database leaves no connection behind on the old file.
TEST_F(StorageTest, TheLogIsCopiedIntoTheFileAndStartsAgainUnderSteadyWrites) {
  const std::filesystem::path file = data_dir() / "test.nsf";
  const std::filesystem::path log = data_dir() / "test.nsf-wal";
  const std::string part(30000, 'm');  // three items of it: a 90 KB message
  auto fill = [&](NOTEHANDLE n) {
    for (const char* name : {"Body1", "Body2", "Body3"})
      EXPECT_EQ(NSFItemSetText(n, name, part), NOERROR);
  };
  constexpr uintmax_t kFrame = 4096 + 24;
  uintmax_t largest_log = 0;
  // About 25 log pages a message: three times the log at which commits checkpoint themselves.
  constexpr int kPassing = 3 * storage::kInlineCheckpointFrames / 25;
  for (int i = 0; i < kPassing; ++i) {
    NOTEID id = Store(fill);
    ASSERT_EQ(NSFNoteDelete(db_.get(), id, 0), NOERROR);
    largest_log = std::max(largest_log, std::filesystem::file_size(log));
  }
  EXPECT_LT(largest_log, (storage::kInlineCheckpointFrames + 100) * kFrame);

  // Notes that stay: the file grows once the log has been copied into it.
  const uintmax_t before = std::filesystem::file_size(file);
  // Twice kBackgroundCheckpointFrames pages of log, at most half of which may be left in it
  // (a message takes at least 22 pages).
  constexpr int kKept = 2 * storage::kBackgroundCheckpointFrames / 22;
  constexpr int kCopied = kKept - storage::kBackgroundCheckpointFrames / 22 - 5;
  for (int i = 0; i < kKept; ++i) Store(fill);
  const uintmax_t grown = before + kCopied * 3 * part.size();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::filesystem::file_size(file) < grown && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(std::filesystem::file_size(file), grown);

  db_.reset();
  ASSERT_EQ(NSFDbDelete("test.nsf"), NOERROR);
  EXPECT_EQ(DeletedOpenFiles("test.nsf"), std::vector<std::string>());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

std::vector<BYTE> Part(BYTE type, std::string_view boundary, std::string_view headers,
                       std::string_view body, DWORD extra_flags = 0) {
  MIME_PART h;
  h.PartType = type;
  h.Flags = extra_flags | (boundary.empty() ? 0u : DWORD{MIME_PART_HAS_BOUNDARY}) |
            (headers.empty() ? 0u : DWORD{MIME_PART_HAS_HEADERS});
  std::vector<BYTE> v;
  EXPECT_EQ(AppendMimePart(h, boundary, headers, body, false, &v), NOERROR);
  return v;
}

std::vector<std::string> BodyHeaders(NOTEHANDLE n) {
  std::vector<std::string> out;
  EXPECT_EQ(NSFItemScan(n,
                        [&](const ItemInfo& i) {
                          if (i.type == TYPE_MIME_PART) {
                            MimePartView v;
                            EXPECT_EQ(MimePartSplit(i.data(), &v), NOERROR);
                            out.push_back(std::string(v.boundary) + "|" + std::string(v.headers) +
                                          "|" + std::string(v.body));
                          }
                          return NOERROR;
                        }),
            NOERROR);
  return out;
}

TEST_F(StorageTest, SignedAndSealedMailIsRecognisedAndMultipartSignaturesCanBeRemoved) {
  struct Case {
    const char* root_headers;
    bool is_signed, is_sealed;
  } cases[] = {
      {"Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
       "boundary=\"S1\"\r\n\r\n",
       true, false},
      {"Content-Type: Multipart/Signed;\r\n\tprotocol=\"application/pgp-signature\"; "
       "boundary=S1\r\n\r\n",
       true, false},
      {"Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n\r\n",
       false, true},
      {"Content-Type: application/x-pkcs7-mime; name=smime.p7m\r\n\r\n", false, true},
      {"Content-Type: application/pkcs7-mime; smime-type=\"signed-data\"\r\n\r\n", true, false},
      {"Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
       "boundary=E\r\n\r\n",
       false, true},
      {"Content-Type: text/plain\r\nX-Note: multipart/signed\r\n\r\n", false, false},
  };
  for (const Case& c : cases) {
    UniqueNote n;
    ASSERT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
    EXPECT_EQ(NSFItemAppend(n.get(), 0, "Body", TYPE_MIME_PART,
                            Part(MIME_PART_PROLOG, "", c.root_headers, "")),
              NOERROR);
    bool s = false, e = false;
    EXPECT_EQ(NSFNoteIsSignedOrSealed(n.get(), &s, &e), c.is_signed || c.is_sealed)
        << c.root_headers;
    EXPECT_EQ(s, c.is_signed) << c.root_headers;
    EXPECT_EQ(e, c.is_sealed) << c.root_headers;
  }
  // The platform's own signature and seal items.
  UniqueNote own;
  ASSERT_EQ(NSFNoteCreate(db_.get(), own.out()), NOERROR);
  EXPECT_FALSE(NSFNoteIsSignedOrSealed(own.get(), nullptr, nullptr));
  EXPECT_EQ(NSFNoteUnsign(own.get()), ERR_NOTE_UNSIGNED);
  EXPECT_EQ(NSFItemAppend(own.get(), 0, "$Seal", TYPE_SEAL, Bytes("x")), NOERROR);
  bool s = true, e = false;
  EXPECT_TRUE(NSFNoteIsSignedOrSealed(own.get(), &s, &e));
  EXPECT_FALSE(s);
  EXPECT_TRUE(e);
  EXPECT_EQ(NSFItemAppend(own.get(), 0, "$Signature", TYPE_SIGNATURE, Bytes("x")), NOERROR);
  EXPECT_EQ(NSFNoteUnsign(own.get()), NOERROR);
  NSFNoteIsSignedOrSealed(own.get(), &s, &e);
  EXPECT_FALSE(s);

  // multipart/signed around multipart/alternative: the alternative becomes the message body.
  UniqueNote m;
  ASSERT_EQ(NSFNoteCreate(db_.get(), m.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(m.get(), "Subject", "signed"), NOERROR);
  EXPECT_EQ(NSFItemAppend(m.get(), 0, "Body", TYPE_MIME_PART,
                          Part(MIME_PART_PROLOG, "",
                               "MIME-Version: 1.0\r\nContent-Type: multipart/signed; "
                               "protocol=\"application/pkcs7-signature\"; "
                               "boundary=\"Sig=X\"\r\n\r\n",
                               "This is a signed message.\r\n")),
            NOERROR);
  EXPECT_EQ(NSFItemAppend(m.get(), 0, "Body", TYPE_MIME_PART,
                          Part(MIME_PART_PROLOG, "--Sig=X\r\n",
                               "Content-Type: multipart/alternative; boundary=\"A\"\r\n\r\n", "")),
            NOERROR);
  EXPECT_EQ(
      NSFItemAppend(m.get(), 0, "Body", TYPE_MIME_PART,
                    Part(MIME_PART_BODY, "--A\r\n", "Content-Type: text/plain\r\n\r\n", "hi\r\n")),
      NOERROR);
  EXPECT_EQ(NSFItemAppend(m.get(), 0, "Body", TYPE_MIME_PART,
                          Part(MIME_PART_BODY, "--A\r\n", "Content-Type: text/html\r\n\r\n",
                               "<p>hi</p>\r\n")),
            NOERROR);
  EXPECT_EQ(NSFItemAppend(m.get(), 0, "Body", TYPE_MIME_PART,
                          Part(MIME_PART_EPILOG, "--A--\r\n", "", "\r\n")),
            NOERROR);
  EXPECT_EQ(NSFItemAppend(m.get(), 0, "Body", TYPE_MIME_PART,
                          Part(MIME_PART_BODY, "--Sig=X\r\n",
                               "Content-Type: application/pkcs7-signature; name=smime.p7s\r\n\r\n",
                               "sig.p7s", MIME_PART_BODY_IN_DBOBJECT)),
            NOERROR);
  FILEOBJECT fo;
  fo.Header.RRV = 77;
  std::vector<BYTE> descriptor;
  ASSERT_EQ(AppendFileObject(fo, "sig.p7s", false, &descriptor), NOERROR);
  EXPECT_EQ(NSFItemAppendObject(m.get(), 0, "$FILE", descriptor), NOERROR);
  EXPECT_EQ(NSFItemAppend(m.get(), 0, "Body", TYPE_MIME_PART,
                          Part(MIME_PART_EPILOG, "--Sig=X--\r\n", "", "")),
            NOERROR);
  ASSERT_TRUE(NSFNoteIsSignedOrSealed(m.get(), &s, &e));
  ASSERT_EQ(NSFNoteUnsign(m.get()), NOERROR);
  EXPECT_FALSE(NSFNoteIsSignedOrSealed(m.get(), nullptr, nullptr));
  EXPECT_EQ(
      BodyHeaders(m.get()),
      (std::vector<std::string>{
          "|MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"A\"\r\n\r\n|",
          "--A\r\n|Content-Type: text/plain\r\n\r\n|hi\r\n",
          "--A\r\n|Content-Type: text/html\r\n\r\n|<p>hi</p>\r\n", "--A--\r\n||\r\n"}));
  EXPECT_FALSE(NSFItemIsPresent(m.get(), "$FILE"));
  EXPECT_TRUE(NSFItemIsPresent(m.get(), "Subject"));

  // Opaque signatures hold the content inside them: they are reported, not taken apart.
  UniqueNote opaque;
  ASSERT_EQ(NSFNoteCreate(db_.get(), opaque.out()), NOERROR);
  EXPECT_EQ(
      NSFItemAppend(
          opaque.get(), 0, "Body", TYPE_MIME_PART,
          Part(MIME_PART_BODY, "",
               "Content-Type: application/pkcs7-mime; smime-type=signed-data\r\n\r\n", "MIIB")),
      NOERROR);
  EXPECT_EQ(NSFNoteUnsign(opaque.get()), ERR_UNSUPPORTED);
}

TEST_F(StorageTest, AttachmentObjectsBelongToTheirNoteAndGoWithIt) {
  DWORD object = 0;
  ASSERT_EQ(NSFDbAllocObject(db_.get(), 3, 0, &object), NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_.get(), object, Bytes("abc"), 0), NOERROR);
  FILEOBJECT fo;
  fo.Header.RRV = object;
  fo.FileSize = 3;
  std::vector<BYTE> descriptor;
  ASSERT_EQ(AppendFileObject(fo, "a.txt", false, &descriptor), NOERROR);
  NOTEID id = Store(
      [&](NOTEHANDLE n) { EXPECT_EQ(NSFItemAppendObject(n, 0, "$FILE", descriptor), NOERROR); });
  DWORD size = 0;
  EXPECT_EQ(NSFDbGetObjectSize(db_.get(), object, &size, nullptr), NOERROR);
  ASSERT_EQ(NSFNoteDelete(db_.get(), id, 0), NOERROR);
  EXPECT_EQ(NSFDbGetObjectSize(db_.get(), object, &size, nullptr), ERR_OBJECT_NOT_FOUND);
}

// The owner's column and the stored length of an object's row, read by a connection of its own as
// another process would; {0, -1} when there is no such row.
struct ObjectRow {
  int64_t note = 0;
  int64_t length = -1;
};
ObjectRow RawObjectRow(const std::filesystem::path& file, DWORD id) {
  ObjectRow row;
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(
      sqlite3_prepare_v2(raw, "SELECT note, length(data) FROM objects WHERE id=?", -1, &s, nullptr),
      SQLITE_OK);
  sqlite3_bind_int64(s, 1, id);
  if (sqlite3_step(s) == SQLITE_ROW) row = {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1)};
  sqlite3_finalize(s);
  sqlite3_close(raw);
  return row;
}

std::vector<BYTE> FileItem(DWORD object, DWORD size, const std::string& name) {
  FILEOBJECT fo;
  fo.Header.RRV = object;
  fo.FileSize = size;
  std::vector<BYTE> descriptor;
  EXPECT_EQ(AppendFileObject(fo, name, false, &descriptor), NOERROR);
  return descriptor;
}

std::string ReadAll(DBHANDLE db, DWORD id) {
  DWORD size = 0;
  EXPECT_EQ(NSFDbGetObjectSize(db, id, &size, nullptr), NOERROR);
  std::vector<BYTE> out;
  EXPECT_EQ(NSFDbReadObject(db, id, 0, size, &out), NOERROR);
  return std::string(out.begin(), out.end());
}

// Until its note is stored, a new object's row holds no bytes: they are read, written and resized
// in memory, and the note's write stores them with the owner.
TEST_F(StorageTest, AnObjectsBytesWaitForItsNoteAndAreStoredWithIt) {
  const int64_t mark = -static_cast<int64_t>(::getpid());
  DWORD id = 0;
  ASSERT_EQ(NSFDbAllocObject(db_.get(), 10, 0, &id), NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_.get(), id, Bytes("abc"), 2), NOERROR);
  EXPECT_EQ(ReadAll(db_.get(), id), std::string("\0\0abc\0\0\0\0\0", 10));
  std::vector<BYTE> tail;
  ASSERT_EQ(NSFDbReadObject(db_.get(), id, 6, 4, &tail), NOERROR);  // past the bytes written
  EXPECT_EQ(tail, std::vector<BYTE>(4, 0));
  ASSERT_EQ(NSFDbReallocObject(db_.get(), id, 4), NOERROR);              // cuts "c" off
  ASSERT_EQ(NSFDbReallocObject(db_.get(), id, 8), NOERROR);              // and grows with zeros
  ASSERT_EQ(NSFDbWriteObject(db_.get(), id, Bytes("ZZZ"), 3), NOERROR);  // over the end so far
  ASSERT_EQ(NSFDbWriteObject(db_.get(), id, Bytes("xyz"), 5), NOERROR);
  const std::string want("\0\0aZZxyz", 8);
  std::vector<BYTE> part;
  ASSERT_EQ(NSFDbReadObject(db_.get(), id, 4, 3, &part), NOERROR);
  EXPECT_EQ(std::string(part.begin(), part.end()), "Zxy");
  {
    UniqueDb other;  // another handle of the file in this process sees them too
    ASSERT_EQ(NSFDbOpen("test.nsf", other.out()), NOERROR);
    EXPECT_EQ(ReadAll(other.get(), id), want);
  }
  ObjectRow row = RawObjectRow(data_dir() / "test.nsf", id);
  EXPECT_EQ(row.note, mark);
  EXPECT_EQ(row.length, 0);
  EXPECT_EQ(storage::PendingObjectBytes(), 8u);

  const std::vector<BYTE> descriptor = FileItem(id, 8, "a.bin");
  NOTEID note = Store(
      [&](NOTEHANDLE n) { EXPECT_EQ(NSFItemAppendObject(n, 0, "$FILE", descriptor), NOERROR); });
  row = RawObjectRow(data_dir() / "test.nsf", id);
  EXPECT_EQ(row.note, static_cast<int64_t>(note));
  EXPECT_EQ(row.length, 8);
  EXPECT_EQ(storage::PendingObjectBytes(), 0u);
  EXPECT_EQ(ReadAll(db_.get(), id), want);
  // From here the row is the object.
  ASSERT_EQ(NSFDbWriteObject(db_.get(), id, Bytes("Q"), 0), NOERROR);
  EXPECT_EQ(ReadAll(db_.get(), id), std::string("Q\0aZZxyz", 8));

  // Freed before any note took it: nothing is left, in the file or in memory.
  DWORD freed = 0;
  ASSERT_EQ(NSFDbAllocObject(db_.get(), 3, 0, &freed), NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_.get(), freed, Bytes("abc"), 0), NOERROR);
  ASSERT_EQ(NSFDbFreeObject(db_.get(), freed), NOERROR);
  EXPECT_EQ(RawObjectRow(data_dir() / "test.nsf", freed).length, -1);
  EXPECT_EQ(storage::PendingObjectBytes(), 0u);
  std::vector<BYTE> out;
  EXPECT_EQ(NSFDbReadObject(db_.get(), freed, 0, 1, &out), ERR_OBJECT_NOT_FOUND);
}

// A note write that fails or is undone leaves its objects pending, with their bytes: the note
// written again stores them.
TEST_F(StorageTest, ANoteWriteThatFailsOrIsRolledBackLeavesItsObjectsPending) {
  const int64_t mark = -static_cast<int64_t>(::getpid());
  struct Case {
    const char* name;
    std::function<void(NOTEHANDLE)> fail;
  };
  const Case cases[] = {
      {"failed commit",
       [&](NOTEHANDLE n) {
         InjectFault("NSFNoteUpdateCommit", "test.nsf", ERR_DB_FULL);
         EXPECT_EQ(NSFNoteUpdate(n, 0), ERR_DB_FULL);
       }},
      {"rolled-back batch",
       [&](NOTEHANDLE n) {
         ASSERT_EQ(NSFDbTransactionBegin(db_.get()), NOERROR);
         EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
         EXPECT_EQ(NSFDbTransactionRollback(db_.get()), NOERROR);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD id = 0;
    ASSERT_EQ(NSFDbAllocObject(db_.get(), 7, 0, &id), NOERROR);
    ASSERT_EQ(NSFDbWriteObject(db_.get(), id, Bytes("payload"), 0), NOERROR);
    const std::vector<BYTE> descriptor = FileItem(id, 7, "p.bin");
    {
      UniqueNote n;
      ASSERT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
      ASSERT_EQ(NSFItemAppendObject(n.get(), 0, "$FILE", descriptor), NOERROR);
      c.fail(n.get());
    }
    ObjectRow row = RawObjectRow(data_dir() / "test.nsf", id);
    EXPECT_EQ(row.note, mark);
    EXPECT_EQ(row.length, 0);
    EXPECT_EQ(ReadAll(db_.get(), id), "payload");

    // Stored in a batch that commits this time.
    ASSERT_EQ(NSFDbTransactionBegin(db_.get()), NOERROR);
    NOTEID note = Store(
        [&](NOTEHANDLE n) { EXPECT_EQ(NSFItemAppendObject(n, 0, "$FILE", descriptor), NOERROR); });
    ASSERT_EQ(NSFDbTransactionCommit(db_.get()), NOERROR);
    row = RawObjectRow(data_dir() / "test.nsf", id);
    EXPECT_EQ(row.note, static_cast<int64_t>(note));
    EXPECT_EQ(row.length, 7);
    EXPECT_EQ(ReadAll(db_.get(), id), "payload");
    EXPECT_EQ(storage::PendingObjectBytes(), 0u);
  }
}

// Memory for pending bytes is bounded: an object over the limit for one, or one that would take
// the total over its limit, has its bytes written to its row at once, as does one grown past it.
TEST_F(StorageTest, ObjectsOverTheMemoryLimitsAreWrittenToTheirRowsAtOnce) {
  storage::SetPendingObjectLimits(16, 24);
  const std::filesystem::path file = data_dir() / "test.nsf";
  DWORD big = 0, kept = 0, over_total = 0;
  ASSERT_EQ(NSFDbAllocObject(db_.get(), 20, 0, &big), NOERROR);
  ASSERT_EQ(NSFDbAllocObject(db_.get(), 16, 0, &kept), NOERROR);
  ASSERT_EQ(NSFDbAllocObject(db_.get(), 16, 0, &over_total), NOERROR);
  const std::string twenty(20, 'b'), sixteen(16, 'k'), other(16, 'o');
  ASSERT_EQ(NSFDbWriteObject(db_.get(), big, Bytes(twenty), 0), NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_.get(), kept, Bytes(sixteen), 0), NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_.get(), over_total, Bytes(other), 0), NOERROR);
  EXPECT_EQ(RawObjectRow(file, big).length, 20);
  EXPECT_EQ(RawObjectRow(file, kept).length, 0);
  EXPECT_EQ(RawObjectRow(file, over_total).length, 16);
  EXPECT_EQ(storage::PendingObjectBytes(), 16u);

  ASSERT_EQ(NSFDbReallocObject(db_.get(), kept, 18), NOERROR);  // past the limit for one
  EXPECT_EQ(RawObjectRow(file, kept).length, 18);
  EXPECT_EQ(storage::PendingObjectBytes(), 0u);
  const std::string grown = sixteen + std::string(2, '\0');
  EXPECT_EQ(ReadAll(db_.get(), kept), grown);

  const std::vector<BYTE> items[] = {FileItem(big, 20, "b"), FileItem(kept, 18, "k"),
                                     FileItem(over_total, 16, "o")};
  NOTEID note = Store([&](NOTEHANDLE n) {
    for (const auto& d : items) EXPECT_EQ(NSFItemAppendObject(n, 0, "$FILE", d), NOERROR);
  });
  for (DWORD id : {big, kept, over_total}) {
    EXPECT_EQ(RawObjectRow(file, id).note, static_cast<int64_t>(note));
  }
  EXPECT_EQ(ReadAll(db_.get(), big), twenty);
  EXPECT_EQ(ReadAll(db_.get(), kept), grown);
  EXPECT_EQ(ReadAll(db_.get(), over_total), other);

  // Written in pieces, as a spliced body is: its row holds them all, in their places.
  DWORD pieces = 0;
  ASSERT_EQ(NSFDbAllocObject(db_.get(), 20, 0, &pieces), NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_.get(), pieces, Bytes("first-"), 0), NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_.get(), pieces, Bytes("second-"), 6), NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_.get(), pieces, Bytes("third"), 13), NOERROR);
  EXPECT_EQ(RawObjectRow(file, pieces).length, 20);
  EXPECT_EQ(ReadAll(db_.get(), pieces), std::string("first-second-third\0\0", 20));
}

// The limits are settings in notes.ini, in MB, and a change applies to the next object: 0 keeps no
// object in memory; a value that is not a whole number of MB up to 4096 leaves the default.
TEST_F(StorageTest, TheMemoryLimitsForObjectsAreSettingsInMegabytes) {
  const std::filesystem::path file = data_dir() / "test.nsf";
  constexpr DWORD kMb = 1 << 20;
  // Whether a new object of `size` bytes, written whole, is kept in memory (its row stays empty);
  // `keep` leaves it allocated.
  auto kept_in_memory = [&](DWORD size, DWORD* keep = nullptr) {
    DWORD id = 0;
    EXPECT_EQ(NSFDbAllocObject(db_.get(), size, 0, &id), NOERROR);
    EXPECT_EQ(NSFDbWriteObject(db_.get(), id, Bytes(std::string(size, 'x')), 0), NOERROR);
    const bool kept = RawObjectRow(file, id).length == 0;
    if (keep != nullptr) {
      *keep = id;
    } else {
      EXPECT_EQ(NSFDbFreeObject(db_.get(), id), NOERROR);
    }
    return kept;
  };
  EXPECT_TRUE(kept_in_memory(2 * kMb));  // the defaults: 64 MB for one, 256 MB in all
  ASSERT_EQ(OSSetEnvironmentVariable("ZozaObjectMemory", "1"), NOERROR);
  EXPECT_TRUE(kept_in_memory(kMb));
  EXPECT_FALSE(kept_in_memory(kMb + 1));
  ASSERT_EQ(OSSetEnvironmentVariable("ZozaObjectMemory", "0"), NOERROR);
  EXPECT_FALSE(kept_in_memory(1));

  ASSERT_EQ(OSSetEnvironmentVariable("ZozaObjectMemory", " 8 "), NOERROR);
  ASSERT_EQ(OSSetEnvironmentVariable("ZozaObjectMemoryTotal", "3"), NOERROR);
  DWORD first = 0, second = 0;
  EXPECT_TRUE(kept_in_memory(2 * kMb, &first));
  EXPECT_FALSE(kept_in_memory(2 * kMb, &second));  // 4 MB in all would pass the total
  EXPECT_EQ(storage::PendingObjectBytes(), size_t{2 * kMb});
  ASSERT_EQ(NSFDbFreeObject(db_.get(), first), NOERROR);
  ASSERT_EQ(NSFDbFreeObject(db_.get(), second), NOERROR);
  ASSERT_EQ(OSRemoveEnvironmentVariable("ZozaObjectMemoryTotal"), NOERROR);

  for (const char* unusable : {"-1", "1.5", "2MB", "4097", "99999", ""}) {
    SCOPED_TRACE(unusable);
    ASSERT_EQ(OSSetEnvironmentVariable("ZozaObjectMemory", unusable), NOERROR);
    EXPECT_TRUE(kept_in_memory(2 * kMb));  // the default for one, 64 MB
  }
  EXPECT_EQ(storage::PendingObjectBytes(), 0u);
}

// Writes to an object from another handle while the note that takes it is stored in a batch:
// one that lands between the note's write of the bytes and the batch's commit must reach the row
// too. (A note written alone holds the file's connection until its commit; a batch has a
// connection of its own, so other handles go on meanwhile.) The object ends with every write, in
// the file and for a handle opened later.
TEST_F(StorageTest, WritesThatLandWhileTheNotesBatchIsOpenAreKept) {
  const std::string want = "before-the-note|inside-its-batch|after-the-commit";
  const DWORD size = static_cast<DWORD>(want.size());
  DWORD id = 0;
  ASSERT_EQ(NSFDbAllocObject(db_.get(), size, 0, &id), NOERROR);
  UniqueDb other;
  ASSERT_EQ(NSFDbOpen("test.nsf", other.out()), NOERROR);
  auto write = [&](DBHANDLE db, DWORD at, DWORD n) {
    return NSFDbWriteObject(db, id, Bytes(std::string_view(want).substr(at, n)), at);
  };
  ASSERT_EQ(write(db_.get(), 0, 16), NOERROR);
  ASSERT_EQ(NSFDbTransactionBegin(db_.get()), NOERROR);
  const std::vector<BYTE> descriptor = FileItem(id, size, "batch.bin");
  const NOTEID note = Store(
      [&](NOTEHANDLE n) { EXPECT_EQ(NSFItemAppendObject(n, 0, "$FILE", descriptor), NOERROR); });
  ASSERT_EQ(write(other.get(), 16, 17), NOERROR);
  EXPECT_EQ(ReadAll(other.get(), id), want.substr(0, 33) + std::string(size - 33, '\0'));
  ASSERT_EQ(NSFDbTransactionCommit(db_.get()), NOERROR);
  ASSERT_EQ(write(other.get(), 33, size - 33), NOERROR);
  EXPECT_EQ(ReadAll(db_.get(), id), want);
  UniqueDb later;
  ASSERT_EQ(NSFDbOpen("test.nsf", later.out()), NOERROR);
  EXPECT_EQ(ReadAll(later.get(), id), want);
  const ObjectRow row = RawObjectRow(data_dir() / "test.nsf", id);
  EXPECT_EQ(row.note, static_cast<int64_t>(note));
  EXPECT_EQ(row.length, static_cast<int64_t>(size));
  EXPECT_EQ(storage::PendingObjectBytes(), 0u);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A writer allocates and writes an object before it stores the note that owns it; a writer killed
// in between (kill -9 during a deposit) must not leave the object behind for good, and a writer
// that is still at work must not lose it.
TEST_F(StorageTest, ObjectsOfAKilledWriterAreReclaimedWhenTheDatabaseOpens) {
  storage::SetReclaimInterval(std::chrono::milliseconds(0));  // every open reclaims
  const std::string body(1 << 20, 'b');
  DWORD mine = 0;
  ASSERT_EQ(NSFDbAllocObject(db_.get(), 3, 0, &mine), NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_.get(), mine, Bytes("abc"), 0), NOERROR);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    UniqueDb db;
    DWORD ids[2] = {0, 0};
    bool ok = NSFDbOpen("test.nsf", db.out()) == NOERROR;
    for (DWORD& id : ids) {
      ok = ok && NSFDbAllocObject(db.get(), static_cast<DWORD>(body.size()), 0, &id) == NOERROR &&
           NSFDbWriteObject(db.get(), id, Bytes(body), 0) == NOERROR;
    }
    if (!ok) ids[0] = ids[1] = 0;
    (void)!::write(ready[1], ids, sizeof ids);  // the parent fails the test on a short read
    for (;;) ::pause();                         // killed before it stores the note
  }
  ASSERT_GT(child, 0);
  ::close(ready[1]);
  DWORD theirs[2] = {0, 0};
  ssize_t got = ::read(ready[0], theirs, sizeof theirs);
  ::close(ready[0]);
  auto exists = [&](DWORD id) {
    UniqueDb db;
    EXPECT_EQ(NSFDbOpen("test.nsf", db.out()), NOERROR);
    DWORD size = 0;
    return NSFDbGetObjectSize(db.get(), id, &size, nullptr) == NOERROR;
  };
  bool alive_kept = got == sizeof theirs && theirs[0] != 0 && exists(theirs[0]);
  // The writer's bytes wait in its memory for a note: killed, it leaves rows without them.
  const int64_t theirs_length = got == sizeof theirs && theirs[0] != 0
                                    ? RawObjectRow(data_dir() / "test.nsf", theirs[0]).length
                                    : -1;
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof theirs));
  ASSERT_NE(theirs[0], 0u) << "the child could not write its objects";
  EXPECT_TRUE(alive_kept) << "an object of a writer at work was taken away";
  EXPECT_EQ(theirs_length, 0);

  // Objects from before writers were recorded (no writer known) are reclaimed too.
  DWORD legacy = 0;
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir() / "test.nsf").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "INSERT INTO objects(note, size, data) VALUES(0, 1, x'01')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    legacy = static_cast<DWORD>(sqlite3_last_insert_rowid(raw));
    sqlite3_close(raw);
  }
  EXPECT_FALSE(exists(theirs[0]));
  EXPECT_FALSE(exists(theirs[1]));
  EXPECT_FALSE(exists(legacy));
  // This process's own object is still on its way into a note: it stays, and the note keeps it.
  ASSERT_TRUE(exists(mine));
  FILEOBJECT fo;
  fo.Header.RRV = mine;
  fo.FileSize = 3;
  std::vector<BYTE> descriptor;
  ASSERT_EQ(AppendFileObject(fo, "a.txt", false, &descriptor), NOERROR);
  Store([&](NOTEHANDLE n) { EXPECT_EQ(NSFItemAppendObject(n, 0, "$FILE", descriptor), NOERROR); });
  db_.reset();
  PlatformTerm();  // this process's pending objects are no one's now; stored ones still belong
  ASSERT_EQ(PlatformInit(data_dir()), NOERROR);
  EXPECT_TRUE(exists(mine));
}

// A long-running process opens a mail box for every message; its connection reclaims at its first
// open and then once per interval, and a new process at its own first open.
TEST_F(StorageTest, AbandonedObjectsAreReclaimedOncePerIntervalAndByEachNewProcess) {
  // An object no writer is known for: abandoned as soon as it is there.
  auto abandon_one = [&] {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open((data_dir() / "test.nsf").c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "INSERT INTO objects(note, size, data) VALUES(0, 1, x'01')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto id = static_cast<DWORD>(sqlite3_last_insert_rowid(raw));
    sqlite3_close(raw);
    return id;
  };
  auto exists = [&](DWORD id) {
    UniqueDb db;
    EXPECT_EQ(NSFDbOpen("test.nsf", db.out()), NOERROR);
    DWORD size = 0;
    return NSFDbGetObjectSize(db.get(), id, &size, nullptr) == NOERROR;
  };
  // The fixture's open was this connection's first and reclaimed; the next is within the hour.
  storage::SetReclaimInterval(std::chrono::hours(1));
  const DWORD first = abandon_one();
  EXPECT_TRUE(exists(first));

  pid_t child = ::fork();
  if (child == 0) {
    // The child's connections are its own: its first open reclaims.
    UniqueDb db;
    DWORD size = 0;
    bool ok = NSFDbOpen("test.nsf", db.out()) == NOERROR &&
              NSFDbGetObjectSize(db.get(), first, &size, nullptr) == ERR_OBJECT_NOT_FOUND;
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a new process kept the object";

  // Once the interval has passed since the last reclaim, the next open reclaims again.
  const DWORD second = abandon_one();
  storage::SetReclaimInterval(std::chrono::milliseconds(0));
  EXPECT_FALSE(exists(second));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Notes large enough to be searched through their name index (a message with thousands of X-
// fields) behave as a plain list searched from the front would: the same items found by name, in
// the same order, through every kind of change. A reference list checks a long random run.
TEST_F(StorageTest, ItemsOfLargeNotesAreFoundByNameAsInAPlainList) {
  struct Ref {
    std::string name;
    std::string value;
  };
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
  };
  std::vector<Ref> ref;
  UniqueNote n;
  ASSERT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
  std::mt19937 rng(20261212);
  auto name_of = [&](unsigned k) {
    std::string s = "X_Field_" + std::to_string(k % 150);
    if (k & 1) s[0] = 'x';  // the same names in another case
    return s;
  };
  auto check = [&](const std::string& name, int step) {
    std::vector<std::string> want, got;
    for (const Ref& r : ref) {
      if (same(r.name, name)) want.push_back(r.value);
    }
    ITEMREF at;
    std::span<const BYTE> value;
    for (STATUS st = NSFItemInfo(n.get(), name, &at, nullptr, &value); st == NOERROR;
         st = NSFItemInfoNext(n.get(), at, name, &at, nullptr, &value)) {
      got.emplace_back(AsText(value.subspan(2)));
    }
    ASSERT_EQ(got, want) << name << " after step " << step;
  };
  for (int step = 0; step < 4000; ++step) {
    const unsigned k = rng();
    const std::string name = name_of(k >> 8);
    const std::string value = std::to_string(step);
    switch (k % 8) {
      case 0:
      case 1:
      case 2:  // another item of the name at the end
        ASSERT_EQ(NSFItemAppend(n.get(), 0, name, TYPE_TEXT, AsBytes(value)), NOERROR);
        ref.push_back({name, value});
        break;
      case 3:
      case 4: {  // one item of the name in the first one's place
        ASSERT_EQ(NSFItemSetText(n.get(), name, value), NOERROR);
        auto first =
            std::find_if(ref.begin(), ref.end(), [&](const Ref& r) { return same(r.name, name); });
        if (first == ref.end()) {
          ref.push_back({name, value});
        } else {
          first->value = value;
          const Ref* keep = &*first;
          std::erase_if(ref, [&](const Ref& r) { return &r != keep && same(r.name, name); });
        }
        break;
      }
      case 5: {  // every item of the name
        bool had =
            std::any_of(ref.begin(), ref.end(), [&](const Ref& r) { return same(r.name, name); });
        EXPECT_EQ(NSFItemDelete(n.get(), name), had ? NOERROR : ERR_ITEM_NOT_FOUND);
        std::erase_if(ref, [&](const Ref& r) { return same(r.name, name); });
        break;
      }
      case 6: {  // the second item of the name, by reference
        ITEMREF at;
        if (NSFItemInfo(n.get(), name, &at, nullptr, nullptr) != NOERROR) break;
        if (NSFItemInfoNext(n.get(), at, name, &at, nullptr, nullptr) != NOERROR) break;
        ASSERT_EQ(NSFItemDeleteByRef(n.get(), at), NOERROR);
        auto first =
            std::find_if(ref.begin(), ref.end(), [&](const Ref& r) { return same(r.name, name); });
        auto second =
            std::find_if(first + 1, ref.end(), [&](const Ref& r) { return same(r.name, name); });
        ref.erase(second);
        break;
      }
      case 7:
        check(name, step);
        break;
    }
  }
  ASSERT_GT(ref.size(), 2 * storage::ItemList::kIndexFrom);  // searched through the index
  for (unsigned k = 0; k < 150; ++k) check(name_of(k), -1);
  // The whole order, and the same again after the note is stored and read back.
  auto scan = [&](NOTEHANDLE h) {
    std::vector<std::string> out;
    EXPECT_EQ(
        NSFItemScan(h,
                    [&](const ItemInfo& i) {
                      out.push_back(std::string(i.name) + "=" + std::string(AsText(i.data())));
                      return NOERROR;
                    }),
        NOERROR);
    return out;
  };
  std::vector<std::string> want;
  for (const Ref& r : ref) want.push_back(r.name + "=" + r.value);
  EXPECT_EQ(scan(n.get()), want);
  ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  UniqueNote back = Open(NSFNoteGetId(n.get()));
  EXPECT_EQ(scan(back.get()), want);
  n.reset();
  for (unsigned k = 0; k < 150; ++k) {
    std::string name = name_of(k);
    auto first =
        std::find_if(ref.begin(), ref.end(), [&](const Ref& r) { return same(r.name, name); });
    EXPECT_EQ(NSFItemGetTextString(back.get(), name),
              first == ref.end() ? std::nullopt : std::optional<std::string>(first->value));
  }
}

// Several threads storing, reading back and removing mail at once, as a busy mail box sees it:
// some reader always still needs the newest pages, yet the log is copied into the file and starts
// again instead of growing until every commit has to sync the disk.
TEST_F(StorageTest, TheLogStartsAgainWhileThreadsKeepReadingAndWriting) {
  const std::filesystem::path log = data_dir() / "test.nsf-wal";
  const std::string part(30000, 'm');
  constexpr uintmax_t kFrame = 4096 + 24;
  std::atomic<uintmax_t> largest_log{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      UniqueDb db;
      ASSERT_EQ(NSFDbOpen("test.nsf", db.out()), NOERROR);
      for (int i = 0; i < 300; ++i) {  // about 30 log pages each, 36,000 in all
        UniqueNote n;
        ASSERT_EQ(NSFNoteCreate(db.get(), n.out()), NOERROR);
        for (const char* name : {"Body1", "Body2", "Body3"})
          EXPECT_EQ(NSFItemSetText(n.get(), name, part), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
        UniqueNote back;
        ASSERT_EQ(NSFNoteOpen(db.get(), NSFNoteGetId(n.get()), 0, back.out()), NOERROR);
        ASSERT_EQ(NSFNoteDelete(db.get(), NSFNoteGetId(n.get()), 0), NOERROR);
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(log, ec);
        uintmax_t seen = largest_log.load();
        while (!ec && size > seen && !largest_log.compare_exchange_weak(seen, size)) {
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Left to grow, it would pass the size at which every commit checkpoints itself; there the
  // committing threads start it again.
  EXPECT_LT(largest_log.load(), (storage::kInlineCheckpointFrames + 500) * kFrame);
}

// A transaction larger than the page cache writes pages to the log before its commit. A process
// that ends right after such a commit, without closing anything, leaves all of it in the log: a
// reader that must rebuild its index of the log from the frames' checksums (the log's shared
// index is gone, as after a reboot) finds the commit whole.
TEST_F(StorageTest, CommitsAreWholeInTheLogWhenTheProcessEndsAtOnce) {
  std::vector<BYTE> data(20 << 20);  // beyond the 8 MB page cache of one write
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13 + (i >> 12));
  db_.reset();
  NSFDbSetSyncOnClose(false);  // nothing of the log is copied into the file on the way out
  pid_t child = fork();
  if (child == 0) {
    UniqueDb db;
    UniqueNote n;
    bool ok = NSFDbOpen("test.nsf", db.out()) == NOERROR &&
              NSFNoteCreate(db.get(), n.out()) == NOERROR &&
              NSFItemAppend(n.get(), 0, "Big", TYPE_COMPOSITE, data) == NOERROR &&
              NSFNoteUpdate(n.get(), 0) == NOERROR;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  PlatformTerm();
  std::error_code ec;
  std::filesystem::remove(data_dir() / "test.nsf-shm", ec);
  ASSERT_EQ(PlatformInit(data_dir()), NOERROR);

  ASSERT_EQ(NSFDbOpen("test.nsf", db_.out()), NOERROR);
  std::vector<NOTEID> ids;
  ASSERT_EQ(NSFDbGetNoteIds(db_.get(), NOTE_CLASS_DOCUMENT, &ids), NOERROR);
  ASSERT_EQ(ids.size(), 1u);
  UniqueNote stored = Open(ids[0]);
  std::span<const BYTE> value;
  ASSERT_EQ(NSFItemInfo(stored.get(), "Big", nullptr, nullptr, &value), NOERROR);
  ASSERT_EQ(value.size(), data.size() + 2);
  const std::vector<BYTE> back(value.begin() + 2, value.end());
  EXPECT_TRUE(back == data);
}

// A transaction larger than its page cache writes pages to the log before it ends. When it rolls
// back, those frames belong to no commit: nothing of them may reach the log later, over frames
// another connection has committed at the same place since.
TEST_F(StorageTest, FramesOfARolledBackTransactionNeverReachTheLogLater) {
  auto [a, b] = TwoConnections("spill.nsf", "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  ASSERT_EQ(a->Exec("PRAGMA cache_size=20"), NOERROR);  // pages; the blobs below spill
  // An empty log: the rollback then reads nothing back from it.
  ASSERT_EQ(a->Exec("PRAGMA wal_checkpoint(TRUNCATE)"), NOERROR);

  ASSERT_EQ(a->BeginWrite(), NOERROR);
  ASSERT_EQ(a->Exec("INSERT INTO t VALUES (1, zeroblob(2000000))"), NOERROR);
  ASSERT_EQ(a->EndWrite("ROLLBACK"), NOERROR);

  ASSERT_EQ(b->BeginWrite(), NOERROR);
  ASSERT_EQ(b->Exec("INSERT INTO t VALUES (2, randomblob(1500000))"), NOERROR);
  ASSERT_EQ(b->Exec("INSERT INTO t VALUES (3, 'kept')"), NOERROR);
  ASSERT_EQ(b->EndWrite("COMMIT"), NOERROR);

  for (storage::Conn* c : {a.get(), b.get()}) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(c->db(), "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    ASSERT_EQ(sqlite3_prepare_v2(c->db(), "SELECT group_concat(id), sum(length(v)) FROM t", -1, &s,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "2,3");
    EXPECT_EQ(sqlite3_column_int64(s, 1), 1500004);
    sqlite3_finalize(s);
  }
}

// A writer waits for another connection's turn up to its busy timeout and no longer, and one that
// went to sleep waiting (the turn was held longer than waiters yield) is woken when it ends.
TEST_F(StorageTest, AWriterWaitsForTheTurnUpToItsTimeoutAndIsWokenWhenItEnds) {
  auto [a, b] = TwoConnections("turn.nsf", "CREATE TABLE t(id INTEGER PRIMARY KEY)");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  using Clock = std::chrono::steady_clock;

  ASSERT_EQ(a->BeginWrite(), NOERROR);
  for (int timeout_ms : {0, 1, 60}) {  // below and above the time waiters yield
    SCOPED_TRACE(timeout_ms);
    b->SetBusyTimeout(timeout_ms);
    const auto start = Clock::now();
    EXPECT_EQ(b->BeginWrite(), ERR_DB_BUSY);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(timeout_ms));
    EXPECT_LT(waited, std::chrono::milliseconds(timeout_ms + 2000));
  }

  b->SetBusyTimeout(10000);
  STATUS b_st = ERR_INTERNAL;
  Clock::duration b_waited{};
  std::thread writer([&] {
    const auto start = Clock::now();
    b_st = b->BeginWrite();
    b_waited = Clock::now() - start;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(a->EndWrite("COMMIT"), NOERROR);
  writer.join();
  EXPECT_EQ(b_st, NOERROR);
  EXPECT_LT(b_waited, std::chrono::seconds(5)) << "the sleeping writer was not woken";
  EXPECT_EQ(b->EndWrite("COMMIT"), NOERROR);
}

}  // namespace
}  // namespace platform
