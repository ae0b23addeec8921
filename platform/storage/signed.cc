// Signed and sealed mail. Two kinds exist side by side: the platform's own signature and seal
// items, and Internet mail whose MIME body is signed or encrypted. Either must be recognised so
// that nothing alters such a message by accident (a changed byte breaks an S/MIME or PGP
// signature; an encrypted body cannot take a signature at all).
#include <strings.h>

#include <algorithm>
#include <string>

#include "platform/base/ascii.h"
#include "platform/ods/fileobject.h"
#include "platform/ods/mime.h"
#include "platform/storage/internal.h"

namespace platform {
namespace {

// The value of the first Content-Type header of a header block (lower-cased, folded lines joined).
std::string ContentType(std::string_view headers) {
  std::string lower = AsciiLower(headers);
  size_t pos = 0;
  while (pos < lower.size()) {
    size_t eol = lower.find('\n', pos);
    if (eol == std::string::npos) eol = lower.size();
    if (lower.compare(pos, 13, "content-type:") == 0) {
      std::string value = lower.substr(pos + 13, eol - pos - 13);
      // Continuation lines start with a blank.
      size_t next = eol + 1;
      while (next < lower.size() && (lower[next] == ' ' || lower[next] == '\t')) {
        size_t e = lower.find('\n', next);
        if (e == std::string::npos) e = lower.size();
        value += lower.substr(next, e - next);
        next = e + 1;
      }
      std::erase(value, '\r');
      return value;
    }
    pos = eol + 1;
  }
  return {};
}

// The media type ("multipart/signed") of a Content-Type value, without blanks.
std::string MediaType(const std::string& content_type) {
  std::string t = content_type.substr(0, content_type.find(';'));
  std::erase_if(t, [](char c) { return c == ' ' || c == '\t'; });
  return t;
}

// A parameter of a lower-cased Content-Type value, unquoted (for case-insensitive tokens such
// as smime-type).
std::string Param(const std::string& lower_ct, std::string_view name) {
  std::string key = std::string(name) + "=";
  size_t at = 0;
  while ((at = lower_ct.find(key, at)) != std::string::npos) {
    if (at == 0 || lower_ct[at - 1] == ';' || lower_ct[at - 1] == ' ' || lower_ct[at - 1] == '\t')
      break;
    at += key.size();
  }
  if (at == std::string::npos) return {};
  size_t start = at + key.size();
  if (start < lower_ct.size() && lower_ct[start] == '"') {
    size_t end = lower_ct.find('"', start + 1);
    return lower_ct.substr(start + 1,
                           end == std::string::npos ? std::string::npos : end - start - 1);
  }
  size_t end = lower_ct.find_first_of("; \t", start);
  return lower_ct.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct BodyPart {
  Item* item;
  MimePartView view;
};

std::vector<BodyPart> BodyParts(NoteObject* n) {
  std::vector<BodyPart> parts;
  for (Item& it : n->items) {
    if (it.type() != TYPE_MIME_PART || ::strcasecmp(it.name.c_str(), "Body") != 0) continue;
    BodyPart p{&it, {}};
    if (MimePartSplitValue(it.value, &p.view) != NOERROR) return {};
    parts.push_back(p);
  }
  return parts;
}

bool HasItem(NoteObject* n, std::string_view name) {
  return n->items.Find(name) < n->items.size();
}

}  // namespace

bool NSFNoteIsSignedOrSealed(NOTEHANDLE h, bool* is_signed, bool* is_sealed) {
  bool sig = false, seal = false;
  if (NoteObject* n = storage::CheckNote(h)) {
    sig = HasItem(n, "$Signature");
    seal = HasItem(n, "$Seal") || HasItem(n, "$SealData");
    std::vector<BodyPart> parts = BodyParts(n);
    if (!parts.empty()) {
      std::string ct = ContentType(parts[0].view.headers);
      std::string type = MediaType(ct);
      if (type == "multipart/signed") {
        sig = true;
      } else if (type == "multipart/encrypted") {
        seal = true;
      } else if (type == "application/pkcs7-mime" || type == "application/x-pkcs7-mime") {
        std::string smime = Param(ct, "smime-type");
        if (smime == "signed-data") {
          sig = true;
        } else {
          seal = true;  // enveloped data, or unknown: never touch it
        }
      }
    }
  }
  if (is_signed != nullptr) *is_signed = sig;
  if (is_sealed != nullptr) *is_sealed = seal;
  return sig || seal;
}

STATUS NSFNoteUnsign(NOTEHANDLE h) {
  NoteObject* n = storage::CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  bool removed_item = false;
  if (HasItem(n, "$Signature")) {
    n->items.EraseIf(
        [](const Item& it) { return ::strcasecmp(it.name.c_str(), "$Signature") == 0; });
    removed_item = true;
  }
  std::vector<BodyPart> parts = BodyParts(n);
  if (parts.empty()) return removed_item ? NOERROR : ERR_NOTE_UNSIGNED;
  std::string ct = ContentType(parts[0].view.headers);
  std::string type = MediaType(ct);
  if (type == "application/pkcs7-mime" || type == "application/x-pkcs7-mime") {
    // The signed content is encoded inside the signature itself; it cannot be taken out here.
    return ERR_UNSUPPORTED;
  }
  if (type != "multipart/signed") return removed_item ? NOERROR : ERR_NOTE_UNSIGNED;

  // The container's boundary, as written (boundaries are case-sensitive).
  std::string_view headers = parts[0].view.headers;
  std::string lower = AsciiLower(headers);
  size_t b = lower.find("boundary=");
  if (b == std::string::npos) return ERR_UNSUPPORTED;
  std::string boundary;
  size_t start = b + 9;
  if (start < headers.size() && headers[start] == '"') {
    size_t end = headers.find('"', start + 1);
    if (end == std::string_view::npos) return ERR_UNSUPPORTED;
    boundary = std::string(headers.substr(start + 1, end - start - 1));
  } else {
    size_t end = headers.find_first_of("; \t\r\n", start);
    boundary = std::string(headers.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start));
  }
  const std::string open = "--" + boundary;
  auto line_is = [](std::string_view line, const std::string& want) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t')) {
      line.remove_suffix(1);
    }
    return line == want;
  };
  // The container's own children: the signed content, then the signature, then the closing line.
  std::vector<size_t> children;
  size_t closing = 0;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (line_is(parts[i].view.boundary, open)) children.push_back(i);
    if (line_is(parts[i].view.boundary, open + "--")) {
      closing = i;
      break;
    }
  }
  if (children.size() < 2 || closing == 0) return ERR_UNSUPPORTED;
  size_t content = children[0];
  size_t signature = children[1];

  // The signed content becomes the root: its headers (with the message's MIME-Version kept) and
  // its body, without its boundary line.
  std::string root_headers(parts[content].view.headers);
  if (lower.find("mime-version:") != std::string::npos &&
      AsciiLower(root_headers).find("mime-version:") == std::string::npos) {
    root_headers.insert(0, "MIME-Version: 1.0\r\n");
  }
  MIME_PART root = parts[content].view.header;
  root.Flags &= ~static_cast<DWORD>(MIME_PART_HAS_BOUNDARY);
  std::vector<BYTE> new_root;
  STATUS st = AppendMimePart(root, "", root_headers, parts[content].view.body, true, &new_root);
  if (st != NOERROR) return st;

  // Object files of the parts that go away.
  std::vector<std::string> dropped_files;
  for (size_t i = signature; i < parts.size() && i <= closing; ++i) {
    if (parts[i].view.header.Flags & MIME_PART_BODY_IN_DBOBJECT)
      dropped_files.emplace_back(parts[i].view.body);
  }
  std::vector<DWORD> keep_serials;
  for (size_t i = content + 1; i < signature; ++i) keep_serials.push_back(parts[i].item->serial);
  // Every non-Body item stays in place; the new root takes the first Body part's place, the signed
  // content's parts follow it, and the other Body parts go.
  DWORD root_serial = parts[0].item->serial;
  parts[0].item->value = std::move(new_root);
  n->items.EraseIf([&](const Item& it) {
    bool is_body = it.type() == TYPE_MIME_PART && ::strcasecmp(it.name.c_str(), "Body") == 0;
    return is_body && it.serial != root_serial &&
           std::find(keep_serials.begin(), keep_serials.end(), it.serial) == keep_serials.end();
  });
  for (const std::string& file : dropped_files) {
    n->items.EraseIf([&](const Item& it) {
      if (it.type() != TYPE_OBJECT) return false;
      FileObjectView fo;
      return ReadFileObject(std::span<const BYTE>(it.value).subspan(2), &fo) == NOERROR &&
             fo.name == file;
    });
  }
  return NOERROR;
}

}  // namespace platform
