// Where the quoted history of a reply or forward begins in a message body held as Unicode text:
// the position of the earliest reply or forward header, so that a signature can go right above
// it. The text is an HTML or plain MIME part, or the text of a rich-text body.
//
// What counts as a header (the earliest of all wins):
//   - a marker (reply_tables.h): the Notes and web mail clients' header tables, the quote
//     containers of HTML clients (Gmail, Apple Mail, Thunderbird, Yahoo, GMX, Outlook's
//     border-top division), the separator lines of Outlook, Thunderbird, Gmail and Apple Mail in
//     each language, and the administrator's own markers;
//   - an attribution line ("On 4 May 2024, at 10:12, Ann <ann@x> wrote:", "Am ... schrieb Ann:",
//     "Le ... a écrit :"): a line with a date and a verb of the table that ends with a colon;
//     in plain text it may be wrapped onto a second line, as mail clients wrap it at 78
//     columns;
//   - a one-line header of the mobile mailers and the administrator's start|middle|end patterns:
//     every line that opens with the start word is tried;
//   - a quoted header block: consecutive "From:", "Sent:", "To:", "Subject:" lines (in each
//     language), at least a sender and a date or subject;
//   - in HTML, the line right before a blockquote when it holds a date and an address or ends
//     with a colon.
// Lines are the lines of plain text, and in HTML the runs of visible text between line-breaking
// elements (br, p, div, table cells, ...), with entities decoded; quote marks ("> ") and leading
// dashes before a header belong to it.
//
// The position is where a signature can be inserted: in plain text the start of the header's
// line (or of the marker, when the line holds text before it); in HTML the start of the markup
// that opens the header's line (so "<div style='border-top:...'><p><b>From:</b>" gets the
// signature before the <div>), never inside a tag, comment, entity or style sheet. It is a
// UTF-16 index into the text and never splits a surrogate pair; a caller holding the text in
// another form (LMBCS in rich text) cuts the Unicode text there and converts each piece.
//
// One pass over the text, whatever the number of markers: the markers are automata
// (marker_automaton.h) stepped with the lines; the pass stops as soon as nothing later in the
// text could start before the header already found. Prose in which no marker can begin is taken
// in runs that the automata skip (ReplyMarkers::ContinuesRun): most of a text without a header.
// Those runs are read sixteen or thirty-two characters at a time where the processor allows, and
// the tags between them are taken whole, a tag met again in the same state without stepping
// through it; whole lines of quoted plain text, and lines that are one block element around a
// run ("<div>quoted line</div>"), are taken in one step each.
//
// Thread-safety: ReplyMarkers is immutable once built and may be shared by threads;
// FindReplyHeader keeps its state on the stack.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emailmime/marker_automaton.h"

namespace emailmime {

enum class BodyKind { kPlain, kHtml };

// A one-line header: a line that opens with `start` (a whole word), and holds `middle` after it
// and `end` after that.
struct LinePattern {
  std::u16string start, middle, end;
};

class ReplyMarkers {
 public:
  // The built-in tables.
  ReplyMarkers() : ReplyMarkers({}, {}) {}
  // The built-in tables and an administrator's markers and patterns. Markers that are empty or
  // blank are left out (they would match every text at its start), as are patterns without a
  // start or an end.
  ReplyMarkers(const std::vector<std::u16string>& markers,
               const std::vector<LinePattern>& patterns);

  const MarkerAutomaton& source() const { return source_; }
  const MarkerAutomaton& text() const { return text_; }
  const std::vector<LinePattern>& patterns() const { return patterns_; }
  // Whether, in visible text, `c` after the ASCII character `prev` is plain prose that neither
  // automaton needs to see: an ASCII character that is no markup, reference, blank, quote mark,
  // dash or colon, ends no marker by itself and opens none together with `prev`; or a single
  // space after such a character. A run of these leaves both automata in the state their last
  // character leads to from the start (MarkerAutomaton::Shallow).
  bool ContinuesRun(char16_t prev, char16_t c) const {
    return c < 128 && run_[static_cast<size_t>(prev) << 7 | c] != 0;
  }
  // Whether `c` can open a run when the source automaton last saw `source_prev` and the text
  // automaton `text_prev` (both in a shallow state): it is plain prose and opens no marker after
  // either.
  bool StartsRun(char16_t source_prev, char16_t text_prev, char16_t c) const {
    return c < 128 && prose_[c] && source_prev < 128 && text_prev < 128 &&
           opening_[static_cast<size_t>(source_prev) << 7 | c] == 0 &&
           opening_[static_cast<size_t>(text_prev) << 7 | c] == 0;
  }
  // StartsRun(u'>', u'\n', c), where `c` does not open a one-line header's pattern either: the
  // text of a line that opens with a tag ("<div>quoted line</div>") is one run from c on, and
  // only the line break after it can make the line a header.
  bool OpensBlockLineRun(char16_t c) const { return c < 128 && block_line_run_[c]; }
  // Whether `c` is prose by itself: ASCII, neither markup, reference, blank, quote mark, dash nor
  // colon, and the end of no marker.
  bool IsProse(char16_t c) const { return c < 128 && prose_[c]; }
  // Whether a line that opens with `c` may open with the start of a one-line header's pattern
  // (the mobile mailers' or the administrator's).
  bool MayOpenPattern(char16_t c) const {
    return c < 128 ? pattern_opens_[c] : pattern_opens_other_;
  }
  // The end of the run from i on in which each character continues the run after the one before
  // it; s[i - 1] is ASCII (i > 0). Runs are short and many (one a line, mostly): with AVX2 the
  // whole of it is one call, made from the caller.
  int32_t ProseEnd(std::u16string_view s, int32_t i) const {
    if (wider_) return WiderProseEnd(s.data(), i, static_cast<int32_t>(s.size()));
    return NarrowProseEnd(s, i);
  }

  // What a line break right after a run of prose that ends with the ASCII character `last` does
  // to the automata, worked out once for every such character: a line of prose ends this way many
  // times in a text. `clean_*` is false where a marker of any group could end on the way, and the
  // search then steps through the break itself.
  struct RunBreak {
    MarkerAutomaton::State source_lf = 0;     // the source automaton after last, "\n"
    MarkerAutomaton::State source_cr_lf = 0;  // after last, "\r\n"
    MarkerAutomaton::State text_after = 0;    // the text automaton after last, "\n"
    bool clean_lf = false, clean_cr_lf = false;
  };
  const RunBreak& BreakAfterRun(char16_t last) const { return run_breaks_[last & 127]; }

 private:
  // Where the run that s[i - 1] continues ends, or, when fewer characters than a block are left
  // before n, where they begin; *ended tells which.
  int32_t WideProseEnd(const char16_t* s, int32_t i, int32_t n, bool* ended) const;
  // ProseEnd without AVX2: sixteen characters at a time (SSSE3), or four.
  int32_t NarrowProseEnd(std::u16string_view s, int32_t i) const;
  // ProseEnd itself, read thirty-two characters at a time (AVX2).
  int32_t WiderProseEnd(const char16_t* s, int32_t i, int32_t n) const;
  // ContinuesRun inside those scans, where `prev` need not be ASCII: one that is not has already
  // stopped the run, or failed its block, when it was checked as `c`, so its low bits serve.
  bool ContinuesScan(char16_t prev, char16_t c) const {
    return c < 128 && run_[static_cast<size_t>(prev & 127) << 7 | c] != 0;
  }

  MarkerAutomaton source_;  // matched against the text as it is (HTML source included)
  MarkerAutomaton text_;    // matched against the visible text
  std::vector<LinePattern> patterns_;
  std::vector<uint8_t> run_;       // ContinuesRun, per pair of ASCII characters
  std::vector<uint8_t> opening_;   // per pair of ASCII characters: it opens a marker
  std::array<bool, 128> prose_{};  // neither markup, blank, quote mark, dash, nor a marker's end
  std::array<bool, 128> pattern_opens_{};
  std::array<bool, 128> block_line_run_{};  // OpensBlockLineRun
  std::array<RunBreak, 128> run_breaks_{};
  bool pattern_opens_other_ = false;
  // Where the processor can look up sixteen bytes at once (SSSE3) and the prose of the markers is
  // every printable ASCII character but "<&>-:" (no administrator's marker of one character), a
  // run is read sixteen characters at a time: that set, doubled spaces, and the opening pairs
  // found by the nibbles of their two characters, each pair in one of eight buckets (a bit of
  // the tables below, indexed by the low and the high nibble of the first and of the second
  // character). Pairs that share a bucket can make a false candidate; every candidate is checked
  // with the table. With AVX2, thirty-two at a time (wider_).
  bool wide_ = false, wider_ = false;
  // The characters that end a run whatever comes before them (the packed bytes of everything but
  // printable ASCII, and "<&>-:") are found by nibbles too, so that one test per block finds every
  // candidate.
  struct alignas(16) Nibbles {
    uint8_t first_low[16], first_high[16], second_low[16], second_high[16], stop_low[16],
        stop_high[16];
  } nibbles_{};
};

// The UTF-16 index where the earliest reply or forward header of `text` starts, or -1. On a
// message whose form is a memo (`memo_form`), the Notes client's reply table is not a header.
int32_t FindReplyHeader(std::u16string_view text, BodyKind kind, const ReplyMarkers& markers,
                        bool memo_form = false);

}  // namespace emailmime
