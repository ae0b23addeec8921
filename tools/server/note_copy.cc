#include "tools/server/note_copy.h"

#include <vector>

#include "platform/ods/fileobject.h"
#include "platform/storage/nsf.h"

namespace zoza::server {

using namespace platform;

STATUS CopyNoteWithObjects(NOTEHANDLE note, DBHANDLE target, NOTEID* copy_id) {
  UniqueNote copy;
  STATUS st = NSFNoteCopy(note, target, copy.out());
  if (st != NOERROR) return st;
  DBHANDLE source = NSFNoteGetDb(note);
  std::vector<DWORD> made;
  auto undo = [&] {
    // An object not freed here is reclaimed once this process has ended.
    for (DWORD id : made) (void)NSFDbFreeObject(target, id);
  };
  // Walk the copy's object items and give each its own object in the target.
  std::vector<ITEMREF> refs;
  (void)NSFItemScan(copy.get(), [&](const ItemInfo& item) {  // never stops the scan
    if (item.type == TYPE_OBJECT) refs.push_back(item.ref);
    return NOERROR;
  });
  for (ITEMREF ref : refs) {
    ItemInfo item;
    if ((st = NSFItemQuery(copy.get(), ref, &item)) != NOERROR) break;
    FileObjectView fo;
    if (ReadFileObject(item.data(), &fo) != NOERROR || fo.file.Header.RRV == 0) continue;
    DWORD size = 0;
    WORD flags = 0;
    if ((st = NSFDbGetObjectSize(source, fo.file.Header.RRV, &size, &flags)) != NOERROR) break;
    std::vector<BYTE> bytes;
    if ((st = NSFDbReadObject(source, fo.file.Header.RRV, 0, size, &bytes)) != NOERROR) break;
    DWORD id = 0;
    if ((st = NSFDbAllocObject(target, size, flags, &id)) != NOERROR) break;
    made.push_back(id);
    if ((st = NSFDbWriteObject(target, id, bytes, 0)) != NOERROR) break;
    FILEOBJECT file = fo.file;
    file.Header.RRV = id;
    std::vector<BYTE> value;
    if ((st = AppendFileObject(file, fo.name, true, &value)) != NOERROR) break;
    if ((st = NSFItemReplaceValue(copy.get(), ref, value)) != NOERROR) break;
  }
  if (st == NOERROR) st = NSFNoteUpdate(copy.get(), 0);
  if (st != NOERROR) {
    undo();
    return st;
  }
  if (copy_id != nullptr) *copy_id = NSFNoteGetId(copy.get());
  return NOERROR;
}

}  // namespace zoza::server
