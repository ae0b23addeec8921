// Log texts are the system's own, misspellings included ("to small"): keep them letter for
// letter.
#include "RichText/reply.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "emailmime/reply_lines.h"
#include "extmngr/items.h"
#include "extmngr/log.h"
#include "platform/base/ascii.h"
#include "platform/names/dn.h"
#include "platform/ods/cd_records.h"
#include "platform/text/translate.h"

namespace richtext {
using namespace platform;
using zodi::LogLine;

namespace {

// InheritedFrom is read into at most this many bytes.
constexpr size_t kInheritedFromBytes = 1024;

// A text run's characters in the body's text.
struct RunSpan {
  BodyPosition at;
  int32_t begin = 0;
  int32_t length = 0;
};
// A paragraph: its record (the body's start for the text before the first one) and where its
// text begins.
struct ParagraphSpan {
  BodyPosition at;
  int32_t begin = 0;
};

struct Located {
  BodyPosition at;
  const CdRecord* record = nullptr;
};

// The body's text as one search sees it, and what each piece of it came from.
class BodyText {
 public:
  BodyText(const std::vector<RtItem>& body, NOTEHANDLE note) {
    for (size_t i = 0; i < body.size(); ++i) {
      for (size_t r = 0; r < body[i].records.size(); ++r)
        records_.push_back({{i, r}, &body[i].records[r]});
    }
    paragraphs_.push_back({});
    for (size_t k = 0; k < records_.size(); ++k) {
      const CdRecord& record = *records_[k].record;
      if (IsRecord(record, SIG_CD_PARAGRAPH)) {
        if (!text_.empty()) text_ += u'\n';
        paragraphs_.push_back({records_[k].at, Length()});
      } else if (IsRecord(record, SIG_CD_TEXT)) {
        AddRun(records_[k].at, record);
      } else if (!section_ && IsRecord(record, SIG_CD_BEGIN) && OpensSection(k, note)) {
        section_ = {records_[k].at, Length()};
      }
    }
  }

  std::u16string_view text() const { return text_; }

  // Where a history that starts at text index `at` (held by `anchor`) is to be inserted.
  BodyPosition InsertionPoint(int32_t at, BodyPosition anchor) const {
    auto p = std::upper_bound(paragraphs_.begin(), paragraphs_.end(), at,
                              [](int32_t v, const ParagraphSpan& s) { return v < s.begin; });
    const ParagraphSpan& paragraph = *(p - 1);
    const std::u16string_view before = text().substr(static_cast<size_t>(paragraph.begin),
                                                     static_cast<size_t>(at - paragraph.begin));
    if (std::all_of(before.begin(), before.end(), emailmime::reply::IsBlank)) return paragraph.at;
    return anchor;
  }

  // The run position of text index `at`: inside the run that holds it, or in front of the next
  // run when `at` is a line end that no run holds. Nullopt past the last run.
  std::optional<BodyPosition> RunAt(int32_t at) const {
    auto next = std::upper_bound(runs_.begin(), runs_.end(), at,
                                 [](int32_t v, const RunSpan& s) { return v < s.begin; });
    if (next != runs_.begin()) {
      const RunSpan& run = *(next - 1);
      if (at < run.begin + run.length) {
        BodyPosition pos = run.at;
        pos.offset = at - run.begin;
        return pos;
      }
    }
    if (next == runs_.end()) return std::nullopt;
    return next->at;
  }

  // The first section that holds history: its begin record and its text index.
  const std::optional<ParagraphSpan>& section() const { return section_; }

 private:
  int32_t Length() const { return static_cast<int32_t>(text_.size()); }

  void AddRun(BodyPosition at, const CdRecord& record) {
    CdTextRecord run;
    if (ReadCdText(record.bytes, &run) != NOERROR) return;  // no text to search
    const icu::UnicodeString u = LmbcsToUnicode(run.text);
    runs_.push_back({at, Length(), u.length()});
    for (int32_t i = 0; i < u.length(); ++i) {
      const char16_t c = u.charAt(i);
      text_ += c == u'\0' ? u'\n' : c;  // the line break inside a run
    }
  }

  // Whether the begin record at `k` opens a section that holds history: a begin record of a
  // hotspot, the hotspot of type 12, a begin record and the section bar, whose title decides.
  bool OpensSection(size_t k, NOTEHANDLE note) const {
    if (k + 3 >= records_.size()) return false;
    OdsReader begin(records_[k].record->bytes, 4);
    if (begin.U16() != SIG_CD_V4HOTSPOTBEGIN || !begin.ok()) return false;
    CdHotspotBeginRecord hotspot;
    if (!IsRecord(*records_[k + 1].record, SIG_CD_V4HOTSPOTBEGIN) ||
        ReadCdHotspotBegin(records_[k + 1].record->bytes, &hotspot) != NOERROR ||
        hotspot.cd.Type != HOTSPOTREC_TYPE_SECTION) {
      return false;
    }
    CdBarRecord bar;
    if (!IsRecord(*records_[k + 2].record, SIG_CD_BEGIN) ||
        !IsRecord(*records_[k + 3].record, SIG_CD_BAR) ||
        ReadCdBar(records_[k + 3].record->bytes, &bar) != NOERROR) {
      return false;
    }
    return IsSectionReply(note, bar.title);
  }

  std::vector<Located> records_;
  std::u16string text_;
  std::vector<RunSpan> runs_;
  std::vector<ParagraphSpan> paragraphs_;  // by ascending begin; the first is the body's start
  std::optional<ParagraphSpan> section_;
};

icu::UnicodeString Trimmed(const icu::UnicodeString& s) {
  icu::UnicodeString t(s);
  return t.trim();
}

}  // namespace

bool IsSectionReply(NOTEHANDLE note, std::string_view title) {
  std::string from = zodi::ReadItemText(note, "InheritedFrom", kInheritedFromBytes);
  if (from.size() >= kInheritedFromBytes - 1) LogLine(0, "IsSectionReply-buffer to small", 0, 0);
  size_t cut = from.find('<');
  if (cut == std::string::npos) cut = from.find('@');
  if (cut != std::string::npos) from.resize(cut);
  const std::string name = from.empty() ? std::string() : DNAbbreviate(from);
  if (name.empty()) {
    LogLine(0, "IsSectionReply-Empty InheritedFrom", 0, 0);
    const std::string mailer = zodi::ReadItemText(note, "$Mailer", kInheritedFromBytes);
    return mailer.find("Lotus Notes") == std::string::npos;
  }
  if (Trimmed(LmbcsToUnicode(name)) != Trimmed(LmbcsToUnicode(title))) return false;
  LogLine(0, "IsSectionReply-Match", 0, 0);
  return true;
}

std::optional<BodyPosition> FindReplyHistory(const std::vector<RtItem>& body, NOTEHANDLE note,
                                             const emailmime::ReplyMarkers& markers,
                                             bool memo_form) {
  const BodyText text(body, note);
  const int32_t header =
      emailmime::FindReplyHeader(text.text(), emailmime::BodyKind::kPlain, markers, memo_form);
  LogLine(0, "GetInsertionPoints-reply search in %d characters found %d", 0, 0,
          static_cast<int>(text.text().size()), header);
  const std::optional<ParagraphSpan>& section = text.section();
  if (section && (header < 0 || section->begin <= header)) {
    return text.InsertionPoint(section->begin, section->at);
  }
  if (header < 0) return std::nullopt;
  const std::optional<BodyPosition> run = text.RunAt(header);
  if (!run) return std::nullopt;  // not inside the text of any run: nothing to insert before
  return text.InsertionPoint(header, *run);
}

std::pair<std::string, std::string> SplitRunText(std::string_view lmbcs, int32_t at) {
  const icu::UnicodeString u = LmbcsToUnicode(lmbcs);
  at = std::clamp(at, 0, u.length());
  if (at > 0 && at < u.length() && U16_IS_TRAIL(u.charAt(at))) --at;  // never inside a pair
  const std::string head = UnicodeToLmbcs(u.tempSubString(0, at));
  if (lmbcs.starts_with(head)) {
    return {head, std::string(lmbcs.substr(head.size()))};
  }
  return {head, UnicodeToLmbcs(u.tempSubString(at))};
}

}  // namespace richtext
