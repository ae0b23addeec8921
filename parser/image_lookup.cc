// `!image`.
//
// Log texts are the system's own, misspellings and double blanks included ("JPG only  - file",
// "ond"): keep them letter for letter.
#include "parser/image_lookup.h"

#include <memory>
#include <string>
#include <vector>

#include "emailmime/inline_images.h"
#include "extmngr/cache_refresh.h"
#include "extmngr/log.h"
#include "extmngr/template_context.h"
#include "extmngr/view_reader.h"
#include "platform/base/ascii.h"
#include "platform/ods/fileobject.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace parser {
namespace {

using namespace platform;
using zodi::LogLine;

// The attachment `file` of the document `key` in view `view` of database `path` (all LMBCS); its
// bytes are null when it cannot be read (logged).
zodi::CachedPicture ReadImage(const std::string& path, const std::string& view,
                              const std::string& key, const std::string& file) {
  UniqueDb db;
  STATUS st = NSFDbOpen(path, db.out());
  if (st != NOERROR) {
    LogLine(1, "DoImageLookup-Failed to open database %s", 0, st, path.c_str());
    return {};
  }
  zodi::ViewReader reader;
  std::vector<NOTEID> ids;
  if ((st = reader.Find(db.get(), view)) == NOERROR && (st = reader.Open()) == NOERROR)
    st = reader.ReadKey(key, &ids);
  if (st != NOERROR || ids.empty()) {
    LogLine(1, "DoImageLookup-No Documents found(2)! - %s - %s - %s", 0, st, path.c_str(),
            view.c_str(), key.c_str());
    return {};
  }
  if (ids.size() > 1)
    LogLine(0, "DODBLOOKUP-WARNING Multiple documents found - using first one!.", 0, 0);
  UniqueNote note;
  if ((st = NSFNoteOpen(db.get(), ids.front(), 0, note.out())) != NOERROR) {
    LogLine(1, "DoImageLookup-Failed to open the document %s - %s - %s", 0, st, path.c_str(),
            view.c_str(), key.c_str());
    return {};
  }
  std::shared_ptr<const std::string> bytes;
  (void)NSFItemScan(note.get(), [&](const ItemInfo& info) -> STATUS {
    if (bytes != nullptr || info.type != TYPE_OBJECT || !AsciiEqualsNoCase(info.name, "$FILE"))
      return NOERROR;
    FileObjectView fo;
    if (ReadFileObject(info.data(), &fo) != NOERROR || !AsciiEqualsNoCase(fo.name, file))
      return NOERROR;
    if (FileObjectIsCompressed(fo.file)) {
      LogLine(1,
              "CopyAttachment:The file is compressed - Veltrix mail signature is unable to "
              "uncompress attachments %s",
              0, 0, file.c_str());
      return NOERROR;
    }
    DWORD size = 0;
    WORD flags = 0;
    if (NSFDbGetObjectSize(db.get(), fo.file.Header.RRV, &size, &flags) != NOERROR) {
      LogLine(1, "CopyAttachment-Failed to read Object Size", 0, 0);
      return NOERROR;
    }
    std::vector<BYTE> data;
    if (NSFDbReadObject(db.get(), fo.file.Header.RRV, 0, size, &data) != NOERROR) {
      LogLine(1, "CopyAttachment-Failed to read Object", 0, 0);
      return NOERROR;
    }
    bytes = std::make_shared<const std::string>(data.begin(), data.end());
    return NOERROR;
  });  // a damaged item ends the walk; what was found so far stands
  if (bytes == nullptr)
    LogLine(1, "CopyAttachments:Failed to find image in document %s - %s - %s - %s ", 0, 0,
            path.c_str(), view.c_str(), key.c_str(), file.c_str());
  return {std::move(bytes), NSFNoteGetUNID(note.get())};
}

}  // namespace

bool DoImageLookup(const ScanContext& scan, const TemplateText<char16_t>& command,
                   CommandResult* result) {
  result->noCache = true;
  if (scan.images == nullptr) {
    LogLine(0, "DoImageLookup-Param-NULL CACHE - ignoring", 0, 0);
    result->text.remove();
    return false;
  }
  icu::UnicodeString db, view, key, file, attributes;
  if (!GETNAMEDPARAM("db=", command, &db)) {
    LogLine(1, "DoImageLookup-Param-db-FAILED", 0, 0);
    return false;
  }
  if (!GETNAMEDPARAM("view=", command, &view)) {
    LogLine(1, "DoImageLookup-Param-view-FAILED", 0, 0);
    return false;
  }
  if (!GETNAMEDPARAM("key=", command, &key)) {
    LogLine(1, "DoImageLookup-Param-key-FAILED", 0, 0);
    return false;
  }
  if (!GETNAMEDPARAM("file=", command, &file)) {
    LogLine(1, "DoImageLookup-Param-image-FAILED", 0, 0);
    return false;
  }
  (void)GETNAMEDPARAM("attributes=", command, &attributes);  // none: no attributes

  const std::string path = UnicodeToLmbcs(db), view_name = UnicodeToLmbcs(view),
                    key_text = UnicodeToLmbcs(key), file_name = UnicodeToLmbcs(file);
  // The cache key holds the four texts with their lengths, so no two commands share one.
  std::string cache_key;
  for (const std::string* part : {&path, &view_name, &key_text, &file_name})
    cache_key += std::to_string(part->size()) + ":" + *part;
  zodi::SignatureCache* cache = zodi::CurrentCache();
  zodi::CachedPicture picture =
      cache != nullptr ? cache->imageCache().Find(cache_key) : zodi::CachedPicture{};
  if (picture.bytes == nullptr) {
    LogLine(0, "DoImageLookup-reading %s of %s from %s", 0, 0, file_name.c_str(), key_text.c_str(),
            path.c_str());
    picture = ReadImage(path, view_name, key_text, file_name);
    if (picture.bytes == nullptr) return false;
    if (cache != nullptr) cache->imageCache().Store(cache_key, picture);
  }
  const int n = scan.images->AddImage(picture.bytes, attributes);
  if (n < 0) {
    LogLine(1, "CopyAttachment:Unsupported image type BMP,GIF and JPG only  - file %s", 0, 0,
            file_name.c_str());
    return false;
  }
  // The picture is shown inline: when it is an attachment of a configuration that signs this
  // message, that attachment is not copied into the message as a file as well.
  if (scan.context != nullptr)
    scan.context->picturesShown.insert(zodi::MakeShownPicture(picture.document, file_name));
  result->text = emailmime::ImagePlaceholder(static_cast<size_t>(n));
  return true;
}

}  // namespace parser
