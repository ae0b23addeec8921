// CopyAttachments and the reading of a configuration's files.
//
// Log texts are the system's own, misspellings included ("creaet", "Itens"): keep them letter for
// letter.
#include "extmngr/attachments.h"

#include <utility>

#include "extmngr/log.h"
#include "platform/base/ascii.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace zodi {

using namespace platform;

namespace {

// Reads the object of one descriptor from the configuration's database. False (logged) when it
// cannot be read.
bool ReadFileBytes(DBHANDLE db, int number, ConfigAttachment* out) {
  DWORD size = 0;
  if (STATUS st = NSFDbGetObjectSize(db, out->file.Header.RRV, &size, &out->objectFlags)) {
    LogLine(1, "CopyAttachment-Failed to read Object Size", 0, st);
    return false;
  }
  if (size > kMaxCopiedAttachmentBytes) {
    LogLine(1, "CopyAttachment-Failed to Allocate memory for attachment %d", 0, 0, number);
    return false;
  }
  std::vector<BYTE> data;
  if (STATUS st = NSFDbReadObject(db, out->file.Header.RRV, 0, size, &data)) {
    LogLine(1, "CopyAttachment-Failed to read Object", 0, st);
    return false;
  }
  out->bytes.assign(data.begin(), data.end());
  return true;
}

// Writes one file into the message: its object, then the $FILE item naming it. On failure
// (logged) the object goes again, so no half-copied file stays behind.
bool WriteFile(NOTEHANDLE note, const ConfigAttachment& f) {
  DBHANDLE db = NSFNoteGetDb(note);
  DWORD object = 0;
  if (STATUS st =
          NSFDbAllocObject(db, static_cast<DWORD>(f.bytes.size()), f.objectFlags, &object)) {
    LogLine(1, "CopyAttachment-Failed to allocate new Object", 0, st);
    return false;
  }
  STATUS st = f.bytes.empty() ? NOERROR : NSFDbWriteObject(db, object, AsBytes(f.bytes), 0);
  if (st != NOERROR) {
    LogLine(1, "CopyAttachment-Failed to write new object", 0, st);
    (void)NSFDbFreeObject(db, object);
    return false;
  }
  FILEOBJECT file = f.file;
  file.Header.RRV = object;
  const std::string name = UniqueFileObjectName(f.name, NSFNoteFileObjectNames(note));
  std::vector<BYTE> descriptor;
  st = AppendFileObject(file, name, /*with_type_word=*/false, &descriptor);
  if (st == NOERROR) st = NSFItemAppendObject(note, ITEM_SUMMARY, "$FILE", descriptor);
  if (st != NOERROR) {
    LogLine(1, "CopyAttachment-Failed to creaet new object", 0, st);
    (void)NSFDbFreeObject(db, object);
    return false;
  }
  return true;
}

}  // namespace

std::vector<ConfigAttachment> ReadConfigAttachments(NOTEHANDLE config, const ShownPictures* shown) {
  std::vector<ConfigAttachment> files;
  DBHANDLE db = NSFNoteGetDb(config);
  ITEMREF item;
  std::span<const BYTE> value;
  WORD type = 0;
  STATUS st = NSFItemInfo(config, "$FILE", &item, &type, &value);
  if (st != NOERROR) {
    LogLine(0, "CopyAttachments:NSFItemInfo Failed", 0, st);
    return files;
  }
  const UNID unid = NSFNoteGetUNID(config);
  for (int number = 1; st == NOERROR;
       ++number, st = NSFItemInfoNext(config, item, "$FILE", &item, &type, &value)) {
    FileObjectView view;
    if (type != TYPE_OBJECT || value.size() < 2 ||
        ReadFileObject(value.subspan(2), &view) != NOERROR) {
      LogLine(1, "CopyAttachments:$FILE item %d is no file - skipped", 0, 0, number);
      continue;
    }
    // A picture that the document shows (config import marks the ones its !image commands name),
    // or that the message's signature showed, is not sent as a file.
    if ((view.file.Flags & FILE_FLAG_INDOC) != 0 ||
        (shown != nullptr && shown->contains(MakeShownPicture(unid, view.name))))
      continue;
    ConfigAttachment f;
    f.name = std::string(view.name);
    f.file = view.file;
    if (ReadFileBytes(db, number, &f)) files.push_back(std::move(f));
  }
  LogLine(0, "CopyAttachments:NSFItemInfoNext - no more Itens", 0, 0);
  return files;
}

int CopyAttachments(NOTEHANDLE config, NOTEHANDLE note, const ShownPictures* shown) {
  int copied = 0;
  for (const ConfigAttachment& f : ReadConfigAttachments(config, shown))
    copied += WriteFile(note, f) ? 1 : 0;
  return copied;
}

std::vector<emailmime::FileAttachment> MimeAttachmentFiles(
    const std::vector<ConfigAttachment>& files) {
  std::vector<emailmime::FileAttachment> out;
  for (const ConfigAttachment& f : files) {
    if (FileObjectIsCompressed(f.file) || (f.objectFlags & OBJECT_COMPRESSED) != 0) {
      LogLine(1,
              "CopyAttachment:The file is compressed - Veltrix mail signature is unable to "
              "uncompress attachments %s",
              0, 0, f.name.c_str());
      continue;
    }
    out.push_back({LmbcsToUtf8(f.name), f.bytes});
  }
  return out;
}

}  // namespace zodi
