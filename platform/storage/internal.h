// Storage internals shared by the storage files and by the platform components that keep their
// own tables in a database file (views, the directory). Not for use outside platform/.
//
// DbObject is one open database handle: the path it was opened under and the SQLite connection
// it uses, which is the one this process shares among all its handles of the file, or a private
// one while the handle holds a transaction open across calls (NSFDbTransactionBegin). It is
// reference-counted: the handle holds one reference and every open note another, so that a note
// outlives NSFDbClose of its handle. Calls on one DbObject are serialised by its lock, which also
// takes the shared connection's mutex while the handle uses that connection. NoteObject is one
// note in memory, used by one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/ods/ods.h"
#include "platform/storage/item_list.h"
#include "platform/storage/nsf.h"
#include "platform/storage/sqlite_util.h"

namespace platform {

namespace storage {

class SharedConn;

// The lock of a handle's calls (BasicLockable, recursive). Each call takes the handle's own mutex
// and, while the handle uses its file's shared connection, that connection's mutex too, for as
// long as the outermost call lasts: one handle's statement or transaction never interleaves with
// another handle's on the same connection. Always in that order, own then shared.
class HandleLock {
 public:
  void lock();
  void unlock();
  // Switches between the shared connection's lock (`shared`) and none (a private connection).
  // Called with the lock held; a shared lock set here is taken at once, for the rest of the call
  // (at once only under lock(), not under Own() alone).
  void UseShared(ConnLock* shared);
  // The handle's own mutex alone, for a call that runs no statement on the shared connection:
  // it waits for the handle's other calls, not for the other handles of the file.
  std::recursive_mutex& Own();

 private:
  std::recursive_mutex own_;
  ConnLock* shared_ = nullptr;  // guarded by own_
  ConnLock* held_ = nullptr;    // the shared lock the outermost lock took
  int depth_ = 0;               // guarded by own_
};

// An object this process allocated and has not yet stored with a note, whose bytes are kept in
// memory until then (see object_pending.cc): its row holds its size and the writer's mark but no
// bytes, and the write of the note that takes it stores them, so that they reach the file once.
// Guarded by `mu`; `detached` once the bytes are in the row or the object is gone, after which
// the row is the object and this copy is not used again.
struct PendingObject {
  std::mutex mu;
  DWORD size = 0;           // as in the row
  std::vector<BYTE> bytes;  // the first bytes.size() bytes; the rest up to `size` are zero
  uint64_t generation = 0;  // counts the changes, so that a claim sees a change made after it
  bool detached = false;
};

// A pending object whose bytes a note write stored in its row: once that write is committed the
// memory copy is dropped (or, changed since, written to the row first).
struct ObjectClaim {
  std::shared_ptr<PendingObject> object;
  DWORD id = 0;
  NOTEID note = 0;
  uint64_t generation = 0;
};

}  // namespace storage

struct DbObject {
  static constexpr DWORD kMagic = 0x5A44424Fu;  // "ZDBO"
  DWORD magic = kMagic;
  std::string canonical;  // as opened, '/' separators, relative to the data directory
  std::string file;       // absolute file path
  storage::SharedConn* shared = nullptr;  // this process's connection of the file (one use counted)
  storage::Conn* conn = nullptr;  // shared->conn, or the handle's private one (guarded by mu)
  storage::HandleLock mu;
  std::atomic<int> refs{1};
  std::atomic<bool> handle_closed{false};
  bool is_mailbox = false;      // name ends in ".box": updates raise the mail-box notification
  bool in_transaction = false;  // NSFDbTransactionBegin is in force (guarded by mu)
  // NSFDbTransactionBeginAtWrite is in force (guarded by mu): `at_write`; its transaction not yet
  // begun: `transaction_deferred` (the handle's next note write or deletion begins it and sets
  // in_transaction). The objects allocated through the handle meanwhile, which a rollback frees.
  bool at_write = false;
  bool transaction_deferred = false;
  std::vector<DWORD> at_write_objects;
  // Inside such a transaction, the pending objects its note writes took (note, object): their
  // bytes stay in memory, where this process reads them, and go to their rows only at the commit;
  // a transaction rolled back (a message stored only to be read back) never writes them.
  std::vector<std::pair<NOTEID, DWORD>> deferred_claims;
  // Pending objects the notes written in that transaction took; settled when it commits and
  // left pending when it rolls back (guarded by mu).
  std::vector<storage::ObjectClaim> batch_claims;
  // A note's row header: what a note write sets or changes, and what the deletion's handlers
  // need of a note (see HeaderOf and SetHeader in note.cc).
  struct NoteHeader {
    NOTEID id = 0;
    UNID unid;
    WORD note_class = 0;
    NOTEID parent = 0;
    TIMEDATE created;
    TIMEDATE modified;
    int64_t seq = 0;
  };
  // The row header of the note this handle stored last, as committed (see NSFNoteDelete); id 0
  // when none. Written under mu, read under mu.Own().
  NoteHeader last_written;
};

struct NoteObject {
  static constexpr DWORD kMagic = 0x5A4E4F54u;  // "ZNOT"
  DWORD magic = kMagic;
  DbObject* db = nullptr;  // holds a reference
  NOTEID id = 0;
  UNID unid;
  WORD note_class = NOTE_CLASS_DOCUMENT;
  NOTEID parent = 0;
  TIMEDATE created;
  TIMEDATE modified;
  int64_t seq = 0;  // change counter as read; detects a concurrent update
  storage::ItemList items;
  // kDeferred: `items` is empty and the stored row's items are read at the first call that
  // reaches the note through CheckNote (see storage::DeferItems). kUnreadable: that read failed
  // (items_error); every later call is refused.
  enum class Items : uint8_t { kLoaded, kDeferred, kUnreadable };
  Items items_state = Items::kLoaded;
  STATUS items_error = NOERROR;
  bool has_responses = false;
  std::vector<NOTEID> responses;
  // Set for profile notes: the key they are stored under.
  bool is_profile = false;
  std::string profile_name;
  std::string profile_user;
};

namespace storage {

// Validates a handle; nullptr when it is not a live handle of that kind. CheckNote reads a
// deferred note's items first (taking its database's lock) and answers nullptr when they cannot be
// read.
DbObject* CheckDb(DBHANDLE h);
NoteObject* CheckNote(NOTEHANDLE h);

void DbAddRef(DbObject* db);
void DbRelease(DbObject* db);
// Moves the handle (whose lock the caller holds) to a private connection of its file, for a
// transaction held across calls, and back to the shared one.
[[nodiscard]] STATUS UsePrivateConn(DbObject* db);
void UseSharedConn(DbObject* db);
// Begins the transaction of NSFDbTransactionBeginAtWrite, if one waits, before a note write or
// deletion (the caller holds the handle's lock, after the write's mail-box hook has run).
[[nodiscard]] STATUS BeginDeferredTransaction(DbObject* db);
// Throws away the transaction in force on the handle, if any (NSFDbTransactionRollback, and a
// handle closed inside one), and moves it back to the shared connection. The caller holds the
// handle's lock. The rollback's status.
STATUS DiscardTransaction(DbObject* db);

// Serialised form of a note's items (one BLOB per note), through the little-endian reader and
// writer of platform/ods. Decoding appends to `out` (normally empty); ERR_NOTE_CORRUPT for a
// damaged BLOB.
std::vector<BYTE> EncodeItems(const ItemList& items);
[[nodiscard]] STATUS DecodeItems(std::span<const BYTE> in, bool summary_only, ItemList* out);
// A UNID as stored in the notes table (its 16-byte stored form); ERR_NOTE_CORRUPT when the
// column does not hold exactly one.
std::vector<BYTE> EncodeUnid(const UNID& unid);
[[nodiscard]] STATUS DecodeUnid(std::span<const BYTE> in, UNID* out);

// Packs a TIMEDATE into a sortable 64-bit column value and back.
int64_t PackTime(const TIMEDATE& td);
TIMEDATE UnpackTime(int64_t v);

// Components that keep tables of their own in every database (view indexes, design lookups)
// register an observer. EnsureSchema runs once per connection; OnWrite runs inside the
// transaction of every note update or delete and may fail it. The note is the note as written;
// for a deletion, the note as it was without its items (ID, UNID, class, parent, times).
class NoteObserver {
 public:
  virtual ~NoteObserver() = default;
  [[nodiscard]] virtual STATUS EnsureSchema(Conn* conn) = 0;
  [[nodiscard]] virtual STATUS OnWrite(Conn* conn, const NoteObject& note, bool deleted) = 0;
};
void RegisterNoteObserver(NoteObserver* observer);
const std::vector<NoteObserver*>& NoteObservers();

// Loads a stored note row into `note` (which must be empty apart from db).
[[nodiscard]] STATUS LoadNote(Conn* conn, NOTEID id, DWORD flags, NoteObject* note);
// Note IDs, ascending: every note whose class is in `class_mask`, or the direct responses of
// `parent`. Shared by the database calls, note opens and the view index.
[[nodiscard]] STATUS ListNoteIds(Conn* conn, WORD class_mask, std::vector<NOTEID>* out);
[[nodiscard]] STATUS ListResponseIds(Conn* conn, NOTEID parent, std::vector<NOTEID>* out);
// Finds the note ID of a UNID; ERR_NOTE_NOT_FOUND when absent.
[[nodiscard]] STATUS FindUnid(Conn* conn, const UNID& unid, NOTEID* id);
// Writes an in-memory note (insert or update) and runs the observers, inside a transaction the
// caller owns. Assigns note->id for a new note. `items` is EncodeItems(note->items), encoded by the
// caller before its transaction began: every writer of the file waits while one holds it, and
// encoding a 50 KB message took a fifth of that time. The pending objects the note takes get
// their bytes in the same row update as their owner; they are appended to `claims`, for
// SettleObjectClaims once the transaction has committed.
[[nodiscard]] STATUS WriteNote(Conn* conn, NoteObject* note, WORD flags,
                               std::span<const BYTE> items, std::vector<ObjectClaim>* claims);

// Stores the bytes of object `id` of `file`, when it is this process's pending one, and `note` as
// its owner in one row update (*claimed true; appended to `claims`). Its memory copy stays until
// the caller's transaction commits (SettleObjectClaims).
[[nodiscard]] STATUS ClaimPendingObject(Conn* conn, const std::string& file, NOTEID note, DWORD id,
                                        std::vector<ObjectClaim>* claims, bool* claimed);

// Object IDs named by the note's file object items (the objects the note owns).
std::vector<DWORD> OwnedObjects(const NoteObject& note);
// The `note` value of an object this process allocates and has not yet stored with a note (see
// object_owner.cc); ERR_IO when this process cannot mark its objects as its own.
[[nodiscard]] STATUS PendingObjectMark(int64_t* mark);
// The mark PendingObjectMark gives this process's objects (whether or not it has taken its lock).
int64_t ThisWriterMark();

// This process's pending objects of database file `file` (absolute path), by object ID.
// Reads the limits from notes.ini (unless a test set them): called before a new object is
// allocated, outside any connection's lock, so that the settings' file checks are not made while
// other threads wait for the connection.
void ReadPendingObjectLimits();
// The memory copy of a new object, or nullptr when it does not fit the limits (its bytes then go
// to its row at once). Any older copy under that ID is dropped.
std::shared_ptr<PendingObject> AddPendingObject(const std::string& file, DWORD id, DWORD size);
// The copy of object `id` when its row (whose `note` column the caller read) is this process's
// pending one; a copy left from a row that is no longer ours is dropped. nullptr: use the row.
std::shared_ptr<PendingObject> FindPendingObject(const std::string& file, DWORD id,
                                                 int64_t row_note);
// A resize of a copy, called with the object's lock held: the reservation of the growth to
// `size` (false: over the limits, nothing reserved), its release when the row's change fails, and
// the new size once the row has it (dropping bytes past it).
[[nodiscard]] bool ReservePendingGrowth(PendingObject* object, DWORD size);
void ReleasePendingGrowth(PendingObject* object, DWORD size);
void SetPendingObjectSize(PendingObject* object, DWORD size);
// Drops the copy of object `id` whose row was deleted, if there is one.
void ForgetPendingObject(const std::string& file, DWORD id);
// Called with the object's lock held: the row is the object from now on.
void DetachPendingObject(const std::string& file, DWORD id, PendingObject* object);
// After the transaction of the note writes that made `claims` has committed: drops their memory
// copies, writing first to the row the bytes of one changed after its claim (a change that races
// with the note's write; if that write fails, the row keeps the bytes the note's write stored).
void SettleObjectClaims(Conn* conn, const std::string& file, std::vector<ObjectClaim>* claims);
// Limits of the memory copies: an object larger than `per_object`, or one that would take this
// process's pending bytes over `total`, has its bytes written to its row at once. For tests: they
// hold instead of notes.ini's (or the defaults) until the platform ends.
void SetPendingObjectLimits(size_t per_object, size_t total);
// This process's pending bytes (the sizes of its memory copies), for tests.
size_t PendingObjectBytes();

// Deletes the objects whose writer died before it stored their note. Best effort: it waits for
// no lock and leaves the objects for the next call when it cannot get one.
void ReclaimAbandonedObjects(Conn* conn);
// How long a process's connection to a file goes between reclaims at database opens (its first
// open always reclaims); 60 seconds until set, and again after PlatformTerm.
void SetReclaimInterval(std::chrono::milliseconds interval);

// Canonical item values: encoders and decoders for the simple types.
std::vector<BYTE> MakeValue(WORD type, std::span<const BYTE> data);
std::vector<BYTE> TextValue(std::string_view text);
std::vector<BYTE> TextListValue(const std::vector<std::string>& entries);
std::vector<BYTE> NumberValue(NUMBER n);
std::vector<BYTE> TimeValue(const TIMEDATE& td);
// Entries of a TYPE_TEXT (one) or TYPE_TEXT_LIST value; ERR_BAD_VALUE when damaged,
// ERR_ITEM_TYPE for other types.
[[nodiscard]] STATUS DecodeTextEntries(std::span<const BYTE> value,
                                       std::vector<std::string_view>* out);
// Text form of any simple value (numbers, times and lists joined by `separator`).
[[nodiscard]] STATUS ValueToText(std::span<const BYTE> value, char separator, std::string* out);

// New random UNID file part per database and note part per note.
UNID NewUnid();

}  // namespace storage
}  // namespace platform
