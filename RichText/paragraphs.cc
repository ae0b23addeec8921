// Log texts are the system's own: keep them letter for letter.
#include "RichText/paragraphs.h"

#include <string>
#include <vector>

#include "RichText/field.h"
#include "extmngr/log.h"
#include "platform/ods/cd_paragraph.h"

namespace richtext {
using namespace platform;
using zodi::LogLine;

namespace {

// The values a local signature's paragraphs get, by offset in CDPABDEFINITION (see
// platform/ods/cd_paragraph.h). The flag words are the clients' own paragraph options, written
// as the clients expect them.
struct WordField {
  size_t at;
  WORD value;
};
constexpr WordField kNormalWords[] = {
    {14, 1527},                  // left margin
    {18, 1527},                  // first-line left margin
    {20, 0},                     // number of tab stops
    {62, 0x0186},                // flags
    {64, 0},                     // tab types (a DWORD: both halves)
    {66, 0},      {68, 0x8794},  // second flags
};
// The six margin WORDs of the extension that follows the fixed part.
constexpr size_t kExtensionMarginsAt = 70;
constexpr size_t kExtensionMarginWords = 6;

constexpr ItemWriteLines kLocalSigLines = {
    "CorrectLocalSigParagraphs:Failed to delete field-%s",
    "CorrectLocalSigParagraphs-Item Added RTFIELD-%s",
    "CorrectLocalSigParagraphs:Failed to Append Richtext Item to email-%s",
};

void PatchInside(std::vector<BYTE>* record, size_t at, WORD value) {
  if (at + 2 <= record->size()) OdsWriter(record).PatchU16(at, value);
}

}  // namespace

void CorrectRichTextParagraphs(RichText* rt, std::span<const BYTE> record, bool is_definition) {
  if (!is_definition) {
    rt->CopyCDRecord(record);
    return;
  }
  std::vector<BYTE> bytes(record.begin(), record.end());
  for (const WordField& f : kNormalWords) PatchInside(&bytes, f.at, f.value);
  for (size_t i = 0; i < kExtensionMarginWords; ++i) {
    PatchInside(&bytes, kExtensionMarginsAt + 2 * i, 0);
  }
  rt->CopyCDRecord(bytes);
}

bool CorrectLocalSigParagraphs(NOTEHANDLE note, std::string_view field) {
  const std::string name(field);
  try {
    std::vector<RtItem> items;
    const FieldReadResult read = ReadRichTextField(note, field, {}, &items);
    if (read.problem != FieldProblem::kNone) {
      LogLine(read.problem == FieldProblem::kMissing ? 0 : 1,
              "CorrectLocalSigParagraphs:%s is no readable rich text - left as it is", 0,
              read.status, name.c_str());
      return false;
    }
    LogLine(0, "CorrectLocalSigParagraphs:Next Item Not Found error.", 0, 0);
    RichText rt;
    for (const RtItem& item : items) {
      rt.StartNewSegment();
      for (const CdRecord& record : item.records) {
        CorrectRichTextParagraphs(&rt, record.bytes, IsRecord(record, SIG_CD_PABDEFINITION));
      }
    }
    if (rt.error()) return false;
    if (rt.Items().size() > 1) LogLine(0, "CorrectLocalSigParagraphs:Multiple RT Items!", 0, 0);
    const SavedItems before(note, field);
    if (!ReplaceRichTextField(note, field, items.front().flags, rt, kLocalSigLines)) {
      if (!before.Restore(note)) {
        LogLine(1, "CorrectLocalSigParagraphs:Failed to put back field-%s", 0, 0, name.c_str());
      }
      return false;
    }
    return true;
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("CorrectLocalSigParagraphs");
    return false;
  }
}

}  // namespace richtext
