/*
 * Copies a stored note into another database along with the database objects its object items
 * name, so the copy does not point at the source's objects. CopyNoteWithObjects first looks for a
 * note with the same universal ID in the target and, if found, reports it instead of copying.
 * Otherwise it opens a transaction in the target, has WriteCopy do the work, and commits on
 * success or rolls back on failure. WriteCopy copies the items, keeps the universal ID, and copies
 * each referenced object into a new object of the target.
 */
#include "tools/server/note_copy.h"

#include <vector>

#include "platform/ods/fileobject.h"
#include "platform/storage/nsf.h"

namespace zoza::server {

using namespace platform;

namespace {

// The copy's items, its objects copied from `source`, in the transaction the caller opened.
STATUS WriteCopy(NOTEHANDLE note, DBHANDLE target, NOTEID* copy_id) {
  UniqueNote copy;
  STATUS st = NSFNoteCopy(note, target, copy.out());
  // Keeping the source's universal ID lets a later call find this copy by ID.
  if (st == NOERROR) st = NSFNoteSetUNID(copy.get(), NSFNoteGetUNID(note));
  if (st != NOERROR) return st;
  DBHANDLE source = NSFNoteGetDb(note);
  // Walk the copy's object items and give each its own object in the target.
  std::vector<ITEMREF> refs;
  (void)NSFItemScan(copy.get(), [&](const ItemInfo& item) {  // never stops the scan
    if (item.type == TYPE_OBJECT) refs.push_back(item.ref);
    return NOERROR;
  });
  for (ITEMREF ref : refs) {
    ItemInfo item;
    if ((st = NSFItemQuery(copy.get(), ref, &item)) != NOERROR) return st;
    FileObjectView fo;
    // Descriptors that cannot be read, or that name no object, stay as copied.
    if (ReadFileObject(item.data(), &fo) != NOERROR || fo.file.Header.RRV == 0) continue;
    DWORD size = 0;
    WORD flags = 0;
    // The source object's size and flags are used for the new object, so it matches the original.
    if ((st = NSFDbGetObjectSize(source, fo.file.Header.RRV, &size, &flags)) != NOERROR) return st;
    std::vector<BYTE> bytes;
    if ((st = NSFDbReadObject(source, fo.file.Header.RRV, 0, size, &bytes)) != NOERROR) return st;
    DWORD id = 0;
    if ((st = NSFDbAllocObject(target, size, flags, &id)) != NOERROR) return st;
    if ((st = NSFDbWriteObject(target, id, bytes, 0)) != NOERROR) return st;
    FILEOBJECT file = fo.file;
    // Only the object ID in the descriptor changes; the name and other fields are kept.
    file.Header.RRV = id;
    std::vector<BYTE> value;
    if ((st = AppendFileObject(file, fo.name, true, &value)) != NOERROR) return st;
    if ((st = NSFItemReplaceValue(copy.get(), ref, value)) != NOERROR) return st;
  }
  // The note is written only after all its objects, inside the caller's transaction.
  if ((st = NSFNoteUpdate(copy.get(), 0)) != NOERROR) return st;
  if (copy_id != nullptr) *copy_id = NSFNoteGetId(copy.get());
  return NOERROR;
}

}  // namespace

STATUS CopyNoteWithObjects(NOTEHANDLE note, DBHANDLE target, NOTEID* copy_id, bool* already) {
  if (already != nullptr) *already = false;
  UniqueNote existing;
  // A summary open is enough to get the existing copy's note ID.
  if (NSFNoteOpenByUNID(target, NSFNoteGetUNID(note), OPEN_SUMMARY, existing.out()) == NOERROR) {
    if (already != nullptr) *already = true;
    if (copy_id != nullptr) *copy_id = NSFNoteGetId(existing.get());
    return NOERROR;
  }
  STATUS st = NSFDbTransactionBegin(target);
  if (st != NOERROR) return st;
  st = WriteCopy(note, target, copy_id);
  if (st == NOERROR) return NSFDbTransactionCommit(target);
  (void)NSFDbTransactionRollback(target);  // the failure in st is what the caller needs
  return st;
}

}  // namespace zoza::server
