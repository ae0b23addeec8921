// Writing the parts back: prepare every value and object, then replace the items in one step that
// is undone on failure.
//
// Log texts are the system's own ("DoMimeField: NSFItemAppend Failed", ...): keep them as they
// are.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emailmime/mime_parts.h"
#include "extmngr/log.h"
#include "platform/base/ascii.h"
#include "platform/ods/fileobject.h"
#include "platform/storage/nsf.h"
#include "platform/time/timedate.h"

namespace emailmime {

using namespace platform;
using zodi::LogLine;

namespace {

constexpr std::string_view kBodyItem = "Body";
constexpr std::string_view kFileItem = "$FILE";
constexpr size_t kMaxPartItemData = 0xFFFF;

struct SavedItem {
  WORD flags = 0;
  std::vector<BYTE> value;  // type word included
};

// A Body item to write: its value (type word included), shared with the parts and the note that
// hold it (an unchanged part's item as read), so that neither the new items nor the undo copy it.
struct BodyItem {
  WORD flags = 0;
  std::shared_ptr<const std::vector<BYTE>> value;
};

// A $FILE item that a changed object body points at its new object.
struct FileUpdate {
  std::string name;
  DWORD new_rrv = 0;
  DWORD size = 0;
  bool free_old = false;  // the object it named is in the note's database and goes
};

// Everything the new Body items need, made before the note is touched. Objects it allocated are
// freed again unless Keep() is called.
class Prepared {
 public:
  explicit Prepared(DBHANDLE db) : db_(db) {}
  ~Prepared() {
    // Best effort: an object that cannot be freed now has no owner, and the database reclaims
    // it once this process has ended.
    for (DWORD id : new_objects_) (void)NSFDbFreeObject(db_, id);
  }
  void Keep() { new_objects_.clear(); }

  std::vector<BodyItem> body_items;
  std::vector<FileUpdate> file_updates;  // existing $FILE items to point elsewhere
  std::vector<FileUpdate> new_files;     // $FILE items to add
  std::vector<DWORD> new_objects_;

 private:
  DBHANDLE db_;
};

std::string NewFileName(size_t index, std::vector<std::string>* taken) {
  char base[32];
  std::snprintf(base, sizeof base, "mime-part-%04zu", index);
  taken->push_back(UniqueFileObjectName(base, *taken));
  return taken->back();
}

// Prepares the item value of one changed part; its body goes to a new object when it is in one
// already or would not fit the item.
bool PreparePart(DBHANDLE db, size_t index, const MIMESTRUCT& p, std::vector<std::string>* taken,
                 Prepared* out) {
  MIME_PART header = p.header;
  header.Flags &= ~DWORD{MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS};
  if (!p.boundary.empty()) header.Flags |= MIME_PART_HAS_BOUNDARY;
  if (!p.headers.empty()) header.Flags |= MIME_PART_HAS_HEADERS;
  // An inline body goes into the item in its pieces (a spliced body is not put together first).
  std::vector<std::string_view> body = p.body.Pieces();
  const bool to_object =
      (p.inObject() && p.objectLoaded) ||
      (!p.inObject() && p.boundary.size() + p.headers.size() + p.body.size() > kMaxPartItemData);
  std::string name;
  if (to_object) {
    DWORD id = 0;
    if (p.body.size() > 0xFFFFFFFFu) return false;
    if (STATUS st = NSFDbAllocObject(db, static_cast<DWORD>(p.body.size()), 0, &id)) {
      LogLine(1, "DoMimeField: NSFDbReallocObject Failed", 0, st);
      return false;
    }
    out->new_objects_.push_back(id);
    // A spliced body goes into the object in its pieces too: put together first, a body of
    // megabytes would be copied once more on its way.
    DWORD at = 0;
    for (std::string_view piece : body) {
      if (piece.empty()) continue;
      if (STATUS st = NSFDbWriteObject(db, id, AsBytes(piece), at)) {
        LogLine(1, "DoMimeField: NSFDbWriteObject Failed", 0, st);
        return false;
      }
      at += static_cast<DWORD>(piece.size());
    }
    FileUpdate f{p.inObject() ? p.objectName : NewFileName(index, taken), id,
                 static_cast<DWORD>(p.body.size()), !p.objectElsewhere};
    name = f.name;
    (p.inObject() ? out->file_updates : out->new_files).push_back(std::move(f));
    header.Flags |= MIME_PART_BODY_IN_DBOBJECT;
    body = {name};
  } else if (p.inObject()) {
    body = {p.objectName};  // an object body that was not read is not changed either
  }
  std::vector<BYTE> value;
  if (STATUS st = AppendMimePart(header, p.boundary, p.headers, body, true, &value)) {
    LogLine(1,
            "MimeParts::CopyHTMLField(2) The encoded data is now larger that the NotesBuffer- "
            "unable to append signature",
            0, st);
    return false;
  }
  out->body_items.push_back(
      {p.itemFlags, std::make_shared<const std::vector<BYTE>>(std::move(value))});
  return true;
}

// The note's Body items as they are, to put back when writing fails: their buffers shared with
// the note (the ones the parts were read from are shared already), so nothing is copied.
// `expected`: how many there are likely to be (the parts read), room for them made once.
std::vector<BodyItem> ReadBodyItems(NOTEHANDLE note, size_t expected) {
  std::vector<BodyItem> items;
  items.reserve(expected);
  ITEMREF ref;
  // A note whose items cannot be read gives the items read so far.
  for (STATUS st = NSFItemInfo(note, kBodyItem, &ref, nullptr, nullptr); st == NOERROR;
       st = NSFItemInfoNext(note, ref, kBodyItem, &ref, nullptr, nullptr)) {
    ItemInfo info;
    BodyItem item;
    if (NSFItemQuery(note, ref, &info) != NOERROR ||
        NSFItemShareValue(note, ref, &item.value) != NOERROR)
      break;
    item.flags = info.flags;
    items.push_back(std::move(item));
  }
  return items;
}

STATUS ReplaceBodyItems(NOTEHANDLE note, const std::vector<BodyItem>& items) {
  STATUS st = NSFItemDelete(note, kBodyItem);
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  for (const BodyItem& item : items) {
    if ((st = NSFItemAppendShared(note, item.flags, kBodyItem, item.value)) != NOERROR) return st;
  }
  return NOERROR;
}

// Points the $FILE item named `name` at another object; the value it had goes to *old.
STATUS RepointFile(NOTEHANDLE note, const FileUpdate& f, SavedItem* old, ITEMREF* ref,
                   DWORD* old_rrv) {
  ITEMREF found;
  FileObjectView view;
  // The scan ends early when the item is found; otherwise `found` stays empty (handled below).
  (void)NSFItemScan(note, [&](const ItemInfo& info) -> STATUS {
    if (info.type != TYPE_OBJECT || !AsciiEqualsNoCase(info.name, kFileItem) ||
        ReadFileObject(info.data(), &view) != NOERROR || view.name != f.name)
      return NOERROR;
    found = info.ref;
    old->flags = info.flags;
    old->value.assign(info.value.begin(), info.value.end());
    return ERR_NOT_FOUND;
  });
  if (!found) return ERR_ITEM_NOT_FOUND;
  FILEOBJECT file = view.file;
  *old_rrv = file.Header.RRV;
  file.Header.RRV = f.new_rrv;
  file.FileSize = f.size;
  file.CompressionType = FILE_COMPRESS_NONE;
  file.Flags &= ~WORD{FILE_FLAG_COMPRESSED};
  file.FileModified = CurrentTimeDate();
  std::vector<BYTE> value;
  if (STATUS st = AppendFileObject(file, f.name, true, &value)) return st;
  *ref = found;
  return NSFItemReplaceValue(note, found, value);
}

}  // namespace

bool WriteMimeParts(NOTEHANDLE note, const MimeParts& parts) {
  if (parts.error()) return false;
  if (parts.GetNumberOfParts() == 0) {
    LogLine(0, "DOMIMEFIELD-No Items to add back", 0, 0);
    return false;
  }
  DBHANDLE db = NSFNoteGetDb(note);
  Prepared prepared(db);
  std::vector<std::string> taken = NSFNoteFileObjectNames(note);
  prepared.body_items.reserve(parts.GetNumberOfParts());
  for (size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
    const MIMESTRUCT& p = *parts.GetMimeStruct(i);
    if (!p.changed && p.original != nullptr && !p.original->empty()) {
      prepared.body_items.push_back({p.itemFlags, p.original});
    } else if (!PreparePart(db, i, p, &taken, &prepared)) {
      return false;
    }
  }

  // From here the note changes; every step is undone when a later one fails.
  const std::vector<BodyItem> old_body = ReadBodyItems(note, parts.GetNumberOfParts());
  std::vector<std::pair<ITEMREF, SavedItem>> repointed;
  std::vector<DWORD> replaced_objects;
  std::vector<ITEMREF> added_files;
  auto undo = [&] {
    STATUS worst = NOERROR;
    auto note_failure = [&](STATUS st) {
      if (st != NOERROR && worst == NOERROR) worst = st;
    };
    for (ITEMREF ref : added_files) note_failure(NSFItemDeleteByRef(note, ref));
    for (const auto& [ref, old] : repointed)
      note_failure(NSFItemReplaceValue(note, ref, old.value));
    note_failure(ReplaceBodyItems(note, old_body));
    // The note is still stored by the server after this; say so when it could not be restored.
    if (worst != NOERROR)
      LogLine(1, "DoMimeField: failed to restore the message's MIME parts", 0, worst);
  };
  if (STATUS st = ReplaceBodyItems(note, prepared.body_items)) {
    LogLine(1, "DoMimeField: NSFItemAppend Failed", 0, st);
    undo();
    return false;
  }
  for (const FileUpdate& f : prepared.file_updates) {
    SavedItem old;
    ITEMREF ref;
    DWORD old_rrv = 0;
    if (STATUS st = RepointFile(note, f, &old, &ref, &old_rrv)) {
      LogLine(1, "DoMimeField: NSFDbWriteObject Failed", 0, st);
      undo();
      return false;
    }
    repointed.emplace_back(ref, std::move(old));
    if (f.free_old) replaced_objects.push_back(old_rrv);
  }
  for (const FileUpdate& f : prepared.new_files) {
    FILEOBJECT file;
    file.Header.RRV = f.new_rrv;
    file.FileSize = f.size;
    file.FileCreated = file.FileModified = CurrentTimeDate();
    std::vector<BYTE> descriptor;
    ITEMREF ref;
    STATUS st = AppendFileObject(file, f.name, false, &descriptor);
    if (st == NOERROR) st = NSFItemAppendObject(note, ITEM_SUMMARY, kFileItem, descriptor, &ref);
    if (st != NOERROR) {
      LogLine(1, "DoMimeField: NSFItemAppend Failed", 0, st);
      undo();
      return false;
    }
    added_files.push_back(ref);
  }
  prepared.Keep();
  // The objects the changed parts no longer use. One in the sender's mail file (a web-posted
  // message's) belongs to that file and stays.
  // Best effort, as above: an object left behind has no owner and is reclaimed later.
  for (DWORD id : replaced_objects) (void)NSFDbFreeObject(db, id);
  return true;
}

}  // namespace emailmime
