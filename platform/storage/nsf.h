// Databases, notes, items, database objects and profiles.
//
// A database is one SQLite file under the server data directory; a note is read into memory by
// NSFNoteOpen, changed there, and written back whole, in one transaction, by NSFNoteUpdate.
// Item values are kept in canonical form: a 2-byte little-endian type word (TYPE_*, in
// platform/ods/item_types.h) followed by the data.
// Item names compare case-insensitively (ASCII); several items may share a name and keep their
// order.
//
// Thread-safety: every function may be called from any thread. A DBHANDLE may be shared by
// threads (calls on it are serialised); a NOTEHANDLE belongs to one thread at a time. Several
// processes may use the same database files at once.
//
// Lifetimes: a handle stays valid until the matching close. A note keeps its database open
// underneath it, so closing the database handle while notes of it are open is safe; the notes
// still update. Spans handed out for item values stay valid until the note is changed or closed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/base/unique_handle.h"
#include "platform/ods/item_types.h"

namespace platform {

// ---- item flags ----
enum : WORD {
  ITEM_SIGN = 0x0001,
  ITEM_SEAL = 0x0002,
  ITEM_SUMMARY = 0x0004,
  ITEM_READWRITERS = 0x0020,  // authors
  ITEM_NAMES = 0x0040,
  ITEM_PLACEHOLDER = 0x0100,
  ITEM_PROTECTED = 0x0200,
  ITEM_READERS = 0x0400,
};

// ---- note classes ----
enum : WORD {
  NOTE_CLASS_DOCUMENT = 0x0001,
  NOTE_CLASS_INFO = 0x0002,
  NOTE_CLASS_FORM = 0x0004,
  NOTE_CLASS_VIEW = 0x0008,
  NOTE_CLASS_ICON = 0x0010,
  NOTE_CLASS_DESIGN = 0x0020,
  NOTE_CLASS_ACL = 0x0040,
  NOTE_CLASS_FIELD = 0x0400,
  NOTE_CLASS_FILTER = 0x0200,  // agents
  NOTE_CLASS_PROFILE = 0x0800,
  NOTE_CLASS_ALL = 0x7FFF,
  NOTE_CLASS_ALLNONDATA = NOTE_CLASS_ALL & ~(NOTE_CLASS_DOCUMENT | NOTE_CLASS_PROFILE),
};

// ---- open and update flags ----
enum : DWORD {
  OPEN_SUMMARY = 0x0001,            // only items flagged summary are read
  OPEN_RESPONSE_ID_TABLE = 0x0004,  // load the IDs of the note's responses
  OPEN_RAW_MIME = 0x0800,           // MIME parts as stored (always the case here; accepted)
  OPEN_NOVERIFYDEFAULT = 0x0100,    // accepted, no effect
};
enum : WORD {
  UPDATE_FORCE = 0x0001,       // write even when the note changed on disk since it was opened
  UPDATE_NOREVISION = 0x0100,  // keep the modified time (imports)
  UPDATE_DELETED = 0x8000,     // in a mail-box notification: the note is being deleted
};

// ---- object flags ----
enum : WORD {
  OBJECT_COMPRESSED = 0x0001,  // the object's bytes are compressed (we never decompress them)
};

// A reference to one item of an open note (stands in for the item's block ID). Stable while the
// item exists; 0 is "no item".
struct ITEMREF {
  DWORD serial = 0;
  explicit operator bool() const { return serial != 0; }
  friend bool operator==(const ITEMREF&, const ITEMREF&) = default;
};

// What NSFItemScan and NSFItemQuery hand out; the views point into the note.
struct ItemInfo {
  ITEMREF ref;
  std::string_view name;
  WORD flags = 0;
  WORD type = 0;
  std::span<const BYTE> value;  // type word included
  std::span<const BYTE> data() const { return value.size() >= 2 ? value.subspan(2) : value; }
};

// ===================================================================== databases

// Creates an empty database file (subfolders are created). ERR_DB_EXISTS when it exists and
// `overwrite` is false.
[[nodiscard]] STATUS NSFDbCreate(std::string_view path, bool overwrite = false);
[[nodiscard]] STATUS NSFDbOpen(std::string_view path, DBHANDLE* out);
[[nodiscard]] STATUS NSFDbClose(DBHANDLE db);
[[nodiscard]] STATUS NSFDbDelete(std::string_view path);
bool NSFDbExists(std::string_view path);

// Whether the writes of this process are on disk by the time it has closed its databases (at the
// latest in PlatformTerm). By default they are: the last connection to a database copies the
// write-ahead log into the file and syncs both. A short-lived process whose writes need not
// survive a power failure (one that deposits a message only to take it out again and hand the
// signed copy back to a caller that still holds the original) may turn that off before it opens
// a database, and save those disk syncs: its commits then stay in the log, visible to every
// other process and never torn, and reach the file with a later checkpoint. Such a process
// checkpoints a smaller log than usual as it writes, because the next process to open the
// database reads the whole log again. Transactions stay atomic either way. The setting lasts
// until PlatformTerm.
void NSFDbSetSyncOnClose(bool sync);

// canonical: the path relative to the data directory with '/' separators (as opened);
// expanded: the absolute file path.
[[nodiscard]] STATUS NSFDbPathGet(DBHANDLE db, std::string* canonical, std::string* expanded);

struct DbInfo {
  std::string title;
  std::string template_name;         // the name this database offers as a design template
  std::string design_template_name;  // the template its design comes from
};
[[nodiscard]] STATUS NSFDbInfoGet(DBHANDLE db, DbInfo* info);
[[nodiscard]] STATUS NSFDbInfoSet(DBHANDLE db, const DbInfo& info);
// The replica ID: equal in every copy of the database.
[[nodiscard]] STATUS NSFDbReplicaInfoGet(DBHANDLE db, TIMEDATE* replica_id);
// The time of the last change to any note (data or design).
[[nodiscard]] STATUS NSFDbModifiedTime(DBHANDLE db, TIMEDATE* last_modified);
// A number that changes whenever a write to the database is committed, through this handle,
// another handle or another process, and stays the same while nothing is written: a caller that
// keeps what it read from the database between uses asks it once per use instead of reading
// again. Numbers of one handle compare only with numbers of the same handle (a write to the file
// while the handle was closed is not seen by another). Costs one read transaction.
[[nodiscard]] STATUS NSFDbDataVersion(DBHANDLE db, uint64_t* version);

// ---- batched writes ----
// One transaction around many writes: between NSFDbTransactionBegin and NSFDbTransactionCommit
// every write made through this handle (note updates and deletes, objects, profiles, database
// information), by any thread, joins one transaction, so that bulk imports pay for one commit and
// either all of their writes become visible to other handles and processes, or none do. A write
// that fails inside the transaction undoes only its own changes; the transaction stays open.
// Other handles of the same file wait for the transaction (up to the busy timeout) before they
// can write; readers see the state before it until it commits. Closing the handle, or
// NSFDbTransactionRollback, throws every write since the begin away. Transactions do not nest:
// a second begin on the same handle is ERR_INVALID_ARGUMENT, and so are commit and rollback
// without a begin.
[[nodiscard]] STATUS NSFDbTransactionBegin(DBHANDLE db);
// The same transaction, begun by the handle's next note update or deletion instead of at once:
// after the mail-box hook that write raises, so that a handler that runs long (an extension that
// signs the message) holds up no other writer of the file, and a handler that writes to the file
// through a handle of its own (a mail to the administrator) is not made to wait for this one.
// Writes before it (objects allocated for the note) are committed on their own, as outside a
// transaction; a rollback frees those objects too. Before a write began it, commit and rollback
// have nothing to do. For a message stored only to be read back and taken out again: rolled back,
// nothing of it is ever written to the file or seen by another handle or process.
[[nodiscard]] STATUS NSFDbTransactionBeginAtWrite(DBHANDLE db);
[[nodiscard]] STATUS NSFDbTransactionCommit(DBHANDLE db);
[[nodiscard]] STATUS NSFDbTransactionRollback(DBHANDLE db);

// Note IDs of every live note whose class is in `class_mask`, in ascending ID order.
[[nodiscard]] STATUS NSFDbGetNoteIds(DBHANDLE db, WORD class_mask, std::vector<NOTEID>* out);
// Note IDs of the direct responses of `parent`, in ascending ID order.
[[nodiscard]] STATUS NSFDbGetResponses(DBHANDLE db, NOTEID parent, std::vector<NOTEID>* out);
[[nodiscard]] STATUS NSFDbNoteCount(DBHANDLE db, WORD class_mask, DWORD* count);

// ---- database objects (attachment bodies, MIME bodies) ----
// A new object is this process's until a note that names it (NSFItemAppendObject) is stored; if
// the process ends first (killed, or stopped after PlatformTerm) without storing one, the object
// is deleted the next time a process opens the database.
[[nodiscard]] STATUS NSFDbAllocObject(DBHANDLE db, DWORD size, WORD flags, DWORD* object_id);
[[nodiscard]] STATUS NSFDbReallocObject(DBHANDLE db, DWORD object_id,
                                        DWORD new_size);  // keeps the first bytes
[[nodiscard]] STATUS NSFDbWriteObject(DBHANDLE db, DWORD object_id, std::span<const BYTE> data,
                                      DWORD offset);
[[nodiscard]] STATUS NSFDbReadObject(DBHANDLE db, DWORD object_id, DWORD offset, DWORD length,
                                     std::vector<BYTE>* out);
// The whole object appended to *out: the bytes copied once, where a reader assembles a message.
[[nodiscard]] STATUS NSFDbAppendObject(DBHANDLE db, DWORD object_id, std::string* out);
[[nodiscard]] STATUS NSFDbGetObjectSize(DBHANDLE db, DWORD object_id, DWORD* size, WORD* flags);
[[nodiscard]] STATUS NSFDbFreeObject(DBHANDLE db, DWORD object_id);

// ===================================================================== notes

[[nodiscard]] STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE* out);
[[nodiscard]] STATUS NSFNoteOpen(DBHANDLE db, NOTEID id, DWORD flags, NOTEHANDLE* out);
[[nodiscard]] inline STATUS NSFNoteOpenExt(DBHANDLE db, NOTEID id, DWORD flags, NOTEHANDLE* out) {
  return NSFNoteOpen(db, id, flags, out);
}
[[nodiscard]] STATUS NSFNoteOpenByUNID(DBHANDLE db, const UNID& unid, DWORD flags, NOTEHANDLE* out);
// Writes the whole note in one transaction: a new note gets its note ID here. In a database whose
// name ends in ".box" the mail-box notification is raised first, on this thread, and may change
// the note; a hook that stops the update makes this return the hook's status.
[[nodiscard]] STATUS NSFNoteUpdate(NOTEHANDLE note, WORD flags);
[[nodiscard]] STATUS NSFNoteClose(NOTEHANDLE note);
// Deletes a note (and the database objects its items own).
[[nodiscard]] STATUS NSFNoteDelete(DBHANDLE db, NOTEID id, WORD flags);
// An in-memory copy of a note, detached from any stored note: it has no note ID and is stored as
// a new note when updated (into `db`, or the source's database when db is null).
[[nodiscard]] STATUS NSFNoteCopy(NOTEHANDLE src, DBHANDLE db, NOTEHANDLE* out);

NOTEID NSFNoteGetId(NOTEHANDLE note);
UNID NSFNoteGetUNID(NOTEHANDLE note);
[[nodiscard]] STATUS NSFNoteSetUNID(NOTEHANDLE note,
                                    const UNID& unid);  // before the first update only
WORD NSFNoteGetClass(NOTEHANDLE note);
void NSFNoteSetClass(NOTEHANDLE note, WORD note_class);
DBHANDLE NSFNoteGetDb(NOTEHANDLE note);
NOTEID NSFNoteGetParent(NOTEHANDLE note);
// Makes the note a response of `parent` (0 makes it a main document again); stored by the update.
[[nodiscard]] STATUS NSFNoteMakeResponse(NOTEHANDLE note, NOTEID parent);
TIMEDATE NSFNoteGetModified(NOTEHANDLE note);
TIMEDATE NSFNoteGetCreated(NOTEHANDLE note);
// The response IDs loaded with OPEN_RESPONSE_ID_TABLE (ERR_INVALID_ARGUMENT without that flag).
[[nodiscard]] STATUS NSFNoteGetResponses(NOTEHANDLE note, std::vector<NOTEID>* out);

// Signed and sealed mail. A note is signed when it carries a $Signature item, or when its MIME
// body is multipart/signed (S/MIME or PGP) or opaque-signed (application/pkcs7-mime with
// smime-type=signed-data); sealed when it carries $Seal/$SealData, or its MIME body is encrypted
// (application/pkcs7-mime enveloped data, multipart/encrypted). Either pointer may be null.
bool NSFNoteIsSignedOrSealed(NOTEHANDLE note, bool* is_signed, bool* is_sealed);
// Removes the signature: the $Signature item, and for multipart/signed MIME the container and
// the signature part, so that the signed content becomes the body. ERR_NOTE_UNSIGNED when there
// is nothing to remove; ERR_UNSUPPORTED for an opaque-signed body (its content is encoded inside
// the signature).
[[nodiscard]] STATUS NSFNoteUnsign(NOTEHANDLE note);

// ===================================================================== items

// First item of the name. ERR_ITEM_NOT_FOUND when there is none. Any output may be null.
[[nodiscard]] STATUS NSFItemInfo(NOTEHANDLE note, std::string_view name, ITEMREF* item, WORD* type,
                                 std::span<const BYTE>* value);
// Next item of the same name after `prev`. ERR_ITEM_NOT_FOUND when there is no further one.
[[nodiscard]] STATUS NSFItemInfoNext(NOTEHANDLE note, ITEMREF prev, std::string_view name,
                                     ITEMREF* item, WORD* type, std::span<const BYTE>* value);
[[nodiscard]] STATUS NSFItemQuery(NOTEHANDLE note, ITEMREF item, ItemInfo* info);
// The whole value of an item (type word included), shared with the note instead of copied. The
// bytes stay as they are for as long as *out holds them, whatever becomes of the item or the
// note (a value is never changed in place: replacing or deleting the item lets go of the buffer,
// and this share keeps it). For a reader that keeps a large value across changes to the note.
// ERR_ITEM_NOT_FOUND when `item` is not in the note.
[[nodiscard]] STATUS NSFItemShareValue(NOTEHANDLE note, ITEMREF item,
                                       std::shared_ptr<const std::vector<BYTE>>* out);
// Calls `fn` for every item in order; stops at and returns the first non-zero status.
[[nodiscard]] STATUS NSFItemScan(NOTEHANDLE note, const std::function<STATUS(const ItemInfo&)>& fn);
bool NSFItemIsPresent(NOTEHANDLE note, std::string_view name);
DWORD NSFItemCount(NOTEHANDLE note);

// Text of the first item of the name into buf (at most size - 1 bytes, NUL-terminated; cut on a
// character boundary). A text list gives its first entry; a number or a time is converted to
// text. Returns the length; 0 when the item is missing.
WORD NSFItemGetText(NOTEHANDLE note, std::string_view name, char* buf, WORD size);
// Entries of a text (1) or text list item; 0 when missing or not text.
WORD NSFItemGetTextListEntries(NOTEHANDLE note, std::string_view name);
// Entry `index` (0-based) into buf, as NSFItemGetText. 0 when out of range.
WORD NSFItemGetTextListEntry(NOTEHANDLE note, std::string_view name, WORD index, char* buf,
                             WORD size);
// All values converted to text and joined by `separator`.
WORD NSFItemConvertToText(NOTEHANDLE note, std::string_view name, char* buf, WORD size,
                          char separator);
bool NSFItemGetNumber(NOTEHANDLE note, std::string_view name, NUMBER* out);
bool NSFItemGetTime(NOTEHANDLE note, std::string_view name, TIMEDATE* out);

// Unbounded readers for the platform's and tools' own use.
std::optional<std::string> NSFItemGetTextString(NOTEHANDLE note, std::string_view name);
std::vector<std::string> NSFItemGetTextList(NOTEHANDLE note, std::string_view name);

// Setters replace every item of the name with one new item (flag ITEM_SUMMARY unless stated).
[[nodiscard]] STATUS NSFItemSetText(NOTEHANDLE note, std::string_view name, std::string_view text);
[[nodiscard]] STATUS NSFItemSetTextSummary(NOTEHANDLE note, std::string_view name,
                                           std::string_view text, bool summary);
[[nodiscard]] STATUS NSFItemSetNumber(NOTEHANDLE note, std::string_view name, NUMBER value);
[[nodiscard]] STATUS NSFItemSetTime(NOTEHANDLE note, std::string_view name, const TIMEDATE& value);
[[nodiscard]] STATUS NSFItemSetTextList(NOTEHANDLE note, std::string_view name,
                                        const std::vector<std::string>& entries,
                                        WORD flags = ITEM_SUMMARY);
// Adds one entry to the first text list (or text) item of the name, creating it when missing.
// With allow_duplicates false an entry already present is not added again.
[[nodiscard]] STATUS NSFItemAppendTextList(NOTEHANDLE note, std::string_view name,
                                           std::string_view entry, bool allow_duplicates);

// Adds another item of the name at the end of the note. `data` is the value without the type
// word. NSFItemAppendValue takes a whole value (type word included).
[[nodiscard]] STATUS NSFItemAppend(NOTEHANDLE note, WORD flags, std::string_view name, WORD type,
                                   std::span<const BYTE> data, ITEMREF* item = nullptr);
[[nodiscard]] STATUS NSFItemAppendValue(NOTEHANDLE note, WORD flags, std::string_view name,
                                        std::span<const BYTE> value, ITEMREF* item = nullptr);
// The same, keeping `value` itself: a value built for the note (a message body) is not copied.
[[nodiscard]] STATUS NSFItemAppendValue(NOTEHANDLE note, WORD flags, std::string_view name,
                                        std::vector<BYTE>&& value, ITEMREF* item = nullptr);
// The same with `value` shared, not copied: the note holds a reference to the buffer, which
// nobody changes (it is const). For a value that its maker keeps as well (the MIME parts of a
// message written back from the buffers they were read in). ERR_BAD_VALUE for a null value or
// one shorter than the type word.
[[nodiscard]] STATUS NSFItemAppendShared(NOTEHANDLE note, WORD flags, std::string_view name,
                                         std::shared_ptr<const std::vector<BYTE>> value,
                                         ITEMREF* item = nullptr);
// Adds a TYPE_OBJECT item (normally "$FILE") whose data is a file object descriptor naming a
// database object; the object then belongs to this note and is freed with it.
[[nodiscard]] STATUS NSFItemAppendObject(NOTEHANDLE note, WORD flags, std::string_view name,
                                         std::span<const BYTE> descriptor, ITEMREF* item = nullptr);
// The file names of the note's file objects ($FILE items whose descriptor reads), in item order.
std::vector<std::string> NSFNoteFileObjectNames(NOTEHANDLE note);
// `base`, or `base` "-2", "-3", ... : the first that no name of `taken` is (ASCII case ignored).
std::string UniqueFileObjectName(std::string_view base, const std::vector<std::string>& taken);
// Copies an item of `src` (any note) to the end of `dst`, keeping name, flags and value.
[[nodiscard]] STATUS NSFItemCopy(NOTEHANDLE dst, NOTEHANDLE src, ITEMREF item);
// Replaces the value (type word included) of one item in place, keeping its position.
[[nodiscard]] STATUS NSFItemReplaceValue(NOTEHANDLE note, ITEMREF item,
                                         std::span<const BYTE> value);
[[nodiscard]] STATUS NSFItemSetFlags(NOTEHANDLE note, ITEMREF item, WORD flags);
// Deletes every item of the name. ERR_ITEM_NOT_FOUND when there was none.
[[nodiscard]] STATUS NSFItemDelete(NOTEHANDLE note, std::string_view name);
[[nodiscard]] STATUS NSFItemDeleteByRef(NOTEHANDLE note, ITEMREF item);

// ===================================================================== profiles
// A profile is a note keyed by profile name and user name (empty for a database profile).

[[nodiscard]] STATUS NSFProfileOpen(DBHANDLE db, std::string_view profile, std::string_view user,
                                    bool create_if_missing, NOTEHANDLE* out);
// The value (type word included) of one field. ERR_NOTE_NOT_FOUND when the profile does not
// exist, ERR_ITEM_NOT_FOUND when the field does not.
[[nodiscard]] STATUS NSFProfileGetField(DBHANDLE db, std::string_view profile,
                                        std::string_view user, std::string_view field, WORD* type,
                                        std::vector<BYTE>* value);
// Sets one field (creating the profile when needed) and stores the profile.
[[nodiscard]] STATUS NSFProfileSetField(DBHANDLE db, std::string_view profile,
                                        std::string_view user, std::string_view field, WORD type,
                                        std::span<const BYTE> data);
// Stores a profile note opened with NSFProfileOpen.
[[nodiscard]] STATUS NSFProfileUpdate(NOTEHANDLE note);
[[nodiscard]] STATUS NSFProfileDelete(DBHANDLE db, std::string_view profile, std::string_view user);

// ===================================================================== RAII owners

using UniqueDb = UniqueHandle<DBHANDLE, &NSFDbClose>;
using UniqueNote = UniqueHandle<NOTEHANDLE, &NSFNoteClose>;

}  // namespace platform
