// How a message body is stored, the minimal rich text of a plain-text body, and the signature
// items of a configuration document.
//
// Log texts are the system's own, misspellings included ("buy", "crteate", "BULL"): keep them
// letter for letter.
#include <string>
#include <vector>

#include "RichText/rich_text.h"
#include "extmngr/insertion.h"
#include "extmngr/log.h"
#include "platform/ods/cd_records.h"
#include "platform/ods/ods.h"
#include "platform/storage/nsf.h"

namespace zodi {
using namespace platform;

namespace {

constexpr richtext::ItemWriteLines kConvertLines = {
    "GetEmailType:Failed to Convert Email Type to RT Delete",
    "GetEmailType-Item Added RTFIELD-%s",
    "GetEmailType:Failed to Append RT Item",
};

}  // namespace

bool WriteDefaultRTField(std::string_view text, richtext::RichText* out) {
  CDPABDEFINITION pab;
  pab.LeftMargin = 1440;
  pab.FirstLineLeftMargin = 1440;
  pab.Tab[0] = 720;
  FONTID font;
  font.Face = FONT_FACE_SWISS;
  font.PointSize = 10;
  out->StartNewSegment();
  out->Append([&](std::vector<BYTE>* buf) { return AppendCdPabDefinition(pab, {}, buf); });
  out->Append([](std::vector<BYTE>* buf) { return CdAppendFixed(CDPABREFERENCE{}, buf); });
  // A text of 64 KB or more is several runs of the same font: one run's 16-bit length would wrap.
  out->WriteLmbcsText(font, text);
  if (out->error()) {
    LogLine(1, "WriteDefaultRTField:BULL BUFFER", 0, 0);
    return false;
  }
  return true;
}

bool GetEmailType(NOTEHANDLE note, ConfigCollection* collection) {
  ITEMREF ref;
  WORD type = 0;
  std::span<const BYTE> value;
  if (STATUS st = NSFItemInfo(note, "body", &ref, &type, &value)) {
    LogLine(0, "Failed to determine Email Type: Error", 0, st);
    return false;
  }
  switch (type) {
    case TYPE_COMPOSITE:
      collection->isMime = 0;
      return true;
    case TYPE_MIME_PART:
      collection->isMime = 1;
      return true;
    case TYPE_TEXT:
      break;
    default:
      LogLine(0, "Failed to determine Email Type- Not MIME OR COMPOSTE: Type = %d", 0, 0, type);
      return false;
  }
  if (!collection->convertTextToRT) {
    LogLine(0, "GetEmailType:Text field buy not set to convert", 0, 0);
    return false;
  }
  ItemInfo info;
  if (STATUS st = NSFItemQuery(note, ref, &info)) {
    LogLine(1, "GetEmailType:NULLBUFFER", 0, st);
    return false;
  }
  const WORD flags = info.flags;
  // The text as stored: LMBCS with NUL line separators, which a text run keeps, so the body looks
  // as it did. A long text may be stored in several items, one after the other: all of it is
  // converted, since every item "body" is replaced. An item of another type is left alone, and
  // then so is the body.
  std::string text(AsText(info.data()));
  for (std::span<const BYTE> more;
       NSFItemInfoNext(note, ref, "body", &ref, &type, &more) == NOERROR;) {
    if (type != TYPE_TEXT) {
      LogLine(0, "Failed to determine Email Type- Not MIME OR COMPOSTE: Type = %d", 0, 0, type);
      return false;
    }
    text.append(AsText(more.size() >= 2 ? more.subspan(2) : more));
  }
  richtext::RichText rich;
  if (!WriteDefaultRTField(text, &rich)) {
    LogLine(1, "GetEmailType:Failed to crteate default RT ITEM", 0, 0);
    return false;
  }
  if (!richtext::ReplaceRichTextField(note, "body", flags, rich, kConvertLines)) return false;
  collection->isMime = 0;
  return true;
}

bool GetBlockIDFromConfigDoc(NOTEHANDLE config, SignatureSlots* slots) {
  bool ok = true;
  for (size_t i = 0; i < kSlotCount; ++i) {
    SignatureSlot& slot = (*slots)[i];
    slot = SignatureSlot();
    std::span<const BYTE> value;
    STATUS st = NSFItemInfo(config, kSlotItems[i], &slot.item, &slot.type, &value);
    if (st == NOERROR) {
      slot.found = true;
      slot.length = static_cast<DWORD>(value.size());
      continue;
    }
    LogLine(0, "GetBlockIDFromConfigDoc:%s", 0, st, std::string(kSlotItems[i]).c_str());
    if (i == kSlotEmailSigMimeText || i == kSlotEmailSigMimeCopy || i == kSlotEmailSigText ||
        i == kSlotEmailSigMime)
      ok = false;
  }
  return ok;
}

}  // namespace zodi
