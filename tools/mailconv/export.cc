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

// The body of a part kept in a database object: the $FILE item named by `file_name` leads to it.
STATUS ReadObjectBody(NOTEHANDLE note, std::string_view file_name, std::vector<BYTE>* out) {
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
  DBHANDLE db = NSFNoteGetDb(note);
  DWORD size = 0;
  WORD flags = 0;
  if (STATUS st = NSFDbGetObjectSize(db, rrv, &size, &flags)) {
    return st == ERR_OBJECT_NOT_FOUND ? ERR_MAILCONV_OBJECT_MISSING : st;
  }
  if (flags & OBJECT_COMPRESSED) return ERR_MAILCONV_OBJECT_COMPRESSED;
  return NSFDbReadObject(db, rrv, 0, size, out);
}

}  // namespace

STATUS MailExport(NOTEHANDLE note, std::string* out) {
  if (note == NULLHANDLE || out == nullptr) return ERR_INVALID_ARGUMENT;
  // The parts are views of the note's item values (nothing here changes the note) and of the
  // object bodies read, put together once at the end: a message's bytes are copied once, into
  // *out.
  struct Piece {
    std::string_view boundary, headers, body;
    size_t object = SIZE_MAX;  // index into `objects` of an object body
  };
  std::vector<Piece> pieces;
  std::vector<std::vector<BYTE>> objects;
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
      std::vector<BYTE> object_body;
      if (STATUS rs = ReadObjectBody(note, part.body, &object_body)) return rs;
      piece.object = objects.size();
      objects.push_back(std::move(object_body));
    }
    pieces.push_back(piece);
    st = NSFItemInfoNext(note, ref, kBodyItem, &ref, &type, &value);
  }
  if (st != ERR_ITEM_NOT_FOUND) return st;
  auto body_of = [&](const Piece& p) {
    return p.object == SIZE_MAX ? p.body : AsText(objects[p.object]);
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
    size += body_of(pieces[i]).size();
    if (i > 0) size += pieces[i].boundary.size() + pieces[i].headers.size();
  }
  // Room for the whole message before the header block is written into it, with some for the
  // lines it may gain; it is made larger (copying the header block only) if it gains more.
  out->clear();
  out->reserve(raw.size() + 1024 + size);
  AppendHeaderBlock(note, raw, pieces.front().headers, out);
  out->reserve(out->size() + size);
  out->append(body_of(pieces.front()));
  for (size_t i = 1; i < pieces.size(); ++i) {
    out->append(pieces[i].boundary);
    out->append(pieces[i].headers);
    out->append(body_of(pieces[i]));
  }
  return NOERROR;
}

}  // namespace mailconv
