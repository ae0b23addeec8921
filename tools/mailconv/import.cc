// MailImport: scanned message -> items of a note.
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emailmime/header_block.h"
#include "emailmime/header_text.h"
#include "emailmime/mime_scan.h"
#include "platform/base/ascii.h"
#include "platform/ods/fileobject.h"
#include "platform/ods/mime.h"
#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"
#include "tools/mailconv/header_items.h"
#include "tools/mailconv/mailconv.h"
#include "tools/mailconv/richtext_mail.h"

namespace mailconv {

using emailmime::AddrSpecOf;
using emailmime::ScanMessage;
using emailmime::ScannedMessage;
using emailmime::ScannedPart;
using platform::AsciiEqualsNoCase;

namespace {

using namespace platform;

// The largest variable data of one part item (the MIME_PART byte count is 16-bit).
constexpr size_t kMaxPartItemData = 0xFFFF;

// Database objects written by one import, freed again when the import fails.
class ObjectsWritten {
 public:
  explicit ObjectsWritten(DBHANDLE db) : db_(db) {}
  ~ObjectsWritten() {
    // An object not freed here is reclaimed once this process has ended.
    for (DWORD id : ids_) (void)NSFDbFreeObject(db_, id);
  }
  void Add(DWORD id) { ids_.push_back(id); }
  void Keep() { ids_.clear(); }

 private:
  DBHANDLE db_;
  std::vector<DWORD> ids_;
};

struct PendingFile {
  std::string name;
  FILEOBJECT file;
};

std::string UniqueFileName(size_t index, const std::vector<std::string>& taken) {
  char base[32];
  std::snprintf(base, sizeof base, "mime-part-%04zu", index);
  return UniqueFileObjectName(base, taken);
}

// The recipients the message goes to: the envelope's, else the addresses of To, Cc and Bcc.
std::vector<std::string> RecipientsOf(const std::vector<HeaderItem>& items,
                                      const ImportOptions& options) {
  if (!options.envelope_recipients.empty()) return options.envelope_recipients;
  std::vector<std::string> recipients;
  for (std::string_view name : {"SendTo", "CopyTo", "BlindCopyTo"}) {
    for (const HeaderItem& h : items) {
      if (!AsciiEqualsNoCase(h.item, name)) continue;
      for (const std::string& box : h.texts) {
        std::string addr = AddrSpecOf(box);
        bool seen = std::any_of(recipients.begin(), recipients.end(),
                                [&](const std::string& r) { return AsciiEqualsNoCase(r, addr); });
        if (!addr.empty() && !seen) recipients.push_back(addr);
      }
    }
  }
  return recipients;
}

// Keeps addresses unfit for Recipients or an envelope line out of both (an encoded line break in
// To: would otherwise become a second recipient line of the envelope): the caller's envelope
// recipients refuse the message; those of the header, and the sender (Principal), are left out.
// Header addresses are LMBCS, in which a line break is a prefixed control byte: they are checked
// as text. *bad gets the first address refused or left out. *kept gets the items without a
// Principal left out, when one is (the items themselves are shared: see DeriveHeadersOf).
STATUS KeepOutBadAddresses(const ImportOptions& options, const std::vector<HeaderItem>& items,
                           std::vector<std::string>* recipients, std::string* bad,
                           std::optional<std::vector<HeaderItem>>* kept) {
  const bool from_header = options.envelope_recipients.empty();
  auto unfit = [&](const std::string& address, bool lmbcs) {
    std::string text = lmbcs ? LmbcsToUtf8(address) : address;
    if (IsValidEnvelopeAddress(text)) return false;
    if (bad->empty()) *bad = text;
    return true;
  };
  if (!from_header) {
    for (const std::string& r : *recipients)
      if (unfit(r, false)) return ERR_MAILCONV_BAD_ADDRESS;
  } else {
    std::erase_if(*recipients, [&](const std::string& r) { return unfit(r, true); });
  }
  auto left_out = [&](const HeaderItem& h) {
    return AsciiEqualsNoCase(h.item, "Principal") && !h.texts.empty() && unfit(h.texts[0], true);
  };
  const auto first = std::find_if(items.begin(), items.end(), left_out);
  if (first != items.end()) {
    kept->emplace(items.begin(), first);
    std::copy_if(first + 1, items.end(), std::back_inserter(**kept),
                 [&](const HeaderItem& h) { return !left_out(h); });
  }
  return NOERROR;
}

STATUS WriteHeaderItems(NOTEHANDLE note, const std::vector<HeaderItem>& items,
                        const std::vector<std::string>& recipients) {
  if (STATUS st = NSFItemSetText(note, "Form", "Memo")) return st;
  for (const HeaderItem& h : items) {
    STATUS st = NOERROR;
    switch (h.kind) {
      case ItemKind::kTime:
        st = NSFItemSetTime(note, h.item, h.time);
        break;
      case ItemKind::kText:
      case ItemKind::kRawText:
        st = NSFItemSetText(note, h.item, h.texts.empty() ? std::string() : h.texts[0]);
        break;
      case ItemKind::kAddressList:
      case ItemKind::kTextList:
        st = h.texts.size() == 1 && h.kind == ItemKind::kTextList
                 ? NSFItemSetText(note, h.item, h.texts[0])
                 : NSFItemSetTextList(note, h.item, h.texts);
        break;
    }
    if (st != NOERROR) return st;
  }
  if (!recipients.empty()) {
    if (STATUS st = NSFItemSetTextList(note, "Recipients", recipients)) return st;
  }
  return NOERROR;
}

STATUS WritePart(NOTEHANDLE note, std::string_view message, const ScannedMessage& scan,
                 size_t index, const std::vector<std::string>& taken, ObjectsWritten* objects,
                 std::vector<PendingFile>* files) {
  const ScannedPart& p = scan.parts[index];
  std::string_view boundary = message.substr(p.begin, p.boundary_len);
  std::string_view headers = index == 0 ? std::string_view(scan.root_headers)
                                        : message.substr(p.begin + p.boundary_len, p.headers_len);
  std::string_view body = message.substr(p.begin + p.boundary_len + p.headers_len, p.body_len);
  MIME_PART header;
  header.PartType = static_cast<BYTE>(p.kind);
  if (!boundary.empty()) header.Flags |= MIME_PART_HAS_BOUNDARY;
  if (!headers.empty()) header.Flags |= MIME_PART_HAS_HEADERS;
  std::string object_name;
  if (boundary.size() + headers.size() + body.size() > kMaxPartItemData) {
    DBHANDLE db = NSFNoteGetDb(note);
    DWORD id = 0;
    if (STATUS st = NSFDbAllocObject(db, static_cast<DWORD>(body.size()), 0, &id)) return st;
    objects->Add(id);
    if (STATUS st = NSFDbWriteObject(db, id, AsBytes(body), 0)) return st;
    object_name = UniqueFileName(index + 1, taken);
    PendingFile f;
    f.name = object_name;
    f.file.Header.RRV = id;
    f.file.FileSize = static_cast<DWORD>(body.size());
    f.file.FileCreated = f.file.FileModified = CurrentTimeDate();
    files->push_back(f);
    header.Flags |= MIME_PART_BODY_IN_DBOBJECT;
    body = object_name;
  }
  // Built with its type word and handed over whole: the body is copied once, into the item.
  std::vector<BYTE> value;
  if (STATUS st = AppendMimePart(header, boundary, headers, body, true, &value)) return st;
  return NSFItemAppendValue(note, 0, kBodyItem, std::move(value));
}

}  // namespace

STATUS MailImport(NOTEHANDLE note, std::string_view message, const ImportOptions& options,
                  ImportReport* report) {
  if (note == NULLHANDLE) return ERR_INVALID_HANDLE;
  if (message.size() > kMaxMessageBytes) return ERR_MAILCONV_TOO_LARGE;
  if (NSFItemIsPresent(note, kBodyItem)) return ERR_MAILCONV_NOTE_HAS_BODY;
  ScannedMessage scan = ScanMessage(message);
  std::string_view raw = message.substr(0, scan.header_block_len);
  // Kept for export, which reads the same block again (DeriveHeadersOf). The scan's root headers
  // are those of the block, unless it left them out (a block past its limits).
  const std::shared_ptr<const DerivedHeaders> headers =
      DeriveHeadersOf(raw, scan.root_headers.empty() ? nullptr : &scan.root_headers);
  const std::vector<HeaderItem>& derived = headers->items;
  uint32_t defects = scan.defects | headers->defects;
  std::vector<std::string> recipients = RecipientsOf(derived, options);
  std::string bad;
  std::optional<std::vector<HeaderItem>> kept;
  STATUS bad_st = KeepOutBadAddresses(options, derived, &recipients, &bad, &kept);
  if (report != nullptr) report->bad_address = bad;
  if (bad_st != NOERROR) return bad_st;
  if (!bad.empty()) defects |= kDefectBadAddress;
  if (STATUS st = WriteHeaderItems(note, kept ? *kept : derived, recipients)) return st;
  if (STATUS st = NSFItemDelete(note, kRawHeadersItem); st != NOERROR && st != ERR_ITEM_NOT_FOUND) {
    return st;
  }
  if (STATUS st = NSFItemAppend(note, 0, kRawHeadersItem, TYPE_RFC822_TEXT, AsBytes(raw))) {
    return st;
  }

  if (options.rich_text) {
    if (report != nullptr) report->defects = defects;
    return WriteRichTextBody(note, message, scan);
  }

  ObjectsWritten objects(NSFNoteGetDb(note));
  std::vector<std::string> taken = NSFNoteFileObjectNames(note);
  std::vector<PendingFile> files;
  for (size_t i = 0; i < scan.parts.size(); ++i) {
    if (STATUS st = WritePart(note, message, scan, i, taken, &objects, &files)) return st;
    if (!files.empty()) taken.push_back(files.back().name);
  }
  // The descriptors follow the Body items, so that the parts stay one run of items.
  for (const PendingFile& f : files) {
    std::vector<BYTE> descriptor;
    if (STATUS st = AppendFileObject(f.file, f.name, false, &descriptor)) return st;
    if (STATUS st = NSFItemAppendObject(note, ITEM_SUMMARY, kFileItem, descriptor)) return st;
  }
  objects.Keep();
  if (report != nullptr) {
    report->parts = scan.parts.size();
    report->object_parts = files.size();
    report->defects = defects;
  }
  return NOERROR;
}

}  // namespace mailconv
