// Reading a message's MIME parts, and the object bodies they name.
//
// Log texts are the system's own, misspellings included ("GetDBObect2", "repoen", "NExt"): keep
// them letter for letter.
#include <memory>
#include <string>
#include <vector>

#include "emailmime/mime_parts.h"
#include "extmngr/log.h"
#include "platform/base/ascii.h"
#include "platform/ods/fileobject.h"
#include "platform/storage/nsf.h"

namespace emailmime {

using namespace platform;
using zodi::LogLine;

namespace {

constexpr std::string_view kBodyItem = "Body";
// The object's file name as read from a part (the rest of a longer body is not a name).
constexpr size_t kMaxObjectName = 1024;

// A mail file path as written in the directory or a URL: '/' separators, no leading '/', with
// its ".nsf". Compared without regard to ASCII case, as the server's file names are.
std::string NormalizeDbPath(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  while (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (!AsciiEndsWithNoCase(p, ".nsf")) p += ".nsf";
  return p;
}

// The database of a web-posted message's objects: the mail file Path_Info names, accepted only
// when it is the sender's own mail file. Path_Info is an item of the message, so a message could
// otherwise name any database on the server (and have its objects read into the signed mail).
bool OpenPathInfoDatabase(NOTEHANDLE note, const MailFileResolver& resolve, UniqueDb* db) {
  std::optional<std::string> info = NSFItemGetTextString(note, "Path_Info");
  if (!info || info->empty()) {
    LogLine(0, "GetRRVDatabase-Failed to get PATH_INFO field", 0, 0);
    return false;
  }
  size_t nsf = AsciiFindNoCase<char>(*info, ".nsf");
  if (nsf == std::string::npos) {
    LogLine(0, "GetRRVDatabase-Failed to find the '.nsf' PATH_INFO field - %s", 0, 0,
            info->c_str());
    return false;
  }
  const std::string path = NormalizeDbPath(std::string_view(*info).substr(0, nsf + 4));
  const std::string sender_mail_file = resolve ? resolve() : std::string();
  if (sender_mail_file.empty() || !AsciiEqualsNoCase(path, NormalizeDbPath(sender_mail_file))) {
    LogLine(1, "GetRRVDatabase-PATH_INFO does not name the sender's mail file - %s", 0, 0,
            path.c_str());
    return false;
  }
  // The platform refuses any path that leaves the data directory.
  if (STATUS st = NSFDbOpen(path, db->out())) {
    LogLine(1, "GetRRVDatabase-Failed to open users mail file %s", 0, st, path.c_str());
    return false;
  }
  return true;
}

// Reads the object that the $FILE item named `name` describes (GetDBObjectData), into a buffer
// that the part's body then views rather than copies.
bool GetDBObjectData(NOTEHANDLE note, const MailFileResolver& sender_mail_file,
                     std::string_view name, std::shared_ptr<const std::vector<BYTE>>* out,
                     bool* elsewhere) {
  DWORD rrv = 0;
  bool compressed = false, any_file = false;
  // The scan ends early when the object is found; any other end leaves rrv 0, handled below.
  (void)NSFItemScan(note, [&](const ItemInfo& info) -> STATUS {
    if (info.type != TYPE_OBJECT || !AsciiEqualsNoCase(info.name, "$FILE")) return NOERROR;
    any_file = true;
    FileObjectView view;
    if (ReadFileObject(info.data(), &view) != NOERROR || view.name != name) return NOERROR;
    rrv = view.file.Header.RRV;
    compressed = FileObjectIsCompressed(view.file);
    return ERR_NOT_FOUND;  // ends the scan: found
  });
  if (!any_file) {
    LogLine(1, "GetDBObjectData-Failed to get $File Field", 0, 0);
    return false;
  }
  if (rrv == 0) {
    LogLine(1, "GetDBObjectData-Requested data in file '%s' but not found", 0, 0,
            std::string(name).c_str());
    return false;
  }
  if (compressed) {
    LogLine(1, "GetDBObect2-Object is compressed - there is no api to decompress this data", 0, 0);
    return false;
  }
  DBHANDLE db = NSFNoteGetDb(note);
  UniqueDb other;
  DWORD size = 0;
  WORD flags = 0;
  if (NSFDbGetObjectSize(db, rrv, &size, &flags) != NOERROR) {
    if (!OpenPathInfoDatabase(note, sender_mail_file, &other)) return false;
    db = other.get();
    *elsewhere = true;
    if (STATUS st = NSFDbGetObjectSize(db, rrv, &size, &flags)) {
      LogLine(1, "GetRRVDatabase-Failed to find the RRV in mail.box and the users mailfile-%s", 0,
              st, std::string(name).c_str());
      return false;
    }
  }
  if (flags & OBJECT_COMPRESSED) {
    LogLine(1, "GetDBObect2-Object is compressed - there is no api to decompress this data", 0, 0);
    return false;
  }
  auto bytes = std::make_shared<std::vector<BYTE>>();
  if (STATUS st = NSFDbReadObject(db, rrv, 0, size, bytes.get())) {
    LogLine(1, "GetDBObjectData-Requested data in file '%s' but not found", 0, st,
            std::string(name).c_str());
    return false;
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace

bool LoadObjectBody(NOTEHANDLE note, const MailFileResolver& sender_mail_file, MimeParts* parts,
                    size_t index) {
  MIMESTRUCT* p = parts->GetMimeStruct(index);
  if (p == nullptr || !p->inObject()) return false;
  if (p->objectLoaded) return true;
  std::shared_ptr<const std::vector<BYTE>> bytes;
  bool elsewhere = false;
  if (!GetDBObjectData(note, sender_mail_file, p->objectName, &bytes, &elsewhere)) return false;
  p->objectElsewhere = elsewhere;
  const std::string_view view = AsText(*bytes);
  p->body = PartBody(std::move(bytes), view);
  p->objectLoaded = true;
  return true;
}

void CopyEmailDetails(NOTEHANDLE note, const MailFileResolver& sender_mail_file, MimeParts* parts) {
  ITEMREF ref;
  WORD type = 0;
  std::span<const BYTE> value;
  if (NSFItemInfo(note, kBodyItem, &ref, &type, &value) != NOERROR) {
    LogLine(0, "CopyEmailDetails-Failed", 0, 0);
    return;
  }
  if (type != TYPE_MIME_PART) {
    LogLine(0, "CopyEmailDetails-Failed - not a MIME PART field", 0, 0);
    return;
  }
  while (true) {
    MimePartView view;
    ItemInfo info;
    // The part keeps the item's own buffer, shared with the note rather than copied: it stays as
    // read when the note's items are replaced, and an unchanged part is written back from it.
    std::shared_ptr<const std::vector<BYTE>> original;
    if (NSFItemQuery(note, ref, &info) != NOERROR ||
        NSFItemShareValue(note, ref, &original) != NOERROR ||
        MimePartSplitValue(*original, &view) != NOERROR) {
      LogLine(1, "CopyEmailDetails-NULL POINTER TO BLOCKID", 0, 0);
      parts->SetError();
      break;
    }
    if (parts->GetNumberOfParts() == 0xFFFF) {
      // The part count is 16-bit wherever parts are numbered.
      LogLine(1, "CopyEmailDetails-Error Detected - finishing", 0, 0);
      parts->SetError();
      break;
    }
    MIMESTRUCT part;
    part.header = view.header;
    part.boundary.assign(view.boundary);
    part.headers.assign(view.headers);
    part.original = std::move(original);
    part.itemFlags = info.flags;
    if (part.inObject()) {
      part.objectName.assign(view.body.substr(0, kMaxObjectName));
    } else if (!view.body.empty()) {
      part.body = PartBody(part.original, view.body);  // a view of the buffer the part keeps
    }
    // IsUserText or IsUserTextPlain, from the reading of the header block that the part keeps:
    // the shape analysis asks about every part's header block next.
    const PartHeaderInfo& h = part.HeaderInfo();
    const bool user_text = part.isBody() && (h.type == "text/html" || h.type == "text/plain") &&
                           h.disposition != "attachment";
    parts->AddMimePartEnd(std::move(part));
    if (user_text && parts->GetMimeStruct(parts->GetNumberOfParts())->inObject() &&
        !LoadObjectBody(note, sender_mail_file, parts, parts->GetNumberOfParts())) {
      LogLine(1, "Email contains MIME DATA in DBObject. GetDBObjectData Failed", 0, 0);
      parts->SetError();
    }
    if (parts->error()) {
      LogLine(0, "CopyEmailDetails-Error Detected - finishing", 0, 0);
      break;
    }
    STATUS st = NSFItemInfoNext(note, ref, kBodyItem, &ref, &type, &value);
    if (st != NOERROR) {
      LogLine(0, "CopyEmailDetails-NExt Item Not Found error.", 0, 0);
      break;
    }
    if (type != TYPE_MIME_PART) {
      LogLine(1, "CopyEmailDetails-NExt Item is NON MIME field - unable to continue.", 0, 0);
      parts->SetError();
      break;
    }
  }
}

}  // namespace emailmime
