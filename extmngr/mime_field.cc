// DOMIMEFIELD and the two signature sources: MIME items of the configuration document
// (DoNotesHTMLInsert) and text items (DoHtmlFileInsert).
//
// Log texts are the system's own, typos included ("DDoHtmlFileInsert", "PostConfigure1"): keep
// them letter for letter.
#include "extmngr/mime_field.h"

#include <set>
#include <string>
#include <vector>

#include "emailmime/charset.h"
#include "emailmime/inline_images.h"
#include "emailmime/mime_insert.h"
#include "extmngr/groups.h"
#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "parser/parser.h"
#include "platform/ods/mime.h"
#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace zodi {
using namespace platform;
using emailmime::MimeParts;

namespace {

// Logged when the configuration document has no item for the chosen MIME signature slot; the
// insertion then adds nothing and leaves the error flag alone.
constexpr char kNullSlotLine[] =
    "DoNotesHTMLInsert:INTERNAL-ERROR-Null BLOCKID-you may need to resave your configuration "
    "documents";
// The same notice for a missing text-item signature slot (DoHtmlFileInsert).
constexpr char kNullFileSlotLine[] =
    "DDoHtmlFileInsert:INTERNAL-ERROR-Null BLOCKID-you may need to resave your configuration "
    "documents";

// Copies exactly length() UTF-16 code units of s, so nothing depends on a terminator.
std::u16string U16(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

// Runs the template scanner over the text with the message's note; the LDAP handle is taken from
// context only when context is non-null. For HTML, images collects the pictures named by `!image`
// commands so that MergeSignature can turn them into parts.
icu::UnicodeString Expand(icu::UnicodeString text, parser::TextFormat format, NOTEHANDLE note,
                          TemplateContext* context, emailmime::BinaryData* images = nullptr) {
  parser::FINDCOMMAND(context, note, text, format, images,
                      context != nullptr ? context->ldap : nullptr);
  return text;
}

// The per-call state the insert helpers share. DOMIMEFIELD builds it once; merged points at the
// caller's counter, which every merge adds to.
struct Insertion {
  NOTEHANDLE note;
  NOTEHANDLE config;
  TemplateContext* context;
  const emailmime::InsertSettings* settings;
  MimeParts* parts;
  int* merged;
  size_t position;      // of the configuration in the message's selection, from 1
  std::string imageId;  // the <id> of the pictures' content IDs
};

// A picture part stored with an HTML signature.
struct StoredPicture {
  std::string headers, body;
};

// Expands a signature and merges it into the message's text parts of its kind. An HTML signature
// brings its pictures (those stored with it and those of its `!image` commands): they go into the
// message only when the signature did, and after it, so that an img reference never goes out
// without its part (a failure sets the error flag, and the caller drops both).
void MergeSignature(const Insertion& in, icu::UnicodeString text, bool html,
                    const std::vector<StoredPicture>& stored) {
  // A plain signature brings no pictures: it is expanded as plain text and merged into plain parts
  // only.
  if (!html) {
    text = Expand(std::move(text), parser::TextFormat::kPlain, in.note, in.context);
    *in.merged += emailmime::CopyHTMLField(in.parts, *in.settings, text, false);
    return;
  }
  emailmime::BinaryData images;
  text = Expand(std::move(text), parser::TextFormat::kHtml, in.note, in.context, &images);
  // One set of content IDs, starting from those already in the message, is passed to both picture
  // loops below.
  std::set<std::string> used = emailmime::ContentIdsInUse(*in.parts);
  std::vector<emailmime::MIMESTRUCT> pictures;
  for (const StoredPicture& p : stored) {
    emailmime::MIMESTRUCT part;
    // A stored picture that cannot be prepared is dropped and logged; the other pictures and the
    // text still go in.
    if (emailmime::PrepareSignatureImagePart(p.headers, p.body, &used, &text, &part)) {
      pictures.push_back(std::move(part));
    } else {
      LogLine(0, "DoNotesHTMLInsert-signature picture not copied", 0, 0);
    }
  }
  // The `!image` pictures take their content IDs from the message's image id and the
  // configuration's position.
  for (emailmime::MIMESTRUCT& part :
       emailmime::ParseHTMLImages(images, in.imageId, in.position, &used, &text))
    pictures.push_back(std::move(part));
  const int merged = emailmime::CopyHTMLField(in.parts, *in.settings, text, true);
  *in.merged += merged;
  // Example: a message with no HTML text part to receive the signature gives merged == 0, so its
  // prepared pictures are discarded.
  if (merged > 0 && !pictures.empty()) emailmime::AddImageParts(in.parts, std::move(pictures));
}

// Reads a MIME signature that may be stored as several consecutive items named item, collecting
// every text and picture before anything is merged.
void DoNotesHTMLInsert(const Insertion& in, const SignatureSlot& slot, std::string_view item) {
  if (!slot.found) {
    // A configuration without this signature (a sub-signature with HTML only, say) is normal.
    LogLine(0, "%s", 0, 0, kNullSlotLine);
    return;
  }
  if (slot.type != TYPE_MIME_PART) {
    LogLine(1, "DoNotesHTMLInsert:TYPE_MIME_PART not detected:%d", 0, 0, slot.type);
    return;
  }
  // A copy of the slot's reference, because NSFItemInfoNext overwrites ref as it walks to the next
  // item.
  ITEMREF ref = slot.item;
  WORD type = TYPE_MIME_PART;
  std::span<const BYTE> value;
  ItemInfo info;
  // A failed query returns without logging and without setting the error flag.
  if (NSFItemQuery(in.config, ref, &info) != NOERROR) return;
  value = info.value;
  // The signature's texts and pictures first: the pictures go with the HTML text, whatever their
  // order in the item.
  struct Text {
    icu::UnicodeString text;
    bool html;
  };
  std::vector<Text> texts;
  std::vector<StoredPicture> pictures;
  // Stops at the first following item of the same name whose type is not MIME, or when no further
  // item is found.
  while (type == TYPE_MIME_PART) {
    MimePartView part;
    // Parts that do not split, are not body parts, or keep their body in a database object are
    // skipped.
    if (MimePartSplitValue(value, &part) == NOERROR && part.header.PartType == MIME_PART_BODY &&
        (part.header.Flags & MIME_PART_BODY_IN_DBOBJECT) == 0) {
      // IsUserTextPlain and IsUserText, from one reading of the header block.
      const emailmime::PartHeaderInfo h = emailmime::ReadPartHeader(part.headers);
      // Anything that is neither user text/plain nor user text/html is kept as a stored picture,
      // and that includes parts with an attachment disposition.
      const bool user = h.disposition != "attachment";
      const bool plain = user && h.type == "text/plain";
      const bool html = !plain && user && h.type == "text/html";
      if (plain || html) {
        icu::UnicodeString text;
        // A body that cannot be decoded sets the error flag and returns before any text is merged,
        // so no part of this signature goes in.
        if (!emailmime::ConvertToUnicode(part.body, h.charset,
                                         emailmime::ParseTransferEncoding(h.encoding), &text)) {
          LogLine(1, "DoNotesHTMLInsert-cannot decode the signature in '%s'", 0, 0,
                  std::string(item).c_str());
          in.parts->SetError();
          return;
        }
        texts.push_back({std::move(text), html});
      } else {
        pictures.push_back({std::string(part.headers), std::string(part.body)});
      }
    }
    if (NSFItemInfoNext(in.config, ref, item, &ref, &type, &value) != NOERROR) break;
  }
  // Texts are merged in their stored order, and each one receives the full list of pictures. Once
  // a merge sets the error flag, the texts after it are skipped.
  for (Text& t : texts) {
    if (in.parts->error()) break;
    MergeSignature(in, std::move(t.text), t.html, pictures);
  }
}

// The text of a text item with its NUL line separators as CR LF.
icu::UnicodeString TextItemWithCrlf(NOTEHANDLE note, const SignatureSlot& slot) {
  ItemInfo info;
  // A failed query gives an empty text.
  if (NSFItemQuery(note, slot.item, &info) != NOERROR) return {};
  std::string lmbcs;
  // List entries are joined by CR LF with none after the last, so "a" and "b" become "a\r\nb".
  // Item types other than text and text list give an empty text.
  if (slot.type == TYPE_TEXT_LIST) {
    for (const std::string& entry : NSFItemGetTextList(note, info.name)) {
      if (!lmbcs.empty()) lmbcs += "\r\n";
      lmbcs += entry;
    }
  } else if (slot.type == TYPE_TEXT) {
    for (BYTE b : info.data()) {
      if (b == 0) {
        lmbcs += "\r\n";
      } else {
        lmbcs += static_cast<char>(b);
      }
    }
  }
  // The LMBCS conversion runs on the whole text once the CR LF pairs are in place.
  return LmbcsToUnicode(lmbcs);
}

void DoHtmlFileInsert(const Insertion& in, const SignatureSlot& slot, bool html) {
  if (!slot.found) {
    LogLine(0, "%s", 0, 0, kNullFileSlotLine);
    return;
  }
  // Text items store no pictures; an HTML file signature gets only the pictures of its `!image`
  // commands.
  MergeSignature(in, TextItemWithCrlf(in.config, slot), html, {});
}

}  // namespace

emailmime::ReplyMarkers ReadReplyMarkers(DBHANDLE db) {
  std::vector<std::u16string> markers;
  for (const icu::UnicodeString& m : GETMETADATA(db, "ForwardReplyString"))
    markers.push_back(U16(m));
  std::vector<emailmime::LinePattern> patterns;
  for (const icu::UnicodeString& entry : GETMETADATA(db, "ForwardReplyStringIPhone")) {
    // Example: "ab|c|d" gives first = 2 and second = 4, which yields start "ab", middle "c" and
    // end "d". Any later bars stay inside the end part. An entry with fewer than two bars is
    // logged and skipped.
    const int32_t first = entry.indexOf(u'|');
    if (first < 0) {
      LogLine(0, "CheckIphoneReplyString-iPosI1 = 0", 0, 0);
      continue;
    }
    const int32_t second = entry.indexOf(u'|', first + 1);
    if (second < 0) {
      LogLine(0, "CheckIphoneReplyString-iPosI2 = 0", 0, 0);
      continue;
    }
    patterns.push_back({U16(entry.tempSubString(0, first)),
                        U16(entry.tempSubString(first + 1, second - first - 1)),
                        U16(entry.tempSubString(second + 1))});
  }
  return emailmime::ReplyMarkers(markers, patterns);
}

bool DOMIMEFIELD(NOTEHANDLE note, const ConfigCollection& collection, const CollectedConfig& config,
                 const SignatureSlots& slots, TemplateContext* context,
                 const emailmime::ReplyMarkers* reply_markers, size_t position, MimeParts* parts,
                 int* merged) {
  *merged = 0;
  // An error already flagged by an earlier step on these parts blocks the insertion.
  if (parts->error()) {
    LogLine(1, "An Error has been detected processing a MIME Email(PostCopy) - signature not added",
            0, 0);
    return false;
  }
  // An empty parts list returns false without setting the error flag.
  if (parts->GetNumberOfParts() == 0) {
    LogLine(0, "DOMIMEFIELD-No Items to add back", 0, 0);
    return false;
  }
  emailmime::MimeLayout layout;
  // A failed Configure is only logged; the call goes on unless it also set the error flag, which
  // is checked next.
  if (!emailmime::Configure(parts, &layout, config.related, config.mixed,
                            collection.convertPlainToHtml)) {
    LogLine(1,
            "An Error has been detected processing a MIME Email(PostConfigure1) - signature not "
            "added",
            0, 0);
  }
  if (parts->error()) {
    LogLine(1,
            "An Error has been detected processing a MIME Email(PostConfigure2) - signature not "
            "added",
            0, 0);
    return false;
  }

  emailmime::InsertSettings settings;
  settings.audience = config.insertType;
  settings.top = config.insertAsHeader != 0;
  settings.noSearch = config.insertAsFooter != 0;
  settings.related = config.related != 0;
  settings.mixed = config.mixed != 0;
  settings.convertPlainToHtml = collection.convertPlainToHtml != 0;
  settings.useEmailCharset = collection.useEmailCharset != 0;
  settings.charset = Utf8(config.charset);
  settings.encoding = Utf8(config.encoding);
  settings.replyMarkers = reply_markers;
  {
    icu::UnicodeString form = ReadItemUnicode(note, "Form", kItemTextBytes);
    // The check is case-insensitive: "Memo" and "memo" both set memoForm, while a Form without
    // MEMO in it does not.
    settings.memoForm = form.toUpper().indexOf(u"MEMO") >= 0;
  }
  const NOTEHANDLE doc = config.handle();
  // The name falls back from GroupName to SubSigName to "Unknown" and is converted from LMBCS to
  // UTF-8 last, which includes the fallback.
  settings.signatureName = ReadItemText(doc, "GroupName", kItemTextBytes);
  if (settings.signatureName.empty())
    settings.signatureName = ReadItemText(doc, "SubSigName", kItemTextBytes);
  if (settings.signatureName.empty()) settings.signatureName = "Unknown";
  settings.signatureName = LmbcsToUtf8(settings.signatureName);

  const Insertion in{note,  doc,    context,  &settings,
                     parts, merged, position, emailmime::MessageImageId(note)};
  // The HTML and plain branches are independent, so a message with both kinds of text part gets
  // both signatures. The HTML source is the file item first, then the MimeText slot for text-only
  // collections, otherwise the MimeCopy slot.
  if (layout.hasHtml) {
    if (config.useHtmlFile) {
      DoHtmlFileInsert(in, slots[kSlotEmailSigHTMLFile], true);
    } else if (collection.textOnly) {
      DoNotesHTMLInsert(in, slots[kSlotEmailSigMimeText], kSlotItems[kSlotEmailSigMimeText]);
    } else {
      DoNotesHTMLInsert(in, slots[kSlotEmailSigMimeCopy], kSlotItems[kSlotEmailSigMimeCopy]);
    }
  }
  if (layout.hasPlain) {
    if (config.usePlainTextFile) {
      DoHtmlFileInsert(in, slots[kSlotEmailSigPlainTextFile], false);
    } else {
      DoNotesHTMLInsert(in, slots[kSlotEmailSigMimePlain], kSlotItems[kSlotEmailSigMimePlain]);
    }
  }
  // This also catches errors that the helpers set (a decode failure or a failed merge); merged may
  // already be above zero when false is returned.
  if (parts->error()) {
    LogLine(1, "An Error has been detected processing a MIME Email - signature not added", 0, 0);
    return false;
  }
  return true;
}

}  // namespace zodi
