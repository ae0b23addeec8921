// Log texts are the system's own, misspellings included ("siognature", "readd"): keep them letter
// for letter.
#include "RichText/insert.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RichText/expand.h"
#include "RichText/field.h"
#include "RichText/reply.h"
#include "extmngr/log.h"
#include "platform/ods/cd_records.h"

namespace richtext {
using namespace platform;
using zodi::LogLine;

namespace {

// The log texts that ReplaceRichTextField writes while rewriting Body.
constexpr ItemWriteLines kBodyLines = {
    "CONVERTRTFIELD-ItemFound-INSERT-Failed to delete body Item",
    "CONVERTRTFIELD-Item Added RTFIELD",
    "Failed to readd Richtext Item to email",
};

// Where the style ID stands in the two records that carry one.
constexpr size_t kPabDefinitionIdAt = 4;
constexpr size_t kPabReferenceIdAt = 2;

// Returns the 16-bit ID read at the record's fixed offset; nullopt for any other record, and for a
// definition or reference too short to hold the ID, since r.ok() turns false once the read passes
// the end.
std::optional<WORD> StyleIdOf(const CdRecord& record) {
  size_t at = 0;
  if (IsRecord(record, SIG_CD_PABDEFINITION)) {
    at = kPabDefinitionIdAt;
  } else if (IsRecord(record, SIG_CD_PABREFERENCE)) {
    at = kPabReferenceIdAt;
  } else {
    return std::nullopt;
  }
  OdsReader r(record.bytes, at);
  const WORD id = r.U16();
  return r.ok() ? std::optional<WORD>(id) : std::nullopt;
}

// The style IDs of a signature placed inside a body, moved past the highest ID the message uses
// (defined or referenced): a message whose IDs have gaps (1, 2, 9) would otherwise have its own
// later paragraphs restyled by the signature's definitions. When that would pass the 16-bit
// range, each signature ID takes the lowest ID the message does not use instead.
class StyleRenumbering {
 public:
  // used_ keeps one flag for each of the 65536 IDs. The body is scanned for every ID in use and
  // the highest one; the signature only for its highest.
  StyleRenumbering(const std::vector<RtItem>& body, const std::vector<RtItem>& signature)
      : used_(0x10000) {
    WORD highest = 0, sig_highest = 0;
    for (const RtItem& item : body) {
      for (const CdRecord& record : item.records) {
        if (std::optional<WORD> id = StyleIdOf(record)) {
          used_[*id] = true;
          highest = std::max(highest, *id);
        }
      }
    }
    for (const RtItem& item : signature) {
      for (const CdRecord& record : item.records) {
        if (std::optional<WORD> id = StyleIdOf(record)) sig_highest = std::max(sig_highest, *id);
      }
    }
    offset_ = highest;
    // Worked: message IDs 1, 2, 9 and signature highest 6 give 9 + 6 = 15, which fits, so
    // signature 1 becomes 10 and 6 becomes 15. Message 65535 with signature 3 passes 0xFFFF, so
    // free IDs are used instead.
    fits_ = uint32_t{highest} + sig_highest <= 0xFFFF;
  }

  // The new ID of signature style `id`; nullopt when no ID is left.
  std::optional<WORD> operator()(WORD id) {
    // Cannot overflow: every id passed in is at most sig_highest, and fits_ holds only when
    // offset_ + sig_highest <= 0xFFFF.
    if (fits_) return static_cast<WORD>(id + offset_);
    // assigned_ gives a definition and its references the same new ID; only the first occurrence
    // picks one. Example: message 1 and 65535, signature 1 and 3: 1 takes 2, then 3 finds 2 taken
    // and takes 3.
    auto [it, added] = assigned_.try_emplace(id, 0);
    if (added) {
      while (next_ <= 0xFFFF && used_[next_]) ++next_;
      if (next_ > 0xFFFF) return std::nullopt;
      it->second = static_cast<WORD>(next_);
      used_[next_] = true;
    }
    return it->second;
  }

 private:
  std::vector<bool> used_;
  WORD offset_ = 0;
  bool fits_ = true;
  uint32_t next_ = 1;
  std::map<WORD, WORD> assigned_;
};

// Ahead of the first paragraph or text run, or nullopt.
std::optional<BodyPosition> FirstParagraphOrText(const std::vector<RtItem>& body) {
  // Style records ahead of the first paragraph or run are passed over, so a header signature lands
  // after the message's leading definitions and references.
  for (size_t i = 0; i < body.size(); ++i) {
    for (size_t r = 0; r < body[i].records.size(); ++r) {
      const CdRecord& record = body[i].records[r];
      if (IsRecord(record, SIG_CD_PARAGRAPH) || IsRecord(record, SIG_CD_TEXT)) return {{i, r}};
    }
  }
  return std::nullopt;
}

bool IsStyle(const CdRecord& record) {
  return IsRecord(record, SIG_CD_PABDEFINITION) || IsRecord(record, SIG_CD_PABREFERENCE);
}

// Whether the first record of the signature that is not a style starts a paragraph.
bool StartsWithParagraph(const std::vector<RtItem>& signature) {
  // Style records are skipped, so a signature opening with definitions and then a paragraph counts
  // as starting one; a signature of styles only, or no records, returns false.
  for (const RtItem& item : signature) {
    for (const CdRecord& record : item.records) {
      if (!IsStyle(record)) return IsRecord(record, SIG_CD_PARAGRAPH);
    }
  }
  return false;
}

void AppendParagraph(RichText* rt) {
  rt->Append([](std::vector<BYTE>* out) { return CdAppendFixed(CDPARAGRAPH{}, out); });
}

// The copy rule of one signature record.
void ProcessOneCDRecord(RichText* rt, const SignatureCopy& copy, const CdRecord& record,
                        StyleRenumbering* styles) {
  // A run of exactly the fixed CDTEXT length carries no text bytes and is copied with its face
  // moved by copy.fonts; a longer run is parsed so that its text gets expanded.
  if (IsRecord(record, SIG_CD_TEXT)) {
    if (record.bytes.size() == ODSLength(ODS_CDTEXT)) {
      rt->CopyCDTextRecord(record.bytes, copy.fonts);
    } else {
      ParseCDText(rt, copy, record.bytes);
    }
    return;
  }
  // Only a hotspot begin that carries bytes past its fixed part is parsed; a bare one falls
  // through to the plain copy.
  if (IsRecord(record, SIG_CD_V4HOTSPOTBEGIN) &&
      record.bytes.size() > ODSLength(ODS_CDHOTSPOTBEGIN)) {
    ParseHotSpotText(rt, copy, record.bytes);
    return;
  }
  if (IsRecord(record, SIG_CD_HREF)) {
    OdsReader r(record.bytes, 8);  // the resource type
    // U16 is read before ok() is checked, so a record too short for the word fails the check and
    // falls through to the plain copy.
    if (r.U16() == CDRESOURCE_TYPE_URL && r.ok()) {
      ParseURLText(rt, copy, record.bytes);
      return;
    }
  }
  // styles is null when the signature goes at the end of the body; its style IDs are then copied
  // unchanged.
  if (styles != nullptr) {
    if (std::optional<WORD> id = StyleIdOf(record)) {
      std::optional<WORD> moved = (*styles)(*id);
      // An ID that cannot be moved sets the error, which makes the whole insertion fail with the
      // body left as received.
      if (!moved) {
        LogLine(1, "InsertSigIntoRTField-no paragraph style ID left for the signature", 0, 0);
        rt->SetError();
        return;
      }
      // The ID is patched in a copy; the signature's record bytes are left as read.
      std::vector<BYTE> bytes(record.bytes.begin(), record.bytes.end());
      const size_t at =
          IsRecord(record, SIG_CD_PABDEFINITION) ? kPabDefinitionIdAt : kPabReferenceIdAt;
      OdsWriter(&bytes).PatchU16(at, *moved);
      rt->CopyCDRecord(bytes);
      return;
    }
  }
  // Reached when no renumbering applies, or when StyleIdOf found no ID; in both cases a style
  // record too short for its ID is rejected here rather than copied.
  if (IsRecord(record, SIG_CD_PABDEFINITION) || IsRecord(record, SIG_CD_PABREFERENCE)) {
    if (!StyleIdOf(record)) {  // too short to hold its style ID
      LogLine(1, "InsertSigIntoRTField-damaged paragraph style in the signature", 0, 0);
      rt->SetError();
      return;
    }
  }
  rt->CopyCDRecord(record.bytes);
}

// Does nothing when rt already holds an error, and stops at the first record that sets one; the
// caller sees the failure only through rt->error().
void InsertSigIntoRTField(RichText* rt, const SignatureCopy& copy,
                          const std::vector<RtItem>& signature, StyleRenumbering* styles) {
  if (rt->error()) {
    LogLine(0, "InsertSigIntoRTField:bInError set existing", 0, 0);
    return;
  }
  for (const RtItem& item : signature) {
    for (const CdRecord& record : item.records) {
      ProcessOneCDRecord(rt, copy, record, styles);
      if (rt->error()) {
        LogLine(0, "DoCompositeField:bInError set existing", 0, 0);
        return;
      }
    }
  }
}

// kNone logs nothing; item_index is shown counting from 1.
void LogFieldProblem(const FieldReadResult& read, const char* what) {
  switch (read.problem) {
    case FieldProblem::kNone:
      break;
    case FieldProblem::kMissing:
      LogLine(1, "GetInsertionPoints-no %s found", 0, read.status, what);
      break;
    case FieldProblem::kNotComposite:
      LogLine(1, "GetInsertionPoint-NExt Item is NOT a Rich Text FIELD! - %d.", 0, 0, read.type);
      break;
    case FieldProblem::kBroken:
      LogLine(1, "GetInsertionPoints-damaged rich text in item %d of the %s", 0, read.status,
              static_cast<int>(read.item_index) + 1, what);
      break;
  }
}

}  // namespace

InsertOutcome GetInsertionPoints(NOTEHANDLE note, NOTEHANDLE sigDoc, ITEMREF sigItem,
                                 const InsertionSettings& settings, const FontMap& fonts,
                                 zodi::TemplateContext* context) {
  try {
    std::vector<RtItem> body, signature;
    // The signature is read only when the body was read without a problem; a failed item query
    // counts as a missing signature, so either failure ends in kError.
    FieldReadResult read = ReadRichTextField(note, "Body", {}, &body);
    if (read.problem == FieldProblem::kNone) {
      ItemInfo info;
      read.status = NSFItemQuery(sigDoc, sigItem, &info);
      read = read.status == NOERROR ? ReadRichTextField(sigDoc, info.name, sigItem, &signature)
                                    : FieldReadResult{FieldProblem::kMissing};
      LogFieldProblem(read, "signature");
    } else {
      LogFieldProblem(read, "message body");
    }
    if (read.problem != FieldProblem::kNone) {
      LogLine(1, "GetInsertionPoints-Not inserted as error was detected", 0, 0);
      return InsertOutcome::kError;
    }
    // Also true when the signature has no items at all.
    bool empty = true;
    for (const RtItem& item : signature) empty = empty && item.records.empty();
    if (empty) {
      LogLine(1, "InsertSigIntoRTField:Empty siognature field dwBodyValueLength == 0", 0, 0);
      return InsertOutcome::kNotInserted;
    }

    // History is sought only when markers are given; without them every body counts as a new
    // message.
    const std::optional<BodyPosition> history =
        settings.replyMarkers != nullptr
            ? FindReplyHistory(body, note, *settings.replyMarkers, settings.memoForm)
            : std::nullopt;
    if (history && settings.audience == 1) {
      LogLine(0, "InsertSigIntoRTField:Found a reply but New Only signature", 0, 0);
      return InsertOutcome::kNotInserted;
    }
    if (!history && settings.audience == 2) {
      LogLine(0, "InsertSigIntoRTField:Not a reply but reply only sub signature", 0, 0);
      return InsertOutcome::kNotInserted;
    }
    const BodyPosition end{body.size() - 1, body.back().records.size()};
    BodyPosition at = end;
    // Checked in this order, so a footer wins over a header, and a header over the reply history.
    if (settings.noSearch) {
      // A footer: at the end, whatever the body holds.
    } else if (settings.top) {
      at = FirstParagraphOrText(body).value_or(end);
    } else if (history) {
      at = *history;
    } else {
      LogLine(0, "GetInsertionPoints-Not inserted", 0, 0);  // no history: at the end
    }

    std::optional<StyleRenumbering> styles;
    // Renumbering applies only when the signature lands before the body's end; at the end it keeps
    // its own IDs, e.g. D1 P R1.
    if (!(at == end)) styles.emplace(body, signature);
    const SignatureCopy copy{note, context, fonts};
    RichText rt;
    std::span<const BYTE> style_in_force;  // the message's last style reference before `at`
    bool after_text = false;               // the message's text comes right before `at`
    // Every message item opens a segment; r runs up to records.size() inclusive, so a position
    // after an item's last record is still matched.
    for (size_t i = 0; i < body.size() && !rt.error(); ++i) {
      rt.StartNewSegment();
      const std::vector<CdRecord>& records = body[i].records;
      for (size_t r = 0; r <= records.size(); ++r) {
        // A history that starts inside a run: the run's text before it stays in a run of its own.
        std::optional<std::pair<std::string, std::string>> halves;
        FONTID run_font;
        // A nonzero offset means the history starts inside a run: the run is read, its text split
        // at the offset, and the first half written in the run's font ahead of the signature.
        if (at.item == i && at.record == r && at.offset > 0) {
          CdTextRecord run;
          // A position past the item's records, or one at a record that is not a readable run,
          // sets the error.
          if (r == records.size() || ReadCdText(records[r].bytes, &run) != NOERROR) {
            rt.SetError();
            break;
          }
          run_font = run.cd.FontID;
          halves = SplitRunText(run.text, at.offset);
          rt.WriteLmbcsText(run_font, halves->first);
          after_text = true;
        }
        if (at.item == i && at.record == r) {
          rt.StartNewSegment();
          // Message text right before a signature that does not open its own paragraph would share
          // its paragraph, so one is added.
          if (after_text && !StartsWithParagraph(signature)) AppendParagraph(&rt);
          InsertSigIntoRTField(&rt, copy, signature, styles ? &*styles : nullptr);
          // The message's text after the signature: a paragraph of its own, in its own style.
          const CdRecord* next = r < records.size() ? &records[r]
                                 : i + 1 < body.size() && !body[i + 1].records.empty()
                                     ? &body[i + 1].records.front()
                                     : nullptr;
          // Text continuing without a paragraph gets one, plus the message's last style reference,
          // so it does not take the signature's style; e.g. the header case yields "P R9 'Hello'".
          if (next != nullptr && !IsRecord(*next, SIG_CD_PARAGRAPH)) {
            AppendParagraph(&rt);
            if (!style_in_force.empty()) rt.CopyCDRecord(style_in_force);
          }
          rt.StartNewSegment();
        }
        if (r == records.size()) break;
        // The second half replaces the split run, whose record is then not copied.
        if (halves) {
          rt.WriteLmbcsText(run_font, halves->second);
          after_text = true;
          continue;
        }
        const CdRecord& record = records[r];
        // The last style reference and whether the last non-style record was text feed the
        // paragraph rules at the insertion point.
        if (IsRecord(record, SIG_CD_PABREFERENCE)) {
          style_in_force = record.bytes;
        } else if (!IsStyle(record)) {
          after_text = !IsRecord(record, SIG_CD_PARAGRAPH);
        }
        rt.CopyCDRecord(record.bytes);
      }
    }
    if (rt.error()) {
      LogLine(1, "GetInsertionPoints-Not inserted as error was detected", 0, 0);
      return InsertOutcome::kError;
    }
    // The rewritten Body takes the flags of the first item read.
    if (!ReplaceRichTextField(note, "Body", body.front().flags, rt, kBodyLines)) {
      return InsertOutcome::kError;
    }
    return InsertOutcome::kInserted;
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("GetInsertionPoints");
    return InsertOutcome::kError;
  }
}

}  // namespace richtext
