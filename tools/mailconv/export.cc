// MailExport: the Body parts of a note (with their objects) and its header items -> RFC 822.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emailmime/header_block.h"
#include "platform/base/ascii.h"
#include "platform/ods/fileobject.h"
#include "platform/ods/mime.h"
#include "platform/storage/nsf.h"
#include "tools/mailconv/export_headers.h"
#include "tools/mailconv/mailconv.h"
#include "tools/mailconv/richtext_mail.h"

namespace mailconv {

using platform::AsciiEqualsNoCase;

namespace {

using namespace platform;

// The object that keeps the body of a part, and its size: the $FILE item named by `file_name` leads
// to it.
STATUS FindObjectBody(NOTEHANDLE note, std::string_view file_name, DWORD* object_id, DWORD* size) {
  DWORD rrv = 0;
  bool compressed = false;
  // The scan stops with a status when it finds the item; rrv says whether it did.
  (void)NSFItemScan(note, [&](const ItemInfo& info) -> STATUS {
    FileObjectView view;
    if (info.type != TYPE_OBJECT || !AsciiEqualsNoCase(info.name, kFileItem) ||
        ReadFileObject(info.data(), &view) != NOERROR || view.name != file_name) {
      return NOERROR;
    }
    rrv = view.file.Header.RRV;
    compressed = FileObjectIsCompressed(view.file);
    return ERR_NOT_FOUND;  // any non-zero status ends the scan: found
  });
  if (rrv == 0) return ERR_MAILCONV_OBJECT_MISSING;
  if (compressed) return ERR_MAILCONV_OBJECT_COMPRESSED;
  WORD flags = 0;
  if (STATUS st = NSFDbGetObjectSize(NSFNoteGetDb(note), rrv, size, &flags)) {
    return st == ERR_OBJECT_NOT_FOUND ? ERR_MAILCONV_OBJECT_MISSING : st;
  }
  if (flags & OBJECT_COMPRESSED) return ERR_MAILCONV_OBJECT_COMPRESSED;
  *object_id = rrv;
  return NOERROR;
}

}  // namespace

STATUS MailExport(NOTEHANDLE note, std::string* out) {
  if (note == NULLHANDLE || out == nullptr) return ERR_INVALID_ARGUMENT;
  // The parts are views of the note's item values (nothing here changes the note) and the objects
  // that keep bodies, put together once at the end: a message's bytes are copied once, into *out.
  struct Piece {
    std::string_view boundary, headers, body;
    DWORD object = 0;  // the object that keeps the body, when not 0
    DWORD object_size = 0;
  };
  std::vector<Piece> pieces;
  ITEMREF ref;
  WORD type = 0;
  std::span<const BYTE> value;
  STATUS st = NSFItemInfo(note, kBodyItem, &ref, &type, &value);
  if (st == ERR_ITEM_NOT_FOUND) return ERR_MAILCONV_NO_BODY;
  if (st != NOERROR) return st;
  if (type == TYPE_COMPOSITE) return ExportRichTextMessage(note, out);
  while (st == NOERROR) {
    MimePartView part;
    if (type != TYPE_MIME_PART || MimePartSplitValue(value, &part) != NOERROR) {
      return ERR_MAILCONV_BODY_TYPE;
    }
    Piece piece{part.boundary, part.headers, part.body};
    if (part.header.Flags & MIME_PART_BODY_IN_DBOBJECT) {
      if (STATUS rs = FindObjectBody(note, part.body, &piece.object, &piece.object_size)) return rs;
    }
    pieces.push_back(piece);
    st = NSFItemInfoNext(note, ref, kBodyItem, &ref, &type, &value);
  }
  if (st != ERR_ITEM_NOT_FOUND) return st;
  auto body_size = [](const Piece& p) { return p.object == 0 ? p.body.size() : p.object_size; };
  const DBHANDLE db = NSFNoteGetDb(note);
  auto append_body = [&](const Piece& p) {
    if (p.object == 0) {
      out->append(p.body);
      return NOERROR;
    }
    return NSFDbAppendObject(db, p.object, out);
  };

  std::string_view raw;  // a view of the item: the note does not change here
  std::span<const BYTE> raw_value;
  WORD raw_type = 0;
  if (NSFItemInfo(note, kRawHeadersItem, nullptr, &raw_type, &raw_value) == NOERROR &&
      (raw_type == TYPE_RFC822_TEXT || raw_type == TYPE_TEXT) && raw_value.size() >= 2) {
    raw = AsText(raw_value.subspan(2));
  }
  // The message's own top level has no boundary line: the root's headers go into the header
  // block and its body follows it; every later part follows with its boundary line and headers.
  size_t size = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    size += body_size(pieces[i]);
    if (i > 0) size += pieces[i].boundary.size() + pieces[i].headers.size();
  }
  // Room for the whole message before the header block is written into it, with some for the
  // lines it may gain; it is made larger (copying the header block only) if it gains more.
  out->clear();
  out->reserve(raw.size() + 1024 + size);
  AppendHeaderBlock(note, raw, pieces.front().headers, out);
  out->reserve(out->size() + size);
  st = append_body(pieces.front());
  for (size_t i = 1; i < pieces.size() && st == NOERROR; ++i) {
    out->append(pieces[i].boundary);
    out->append(pieces[i].headers);
    st = append_body(pieces[i]);
  }
  if (st != NOERROR) out->clear();  // never half a message
  return st;
}

}  // namespace mailconv
