/*
 * Reads and rewrites a note's file attachments. ListFileItems scans the note for object-typed
 * $FILE items and takes from each descriptor the database object id, the LMBCS name converted to
 * UTF-8, and the in-document flag. ReadAttachments reads each object's bytes from the note's
 * database. SyncAttachments compares those bytes with the wanted list and, only when they differ,
 * frees every old object and item, then allocates new objects and appends new descriptors. Both
 * functions stop at the first failing status and return it, and whatever was done before the
 * failure stays done.
 */
#include "tools/admin/attachments.h"

#include "platform/base/status.h"
#include "platform/ods/fileobject.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"
#include "tools/admin/text_util.h"

namespace zoza::admin {

using namespace platform;

namespace {

// One $FILE item as the scan finds it: the item reference used for deletion, the object id taken
// from the descriptor header (RRV), the decoded name, and whether the FILE_FLAG_INDOC bit was set.
struct FileItem {
  ITEMREF ref;
  DWORD object = 0;
  std::string name;
  bool picture = false;
};

// An item named $FILE in any case but not of TYPE_OBJECT is passed over. A descriptor that fails
// to parse hands its status back to the scan, and entries pushed before it stay in out.
STATUS ListFileItems(NOTEHANDLE note, std::vector<FileItem>* out) {
  return NSFItemScan(note, [&](const ItemInfo& info) -> STATUS {
    if (info.type != TYPE_OBJECT || !AsciiEqualsNoCase(info.name, "$FILE")) return NOERROR;
    FileObjectView fo;
    STATUS st = ReadFileObject(info.data(), &fo);
    if (st != NOERROR) return st;
    out->push_back({info.ref, fo.file.Header.RRV, LmbcsToUtf8(fo.name),
                    (fo.file.Flags & FILE_FLAG_INDOC) != 0});
    return NOERROR;
  });
}

}  // namespace

STATUS ReadAttachments(NOTEHANDLE note, std::vector<AttachedFile>* out) {
  out->clear();
  std::vector<FileItem> items;
  STATUS st = ListFileItems(note, &items);
  DBHANDLE db = NSFNoteGetDb(note);
  for (const FileItem& f : items) {
    // A failure from the scan, or from any earlier object, leaves the loop before the next read.
    // Entries already pushed stay in out along with the failing status.
    if (st != NOERROR) break;
    DWORD size = 0;
    WORD flags = 0;
    // The size is asked for first so that the whole object can be read in one call from offset 0.
    st = NSFDbGetObjectSize(db, f.object, &size, &flags);
    std::vector<BYTE> bytes;
    if (st == NOERROR) st = NSFDbReadObject(db, f.object, 0, size, &bytes);
    if (st == NOERROR) out->push_back({f.name, std::string(bytes.begin(), bytes.end()), f.picture});
  }
  return st;
}

STATUS SyncAttachments(NOTEHANDLE note, const std::vector<AttachedFile>& files, bool* changed) {
  *changed = false;
  std::vector<AttachedFile> current;
  STATUS st = ReadAttachments(note, &current);
  if (st != NOERROR) return st;
  // The comparison is by position, so the same files in another order count as different and are
  // rewritten. Example: current {a, b} and wanted {b, a} give same = false at i = 0.
  bool same = current.size() == files.size();
  for (size_t i = 0; same && i < files.size(); ++i)
    same = current[i].name == files[i].name && current[i].data == files[i].data &&
           current[i].picture == files[i].picture;
  if (same) return NOERROR;
  *changed = true;
  // The items are listed again because deletion needs each item's reference and object id, which
  // ReadAttachments does not return.
  std::vector<FileItem> items;
  st = ListFileItems(note, &items);
  DBHANDLE db = NSFNoteGetDb(note);
  for (const FileItem& f : items) {
    if (st != NOERROR) break;
    st = NSFDbFreeObject(db, f.object);
    // An object that is already gone does not stop the deletion; its $FILE item is still removed.
    if (st == ERR_OBJECT_NOT_FOUND) st = NOERROR;
    if (st == NOERROR) st = NSFItemDeleteByRef(note, f.ref);
  }
  // One time is taken for all new files, so every new descriptor gets the same created and
  // modified times.
  TIMEDATE now = CurrentTimeDate();
  for (const AttachedFile& f : files) {
    if (st != NOERROR) break;
    DWORD object = 0;
    // An object is allocated even for empty data, but it is written only when there are bytes.
    st = NSFDbAllocObject(db, static_cast<DWORD>(f.data.size()), 0, &object);
    if (st == NOERROR && !f.data.empty()) st = NSFDbWriteObject(db, object, AsBytes(f.data), 0);
    FILEOBJECT fo;
    fo.Header.RRV = object;
    fo.HostType = FILE_HOST_UNIX;
    fo.FileSize = static_cast<DWORD>(f.data.size());
    fo.Flags = f.picture ? FILE_FLAG_INDOC : 0;
    fo.FileCreated = now;
    fo.FileModified = now;
    std::vector<BYTE> descriptor;
    if (st == NOERROR)
      st = AppendFileObject(fo, Utf8ToLmbcs(f.name), /*with_type_word=*/false, &descriptor);
    if (st == NOERROR) st = NSFItemAppendObject(note, ITEM_SUMMARY, "$FILE", descriptor);
  }
  return st;
}

}  // namespace zoza::admin
