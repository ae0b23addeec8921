// The one pass of the reply and forward header search: a lexer over the text (HTML: tags, quoted
// attribute values, comments, declarations, character references and the raw text of style and
// script elements; plain text: line ends) that cuts it into visible lines, the marker automata
// stepped with it, and the line tests of reply_lines.h on each line as it ends.
//
// The lexer is ours rather than an HTML parser's: the search needs token boundaries and
// positions, not a document tree, and it stops at the first header; a tree-building parser
// costs several milliseconds for a 50 KB reply before the search could start.
#include "emailmime/reply_search.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define Z_WIDE_PROSE 1
#endif

#include "emailmime/cpu.h"
#include "emailmime/reply_lines.h"
#include "emailmime/reply_tables.h"

namespace emailmime {

using reply::IsBlank;
using reply::kMaxHeaderLine;

namespace {

constexpr int32_t kNoText = INT32_MAX;
// How far back the scanner remembers lines, markup spans and visible characters: enough for the
// longest marker (longer administrator's markers are matched in the source only).
constexpr size_t kLineRing = 64;
constexpr size_t kSpanRing = 64;
constexpr size_t kTextRing = 512;
// Entity names are short; "&" followed by more than this is text.
constexpr size_t kMaxEntity = 10;

// What the search needs to know of an element: a new visible line starts at the tags of a block
// element; the content of a raw element is not markup (and, for our purpose, not visible text).
enum ElementKind : uint8_t { kInline = 0, kBlock = 1, kRaw = 2 };

ElementKind KindOfElement(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "address", "article", "aside",  "blockquote", "body",    "caption", "center",   "dd",
      "details", "dialog",  "dir",    "div",        "dl",      "dt",      "fieldset", "figcaption",
      "figure",  "footer",  "form",   "h1",         "h2",      "h3",      "h4",       "h5",
      "h6",      "head",    "header", "hr",         "html",    "li",      "main",     "menu",
      "nav",     "ol",      "p",      "pre",        "section", "summary", "table",    "tbody",
      "td",      "tfoot",   "th",     "thead",      "tr",      "ul"};
  static constexpr std::string_view kRaws[] = {"style", "script", "title", "textarea", "xmp"};
  // Every tag asks this, so a name of up to 8 characters is looked up as one number in a small
  // hash table rather than compared string by string; the few longer names are compared.
  constexpr size_t kSlots = 128;  // a power of two, well above the number of names
  struct Known {
    std::array<uint64_t, kSlots> keys{};  // 0: empty (no name packs to 0)
    std::array<ElementKind, kSlots> kinds{};
    std::vector<std::pair<std::string_view, ElementKind>> long_names;
  };
  auto key = [](std::string_view n) {
    uint64_t k = 0;
    for (char c : n) k = k << 8 | static_cast<unsigned char>(c);
    return k;
  };
  auto slot = [](uint64_t k) { return static_cast<size_t>((k * 0x9E3779B97F4A7C15u) >> 57); };
  static const Known known = [&] {
    Known out;
    auto add = [&](std::string_view n, ElementKind kind) {
      if (n.size() > 8) {
        out.long_names.emplace_back(n, kind);
        return;
      }
      const uint64_t k = key(n);
      size_t at = slot(k);
      while (out.keys[at] != 0) at = (at + 1) % kSlots;
      out.keys[at] = k;
      out.kinds[at] = kind;
    };
    for (std::string_view n : kBlocks) add(n, kBlock);
    for (std::string_view n : kRaws) add(n, kRaw);
    return out;
  }();
  if (name.empty()) return kInline;
  if (name.size() > 8) {
    for (const auto& [n, kind] : known.long_names)
      if (n == name) return kind;
    return kInline;
  }
  const uint64_t k = key(name);
  for (size_t at = slot(k); known.keys[at] != 0; at = (at + 1) % kSlots)
    if (known.keys[at] == k) return known.kinds[at];
  return kInline;
}

bool IsAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The character an entity name stands for (the ones text uses), or 0.
char16_t NamedEntity(std::u16string_view name) {
  struct Entity {
    std::u16string_view name;
    char16_t c;
  };
  static constexpr Entity kCommon[] = {
      {u"amp", u'&'},        {u"lt", u'<'},         {u"gt", u'>'},         {u"quot", u'"'},
      {u"apos", u'\''},      {u"nbsp", u'\u00A0'},  {u"ndash", u'\u2013'}, {u"mdash", u'\u2014'},
      {u"lsquo", u'\u2018'}, {u"rsquo", u'\u2019'}, {u"ldquo", u'\u201C'}, {u"rdquo", u'\u201D'},
      {u"euro", u'\u20AC'},
  };
  for (const Entity& e : kCommon)
    if (e.name == name) return e.c;
  // The Latin-1 letters and signs, U+00A0 to U+00FF, in order.
  static constexpr std::u16string_view kLatin1[] = {
      u"nbsp",   u"iexcl",  u"cent",   u"pound",  u"curren", u"yen",    u"brvbar", u"sect",
      u"uml",    u"copy",   u"ordf",   u"laquo",  u"not",    u"shy",    u"reg",    u"macr",
      u"deg",    u"plusmn", u"sup2",   u"sup3",   u"acute",  u"micro",  u"para",   u"middot",
      u"cedil",  u"sup1",   u"ordm",   u"raquo",  u"frac14", u"frac12", u"frac34", u"iquest",
      u"Agrave", u"Aacute", u"Acirc",  u"Atilde", u"Auml",   u"Aring",  u"AElig",  u"Ccedil",
      u"Egrave", u"Eacute", u"Ecirc",  u"Euml",   u"Igrave", u"Iacute", u"Icirc",  u"Iuml",
      u"ETH",    u"Ntilde", u"Ograve", u"Oacute", u"Ocirc",  u"Otilde", u"Ouml",   u"times",
      u"Oslash", u"Ugrave", u"Uacute", u"Ucirc",  u"Uuml",   u"Yacute", u"THORN",  u"szlig",
      u"agrave", u"aacute", u"acirc",  u"atilde", u"auml",   u"aring",  u"aelig",  u"ccedil",
      u"egrave", u"eacute", u"ecirc",  u"euml",   u"igrave", u"iacute", u"icirc",  u"iuml",
      u"eth",    u"ntilde", u"ograve", u"oacute", u"ocirc",  u"otilde", u"ouml",   u"divide",
      u"oslash", u"ugrave", u"uacute", u"ucirc",  u"uuml",   u"yacute", u"thorn",  u"yuml"};
  for (size_t i = 0; i < std::size(kLatin1); ++i)
    if (kLatin1[i] == name) return static_cast<char16_t>(0xA0 + i);
  return 0;
}

// The character of the reference "&name;" or "&#n;" / "&#xh;" in `ref` (without "&" and ";"), or
// 0. Characters beyond the BMP are read as U+FFFD: no marker holds one.
char16_t DecodeEntity(std::u16string_view ref) {
  if (ref.size() < 2 || ref[0] != u'#') return NamedEntity(ref);
  const bool hex = ref[1] == u'x' || ref[1] == u'X';
  uint32_t v = 0;
  size_t digits = 0;
  for (size_t i = hex ? 2 : 1; i < ref.size(); ++i, ++digits) {
    const char16_t c = ref[i];
    uint32_t d;
    if (c >= u'0' && c <= u'9') {
      d = c - u'0';
    } else if (hex && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
      d = (c | 0x20) - u'a' + 10;
    } else {
      return 0;
    }
    v = v * (hex ? 16 : 10) + d;
    if (v > 0x10FFFF) return 0;
  }
  if (digits == 0 || v == 0) return 0;
  return v > 0xFFFF || (v >= 0xD800 && v <= 0xDFFF) ? u'\uFFFD' : static_cast<char16_t>(v);
}

// The visible text of a line, as it is built: blanks collapsed, none at the start. Only the first
// kMaxHeaderLine + 1 characters are kept: a longer line is no header.
struct Line {
  int32_t insert = 0;            // where a signature for this line goes
  int32_t text_begin = kNoText;  // the first visible character that is no quote mark, dash or blank
  int64_t number = 0;
  bool overflow = false;
  bool colon = false;  // it holds a colon: without one, only a pattern can make it a header
  uint32_t length = 0;
  std::array<char16_t, kMaxHeaderLine + 1> chars;
  // A line whose text so far is one run of the text as it stands (the prose of "<div>...</div>",
  // a whole plain line) keeps it there rather than a copy in chars, until something is joined to
  // it: most lines are finished without.
  const char16_t* borrowed = nullptr;

  const char16_t* data() const { return borrowed != nullptr ? borrowed : chars.data(); }
  // The text copied into chars, before something is joined to it.
  void Own() {
    if (borrowed == nullptr) return;
    std::copy_n(borrowed, length, chars.data());
    borrowed = nullptr;
  }
  std::u16string_view text() const { return {data(), length}; }
  void Reset(int32_t at, int64_t n) {
    insert = at;
    text_begin = kNoText;
    number = n;
    overflow = false;
    colon = false;
    length = 0;
    borrowed = nullptr;
  }
};

// What Backoff needs of the lines before the current one.
struct LineStart {
  int32_t insert = 0;
  int32_t text_begin = kNoText;
};

struct Span {
  int32_t begin, end;  // [begin, end] of a tag, comment, reference or raw element
};

class Scanner {
 public:
  Scanner(std::u16string_view text, BodyKind kind, const ReplyMarkers& markers, bool memo_form)
      : s_(text), html_(kind == BodyKind::kHtml), markers_(markers) {
    source_groups_ = 1u << kSourceMarker;
    if (!memo_form) source_groups_ |= 1u << kMemoMarker;
    if (html_) source_groups_ |= 1u << kHtmlMarker;
    text_groups_ = source_groups_;
    max_source_ = markers.source().max_length();
    max_text_ = markers.text().max_length();  // at most kTextRing
    StartLine(0);
  }
  // line_ and prev_ point into the scanner itself.
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  int32_t Run() {
    const int32_t n = static_cast<int32_t>(s_.size());
    for (int32_t i = 0; i < n; ++i) {
      if (best_ < 0 && skip_ == 0) {
        i = SkipPassive(i);
        // A tag taken whole may have ended a line that is a header.
        if (best_ >= 0 && Done(i - 1)) return Result();
        if (i == n) break;
      }
      source_state_ = markers_.source().Step(source_state_, s_[i]);
      // A style sheet or script that happens to hold a marker's text is no header, and a
      // signature must never go into the document's head.
      if (int32_t len = markers_.source().Longest(source_state_, source_groups_);
          len != 0 && !(html_ && lex_ == Lex::kRaw))
        Hit(Backoff(i - len + 1));
      if (html_) {
        Html(i);
      } else {
        Plain(i);
      }
      if (best_ >= 0 && Done(i)) return Result();
    }
    FinishLine();
    return Result();
  }

 private:
  enum class Lex { kText, kTagName, kInTag, kDq, kSq, kComment, kDecl, kRaw };

  int32_t Result() const {
    int32_t p = best_;
    // Never between the two halves of a surrogate pair.
    if (p > 0 && p < static_cast<int32_t>(s_.size()) && (s_[p] & 0xFC00) == 0xDC00 &&
        (s_[p - 1] & 0xFC00) == 0xD800)
      --p;
    return p;
  }

  void Hit(int32_t pos) {
    if (best_ < 0 || pos < best_) best_ = pos;
  }

  // Nothing still to come can start before the header found: no marker still open, no line or
  // header block that began before it.
  bool Done(int32_t i) const {
    if (i - best_ <= max_source_) return false;
    if (line_->insert < best_ || (prev_valid_ && prev_->insert < best_)) return false;
    if (run_kinds_ != 0 && run_start_ < best_) return false;
    if (max_text_ > 0 && fed_ > 0) {
      const int64_t oldest = std::max<int64_t>(0, fed_ - max_text_);
      if (OldestFedPosition(oldest) < best_) return false;
    }
    return true;
  }

  // Most of a text without a header is prose read before anything is found: in visible text, all
  // a letter does there is step the two automata and join the line, in plain text and in the text
  // of HTML alike; inside a tag, a quoted value, a declaration, a style sheet or a script it only
  // steps the source automaton, until the character that ends it; in a tag's name it also joins
  // the name. So they are taken in a run without the lexer; a character at which something may
  // happen is left to it. In visible text, tags are taken whole (WholeTag) and the characters
  // between runs are handled here as the lexer handles them, up to a reference or markup that is
  // no tag, a marker's end in the source, or a header found. Returns the first index that needs
  // the lexer (after a header found: the index after the character or tag that found it).
  int32_t SkipPassive(int32_t i) {
    const int32_t n = static_cast<int32_t>(s_.size());
    if (lex_ == Lex::kText) {
      const MarkerAutomaton& source = markers_.source();
      for (;;) {
        i = ProseRun(i);
        if (i == n) return i;
        const char16_t c = s_[i];
        if (html_ && c == u'<') {
          int32_t next =
              line_->length == 0 && last_fed_ == u'\n' && MayOpenBlockLine(i) ? BlockLines(i) : i;
          if (next == i) next = WholeTag(i);
          if (next == i || best_ >= 0 || lex_ != Lex::kText) return next;
          i = next;
          // The blanks after a tag that ended a line ("</div>\r\n") change nothing but the
          // source automaton's state: the line is empty and a line end was the last fed.
          if (last_fed_ == u'\n' && line_->length == 0) {
            i = SkipLineBreakAfterTag(i);
            for (; i < n && reply::IsBlank(s_[i]); ++i) {
              const MarkerAutomaton::State after = source.Step(source_state_, s_[i]);
              if (source.Longest(after, source_groups_) != 0) return i;
              source_state_ = after;
            }
          }
          continue;
        }
        if (html_ && c == u'&') return i;
        const MarkerAutomaton::State next = source.Step(source_state_, c);
        if (source.Longest(next, source_groups_) != 0) return i;
        source_state_ = next;
        if (html_) {
          Visible(c, i++);
          if (best_ >= 0) return i;
          // Blanks after a blank change nothing but the source automaton's state: the first one
          // has left a blank or a line end as the last character fed and a line ending in a blank
          // or empty.
          if (reply::IsBlank(c)) {
            for (; i < n && reply::IsBlank(s_[i]); ++i) {
              const MarkerAutomaton::State after = source.Step(source_state_, s_[i]);
              if (source.Longest(after, source_groups_) != 0) return i;
              source_state_ = after;
            }
          }
          continue;
        }
        // A "\r" before "\n" does nothing but step the source automaton.
        if (c == u'\r' && i + 1 < n && s_[i + 1] == u'\n') {
          const MarkerAutomaton::State after = source.Step(source_state_, u'\n');
          if (source.Longest(after, source_groups_) != 0) return i + 1;
          source_state_ = after;
          ++i;
        }
        Plain(i++);
        if (best_ >= 0) return i;
        i = ProseLines(i);
        if (best_ >= 0 || i == n) return i;
        // A quoted line opens with quote marks and spaces ("> > "), where no run can start: each
        // steps both automata and joins the line, without the tests for a run.
        if (line_->length == 0) {
          for (; i < n && (s_[i] == u'>' || s_[i] == u' '); ++i) {
            const MarkerAutomaton::State after = source.Step(source_state_, s_[i]);
            if (source.Longest(after, source_groups_) != 0) return i;
            source_state_ = after;
            Visible(s_[i], i);
            if (best_ >= 0) return i + 1;
          }
        }
      }
    }
    const MarkerAutomaton& source = markers_.source();
    MarkerAutomaton::State state = source_state_;
    if (lex_ == Lex::kTagName) {
      for (; i < n && IsNameChar(s_[i]); ++i) {
        const MarkerAutomaton::State next = source.Step(state, s_[i]);
        if (source.Ends(next)) break;
        state = next;
        AddToName(s_[i]);
      }
    } else if (const std::u16string_view ends = MarkupEnds(lex_); !ends.empty()) {
      const char16_t a = ends.front(), b = ends[ends.size() / 2], c = ends.back();
      for (; i < n && s_[i] != a && s_[i] != b && s_[i] != c; ++i) {
        const MarkerAutomaton::State next = source.Step(state, s_[i]);
        if (source.Ends(next)) break;
        state = next;
      }
    }
    source_state_ = state;
    return i;
  }

  // The "\r\n" right after a tag that ended a line ("</div>\r\n", line after line), where the
  // source automaton is in the state it was in after the last such pair: the state it went to is
  // remembered (when no marker ended on the way). Returns the index after the pair, or i.
  int32_t SkipLineBreakAfterTag(int32_t i) {
    const int32_t n = static_cast<int32_t>(s_.size());
    if (i + 1 >= n || s_[i] != u'\r' || s_[i + 1] != u'\n') return i;
    if (crlf_memo_.valid && crlf_memo_.from == source_state_) {
      source_state_ = crlf_memo_.to;
      return i + 2;
    }
    const MarkerAutomaton& source = markers_.source();
    const MarkerAutomaton::State cr = source.Step(source_state_, u'\r');
    const MarkerAutomaton::State lf = source.Step(cr, u'\n');
    if (source.Longest(cr, source_groups_) != 0 || source.Longest(lf, source_groups_) != 0)
      return i;
    crlf_memo_ = CrLfMemo{source_state_, lf, true};
    source_state_ = lf;
    return i + 2;
  }
  struct CrLfMemo {
    MarkerAutomaton::State from = 0, to = 0;
    bool valid = false;
  };

  // A run of prose (ReplyMarkers::ContinuesRun) from i on, when both automata are shallow and
  // the run's first character opens no marker after the last character each of them saw (the
  // source automaton s_[i - 1], the text automaton last_fed_: after markup or a line break they
  // differ): the automata are not stepped through it, only set to where its last character
  // leads, and its characters join the line as a block.
  int32_t ProseRun(int32_t i) {
    if (i == 0 || i == static_cast<int32_t>(s_.size()) ||
        !markers_.source().Shallow(source_state_) || !markers_.text().Shallow(text_state_))
      return i;
    const int32_t j = RunEnd(i, s_[i - 1], last_fed_);
    if (j != i) TakeRun(i, j);
    return j;
  }
  // The run [i, j) found by RunEnd: the automata set to where its last character leads, and its
  // characters joined to the line as a block.
  void TakeRun(int32_t i, int32_t j) {
    const char16_t prev = s_[j - 1];
    source_state_ = markers_.source().Step(MarkerAutomaton::kStart, prev);
    text_state_ = markers_.text().Step(MarkerAutomaton::kStart, prev);
    last_fed_ = prev;
    const int32_t length = j - i;
    Fed(i, length);
    // A run opens with a blank only after prose of the same line, which set text_begin.
    if (line_->text_begin == kNoText) line_->text_begin = i;
    const uint32_t room = static_cast<uint32_t>(line_->chars.size()) - line_->length;
    const uint32_t take = std::min<uint32_t>(room, static_cast<uint32_t>(length));
    if (line_->length == 0) {
      line_->borrowed = s_.data() + i;
    } else {
      line_->Own();
      std::copy_n(s_.data() + i, take, line_->chars.data() + line_->length);
    }
    line_->length += take;
    if (take < static_cast<uint32_t>(length)) line_->overflow = true;
  }

  // The end of the run of prose from i on (i < n), or i when none starts there: the source
  // automaton last saw `source_prev`, the text automaton `text_prev`, both in a shallow state.
  int32_t RunEnd(int32_t i, char16_t source_prev, char16_t text_prev) const {
    if (source_prev == text_prev && text_prev < 128 && markers_.ContinuesRun(text_prev, s_[i]))
      return markers_.ProseEnd(s_, i);
    if (markers_.StartsRun(source_prev, text_prev, s_[i])) return markers_.ProseEnd(s_, i + 1);
    return i;
  }

  // Whole lines of plain text from i on, where a line has just started, each made of quote marks
  // and single spaces ("> > "), a run of prose and a line break: nearly every line of a plain
  // part, quoted ("> The history, line after line.\r\n") or not. The quote marks step both
  // automata (and so do the first characters of the text, until the automata are shallow again
  // after the break); the run is found by one ProseEnd, and the line keeps its text in the source
  // rather than a copy. No marker may end in the line or at its break; the line is then finished
  // as Break finishes it (its tests may still find a header, when it opens with a pattern's first
  // character). A line whose run ends before its break is taken up to there as the slower path
  // would take it, which goes on from there. Returns where the slower path goes on (the start of
  // a line left untouched, or the end of what was taken), or the index after the break of a line
  // that found a header.
  int32_t ProseLines(int32_t i) {
    const char16_t* const p = s_.data();
    const int32_t n = static_cast<int32_t>(s_.size());
    const MarkerAutomaton& source = markers_.source();
    const MarkerAutomaton& text = markers_.text();
    while (i < n && best_ < 0) {
      if (html_ || line_->insert != i || line_->length != 0 || last_fed_ != u'\n') return i;
      int32_t k;
      MarkerAutomaton::State source_state, text_state;
      if (!QuoteMarks(i, &k, &source_state, &text_state)) return i;
      int32_t r = k;  // where the run starts
      for (; r < n && r < k + kMaxStepped &&
             (!source.Shallow(source_state) || !text.Shallow(text_state));
           ++r) {
        if (!markers_.IsProse(p[r])) return i;
        source_state = source.Step(source_state, p[r]);
        text_state = text.Step(text_state, p[r]);
        if (source.Longest(source_state, source_groups_) != 0 ||
            text.Longest(text_state, text_groups_) != 0)
          return i;
      }
      if (r == n || !source.Shallow(source_state) || !text.Shallow(text_state)) return i;
      const int32_t j = r > i ? RunEnd(r, p[r - 1], p[r - 1]) : RunEnd(r, p[i - 1], u'\n');
      if (j == r) return i;
      // A run's characters are ASCII.
      const ReplyMarkers::RunBreak& end = markers_.BreakAfterRun(p[j - 1]);
      int32_t next;
      if (j < n && p[j] == u'\n' && end.clean_lf) {
        next = j + 1;
        source_state_ = end.source_lf;
      } else if (j + 1 < n && p[j] == u'\r' && p[j + 1] == u'\n' && end.clean_cr_lf) {
        next = j + 2;
        source_state_ = end.source_cr_lf;
      } else {
        // The run ends inside the line (at a colon, a dash, a pair that may open a marker).
        TakeStepped(i, k, r, source_state, text_state);
        TakeRun(r, j);
        return j;
      }
      // Nothing in the line or at its break ends a marker: it is taken as the slower path would
      // take it, character by character, and the break as Break takes it.
      Fed(i, j - i);
      line_->text_begin = k;
      text_state_ = end.text_after;
      last_fed_ = u'\n';
      Fed(next, 1);
      FinishRunLine(i, k, j);
      StartLine(next);
      i = SameQuoteLines(next);
    }
    return i;
  }
  // The plain lines from i on that open with the quote marks of the line before ("> ", line after
  // line, or none), met in the states the line before met them in, which leave both automata
  // shallow; then a run of prose and a line break that ends no marker (ReplyMarkers::RunBreak):
  // the quoted history of most plain replies. The automata after each line are known from its
  // run's last character, so a line costs the scan of its run and the records of where its
  // visible characters and its start are; only the last line taken is made the previous line.
  // Stops, leaving it untouched, at the first line of another shape, or whose text may open a
  // one-line pattern or is too long to be a header (such a line keeps the header block it
  // continues): ProseLines takes those. Returns where it stopped.
  int32_t SameQuoteLines(int32_t i) {
    const QuoteMemo q = quote_memo_;
    const MarkerAutomaton& source = markers_.source();
    const MarkerAutomaton& text = markers_.text();
    if (q.length < 0 || !source.Shallow(q.source_to) || !text.Shallow(q.text_to)) return i;
    const char16_t* const p = s_.data();
    const int32_t n = static_cast<int32_t>(s_.size());
    const int32_t marks = q.length;
    MarkerAutomaton::State source_state = source_state_, text_state = text_state_;
    int32_t insert = 0, k = 0, j = 0, next = i;  // the line taken last: [insert, next)
    WholeLineRecords records(this);
    for (;;) {
      // The quote marks as QuoteMarks knows them from the line before. (A further quote mark or
      // blank after them, which QuoteMarks also looks for, opens no run: RunEnd stops there.)
      if (i + 4 > n || i + marks >= n || source_state != q.source_from ||
          text_state != q.text_from || (Units4(p + i) & q.mask) != q.units)
        break;
      const int32_t run = i + marks;
      if (markers_.MayOpenPattern(p[run])) break;
      const int32_t end =
          marks > 0 ? RunEnd(run, p[run - 1], p[run - 1]) : RunEnd(run, p[i - 1], u'\n');
      if (end == run || end - i > static_cast<int32_t>(kMaxHeaderLine) + 1) break;
      const ReplyMarkers::RunBreak& run_break = markers_.BreakAfterRun(p[end - 1]);
      int32_t after;
      if (end + 1 < n && Units2(p + end) == Units2(u"\r\n") && run_break.clean_cr_lf) {
        after = end + 2;
        source_state = run_break.source_cr_lf;
      } else if (end < n && p[end] == u'\n' && run_break.clean_lf) {
        after = end + 1;
        source_state = run_break.source_lf;
      } else {
        break;
      }
      // Taken: the records ProseLines makes, in its order.
      if (records.Any()) records.Line(insert, k);
      insert = i;
      k = run;
      j = end;
      next = after;
      records.Fed(i, j - i);
      records.Fed(next, 1);
      text_state = run_break.text_after;
      i = next;
    }
    if (!records.Any()) return i;
    records.Store();
    // The last line taken, as ProseLines and StartLine leave it.
    line_->Reset(insert, static_cast<int64_t>(line_count_) - 1);
    line_->text_begin = k;
    source_state_ = source_state;
    text_state_ = text_state;
    last_fed_ = u'\n';
    FinishRunLine(insert, k, j);
    StartLine(next);
    return next;
  }
  // What the loops over whole lines (SameQuoteLines, SameShapeLines) record of each line as the
  // slower path records it: its start, the runs of visible characters it fed, its markup. They
  // are held here, in registers, while the loop runs, and stored back after it. Each run it feeds
  // follows a break or markup, so it opens a new run of positions without Scanner::Fed's test.
  class WholeLineRecords {
   public:
    explicit WholeLineRecords(Scanner* s)
        : s_(s),
          fed_(s->fed_),
          fed_runs_(s->fed_run_count_),
          spans_(s->span_count_),
          lines_(s->line_count_),
          first_fed_run_(s->fed_run_count_) {}
    void Fed(int32_t pos, int32_t count) {
      s_->fed_runs_[static_cast<uint64_t>(fed_runs_++) % kTextRing] = FedRun{fed_, pos};
      fed_ += count;
      next_fed_pos_ = pos + count;
    }
    void Markup(int32_t begin, int32_t end) { s_->spans_[spans_++ % kSpanRing] = Span{begin, end}; }
    // The line before the one being taken, which started at `insert` and whose text began at
    // `text_begin`, was finished (StartLine).
    void Line(int32_t insert, int32_t text_begin) {
      s_->lines_[(lines_ - 1) % kLineRing] = LineStart{insert, text_begin};
      ++lines_;
    }
    bool Any() const { return fed_runs_ != first_fed_run_; }
    void Store() const {
      s_->fed_ = fed_;
      s_->fed_run_count_ = fed_runs_;
      s_->next_fed_pos_ = next_fed_pos_;
      s_->span_count_ = spans_;
      s_->line_count_ = lines_;
    }

   private:
    Scanner* s_;
    int64_t fed_, fed_runs_;
    size_t spans_, lines_;
    int64_t first_fed_run_;
    int32_t next_fed_pos_ = 0;
  };

  // FinishLine for a line whose text is [i, j) of the text and is left there: quote marks and
  // single spaces [i, k), then one run of prose [k, j), which holds no colon and at most one blank
  // at its end.
  void FinishRunLine(int32_t i, int32_t k, int32_t j) {
    const char16_t* const p = s_.data();
    line_->borrowed = p + i;
    if (j - i > static_cast<int32_t>(kMaxHeaderLine) + 1) {
      line_->length = kMaxHeaderLine + 1;
      line_->overflow = true;
      FinishLine();
      return;
    }
    const int32_t text_end = p[j - 1] == u' ' ? j - 1 : j;
    line_->length = static_cast<uint32_t>(text_end - i);
    if (markers_.MayOpenPattern(p[k])) {
      TestLine(std::u16string_view(p + k, static_cast<size_t>(text_end - k)));
    } else {
      run_kinds_ = 0;
    }
    keep_as_prev_ = true;
    prev_valid_ = true;
  }

  // How many characters of a line's text ProseLines steps one by one before it leaves the line to
  // the slower path: a marker that opens with a line break leaves the automata deep after it for
  // a character or two.
  static constexpr int32_t kMaxStepped = 4;

  // The quote marks [i, k) and the characters [k, r) that ProseLines stepped the automata
  // through, joined to the line.
  void TakeStepped(int32_t i, int32_t k, int32_t r, MarkerAutomaton::State source_state,
                   MarkerAutomaton::State text_state) {
    source_state_ = source_state;
    text_state_ = text_state;
    if (r == i) return;
    last_fed_ = s_[r - 1];
    Fed(i, r - i);
    if (r > k) line_->text_begin = k;
    for (int32_t t = i; t < r; ++t) Append(s_[t]);
  }

  // The quote marks and single spaces that open the line at i: *k set to their end and the
  // automata stepped through them into *source_state and *text_state (StepQuoteMarks). The marks
  // of the line before, met in the same states, are known without a step or a scan.
  bool QuoteMarks(int32_t i, int32_t* k, MarkerAutomaton::State* source_state,
                  MarkerAutomaton::State* text_state) {
    const int32_t n = static_cast<int32_t>(s_.size());
    const int32_t length = quote_memo_.length;
    if (length >= 0 && i + 4 <= n && i + length < n && quote_memo_.source_from == source_state_ &&
        quote_memo_.text_from == text_state_ && s_[i + length] != u'>' && s_[i + length] != u' ' &&
        (Units4(s_.data() + i) & quote_memo_.mask) == quote_memo_.units) {
      *k = i + length;
      *source_state = quote_memo_.source_to;
      *text_state = quote_memo_.text_to;
      return true;
    }
    int32_t end = i;
    while (end < n && (s_[end] == u'>' || s_[end] == u' ')) ++end;
    *k = end;
    return StepQuoteMarks(i, end, source_state, text_state);
  }

  // Steps both automata through the quote marks and single spaces [i, k) that open a line, from
  // the states they are in, into *source_state and *text_state. False, with nothing changed,
  // where a marker ends among them or a blank would be collapsed (a doubled one, or one opening
  // the line): the slower path takes those. Quoted lines repeat their marks ("> " line after
  // line, from the same states), so the last short one is remembered.
  bool StepQuoteMarks(int32_t i, int32_t k, MarkerAutomaton::State* source_state,
                      MarkerAutomaton::State* text_state) {
    const int32_t length = k - i;
    uint64_t units = 0;
    if (length <= 4) {
      for (int32_t t = 0; t < length; ++t) units |= uint64_t{s_[i + t]} << (16 * t);
      if (quote_memo_.length == length && quote_memo_.units == units &&
          quote_memo_.source_from == source_state_ && quote_memo_.text_from == text_state_) {
        *source_state = quote_memo_.source_to;
        *text_state = quote_memo_.text_to;
        return true;
      }
    }
    const MarkerAutomaton& source = markers_.source();
    const MarkerAutomaton& text = markers_.text();
    MarkerAutomaton::State source_at = source_state_, text_at = text_state_;
    char16_t prev = u'\n';
    for (int32_t t = i; t < k; ++t) {
      const char16_t c = s_[t];
      if (c == u' ' && (prev == u' ' || prev == u'\n')) return false;
      source_at = source.Step(source_at, c);
      text_at = text.Step(text_at, c);
      if (source.Longest(source_at, source_groups_) != 0 ||
          text.Longest(text_at, text_groups_) != 0)
        return false;
      prev = c;
    }
    if (length <= 4) {
      const uint64_t mask = length == 4 ? ~uint64_t{0} : (uint64_t{1} << (16 * length)) - 1;
      quote_memo_ = QuoteMemo{source_state_, text_state_, source_at, text_at, units, mask, length};
    }
    *source_state = source_at;
    *text_state = text_at;
    return true;
  }
  struct QuoteMemo {
    MarkerAutomaton::State source_from = 0, text_from = 0, source_to = 0, text_to = 0;
    uint64_t units = 0, mask = 0;  // the marks as Units4 reads them, and the bits they take
    int32_t length = -1;           // -1: none yet
  };

  // What the search does with a tag, by its name.
  struct TagFacts {
    ElementKind kind = kInline;
    bool br = false, blockquote = false;
  };
  static TagFacts FactsOf(const std::string& name) {
    return TagFacts{KindOfElement(name), name == "br", name == "blockquote"};
  }

  // A line that is one block element around a run of prose ("<div>The quoted history, line after
  // line.</div>", '<p class="x">...</p>'), at i where a line has just started (it is empty and a
  // line end was the last character fed): nearly every line of a quoted HTML history. It is taken
  // as WholeTag, ProseRun and WholeTag would take it, in one step: the opening tag (a block element
  // that opens a line breaks nothing), the run, and the closing tag, which ends the line. Both
  // tags are remembered with what they did to the source automaton (BlockLineMemo), so that the
  // lines after the first compare each tag once instead of looking it up among the last four;
  // and the line break after the run is known from its last character (ReplyMarkers::RunBreak).
  // Returns the index after the closing tag; or i, with nothing changed, when the line opens with
  // no such tag, the automata are not shallow after it or no run follows; or the end of the run,
  // taken with the opening tag, when the line does not end right after it or a marker ends at its
  // end: the slower path then goes on from there.
  int32_t BlockLine(int32_t i) {
    const int32_t n = static_cast<int32_t>(s_.size());
    int32_t r;  // where the run starts, right after the opening tag
    const std::u16string_view open = block_memo_.open;
    if (!open.empty() && block_memo_.open_from == source_state_ &&
        open.size() <= static_cast<size_t>(n - i) &&
        SameUnits(s_.data() + i, open.data(), open.size())) {
      r = i + static_cast<int32_t>(open.size());
    } else {
      MarkerAutomaton::State to = source_state_;
      r = BareBlockTag(i, false, &to);
      if (r == i || !markers_.source().Shallow(to)) return i;
      block_memo_.open = s_.substr(i, r - i);
      block_memo_.open_from = source_state_;
    }
    // The run as ProseRun finds it after the ">" of a tag, a line end the last character fed.
    if (r == n || !markers_.text().Shallow(text_state_) || !markers_.StartsRun(u'>', u'\n', s_[r]))
      return i;
    const int32_t j = markers_.ProseEnd(s_, r + 1);
    // The opening tag, as WholeTag leaves it.
    Markup(i, r - 1);
    tag_start_ = i;
    end_tag_ = false;
    element_ = kBlock;
    br_ = false;
    const ReplyMarkers::RunBreak& end = markers_.BreakAfterRun(s_[j - 1]);  // a run is ASCII
    const int32_t k = ClosingTagAfterRun(j);                                // after the closing tag
    if (k == j || markers_.text().Longest(end.text_after, text_groups_) != 0) {
      // The line goes on after the run (markup, a colon, a character that may open a marker), or
      // a marker ends at its end: the run is taken as ProseRun takes it, and the slower path
      // goes on from there.
      TakeRun(r, j);
      return j;
    }
    // The run, as TakeRun joins it to the empty line.
    Fed(r, j - r);
    line_->text_begin = r;
    // The closing tag, as WholeTag leaves it, and its line break as Break takes it after a run.
    source_state_ = block_memo_.ClosedAfter(s_[j - 1]);
    tag_start_ = j;
    end_tag_ = true;
    element_ = kBlock;
    br_ = false;
    Markup(j, k - 1);
    last_fed_ = u'\n';
    Fed(k, 1);
    text_state_ = end.text_after;
    FinishRunLine(r, r, j);
    StartLine(k);
    return k;
  }
  // The closing tag of a block element at j, right after a run of prose, when it ends the line
  // there as BlockLine needs: the index after it, or j. The tag of the lines before is known
  // after a run that ended with any character one of them ended with.
  int32_t ClosingTagAfterRun(int32_t j) {
    const int32_t n = static_cast<int32_t>(s_.size());
    if (j == n || s_[j] != u'<') return j;
    const char16_t last = s_[j - 1];  // a run is ASCII
    const std::u16string_view close = block_memo_.close;
    const bool same = !close.empty() && close.size() <= static_cast<size_t>(n - j) &&
                      SameUnits(s_.data() + j, close.data(), close.size());
    if (same && block_memo_.Knows(last)) return j + static_cast<int32_t>(close.size());
    // After a run, the source automaton is where the run's last character leads.
    MarkerAutomaton::State to = markers_.source().Step(MarkerAutomaton::kStart, last);
    const int32_t k = BareBlockTag(j, true, &to);
    if (k == j) return j;
    if (!same) block_memo_.NewClose(s_.substr(j, k - j));
    block_memo_.Learn(last, to);
    return k;
  }
  // Whether the "<" at i may open a tag that BlockLine takes ("<div>", '<p class="x">'). Most
  // lines that open with another tag open with the same one, line after line: the last such tag
  // whose first four units hold the end of its name is known by them at once.
  bool MayOpenBlockLine(int32_t i) {
    const int32_t left = static_cast<int32_t>(s_.size()) - i;
    if (left < 5) return false;  // "<p>", a character of prose and more
    const uint64_t head = Units4(s_.data() + i);
    if (head == not_bare_head_) return false;
    const int32_t limit = std::min(left, 12);
    int32_t k = 1;
    if (!IsAsciiLetter(s_[i + k])) return false;
    while (++k < limit && IsNameChar(s_[i + k])) {
    }
    // A name and ">" or a blank before attributes ('<p class="MsoNormal">', line after line).
    if (k < limit && (s_[i + k] == u'>' || s_[i + k] == u' ')) return true;
    if (k < 4) not_bare_head_ = head;
    return false;
  }
  // BlockLine on the lines from i on, with the line break after each ("</div>\r\n<div>") taken as
  // the slower path takes it after a tag that ended a line. Returns i when the first line is not
  // taken, else the index after the last line taken and its break (or after the closing tag of a
  // line that found a header).
  int32_t BlockLines(int32_t i) {
    const int32_t n = static_cast<int32_t>(s_.size());
    for (int32_t at = i;;) {
      const int32_t next = BlockLine(at);
      // A line taken in part (up to its run) goes on in the slower path.
      if (next == at || best_ >= 0 || line_->length != 0) return next;
      at = SameShapeLines(SkipLineBreakAfterTag(next));
      if (at == n || s_[at] != u'<') return at;
    }
  }
  // The lines from i on that have the shape of the last one BlockLine took whole: its opening
  // tag, a run of prose, its closing tag (known after the run's last character) and "\r\n", the
  // break that SkipLineBreakAfterTag knew ("<div>prose</div>\r\n", line after line: the quoted
  // history of most HTML replies). Where each tag and break leaves the source automaton is known
  // from the line before, and the text automaton after the run and its break from the run's last
  // character (ReplyMarkers::RunBreak), so a line costs the scan of its run and the records of
  // where its markup, its visible characters and its start are, which a later marker or header
  // needs; only the last line taken is made the previous line. Stops, leaving it untouched, at
  // the first line of another shape, or whose text may open a one-line pattern or is too long to
  // be a header (such a line keeps the header block it continues): BlockLine takes those. Returns
  // where it stopped.
  int32_t SameShapeLines(int32_t i) {
    const BlockLineMemo& memo = block_memo_;
    const std::u16string_view open = memo.open, close = memo.close;
    // Every line opens in the state the break after the last one leads to.
    if (open.empty() || close.empty() || !crlf_memo_.valid || crlf_memo_.to != memo.open_from ||
        source_state_ != memo.open_from)
      return i;
    const char16_t* const p = s_.data();
    const int32_t n = static_cast<int32_t>(s_.size());
    const int32_t open_size = static_cast<int32_t>(open.size());
    const int32_t close_size = static_cast<int32_t>(close.size());
    const MarkerAutomaton::State close_to = crlf_memo_.from;
    const TagUnits open_tag(open), close_tag(close);
    const MarkerAutomaton& text = markers_.text();
    MarkerAutomaton::State text_state = text_state_;
    int32_t insert = line_->insert;  // the start of the line being taken
    int32_t r = 0, j = 0, k = 0;     // its run [r, j) and the end of its closing tag
    WholeLineRecords records(this);
    for (;;) {
      if (n - i <= open_size || !open_tag.At(p + i)) break;
      const int32_t run = i + open_size;
      // The run as BlockLine finds it; a line opening with a pattern's first character is
      // tested there.
      if (!text.Shallow(text_state) || !markers_.OpensBlockLineRun(p[run])) break;
      const int32_t end = markers_.ProseEnd(s_, run + 1);
      if (end - run > static_cast<int32_t>(kMaxHeaderLine) + 1) break;
      const char16_t last = p[end - 1];
      // An unknown last character has no state (BlockLineMemo::kUnknown).
      if (memo.ClosedAfter(last) != close_to || n - end < close_size + 2 || !close_tag.At(p + end))
        break;
      const int32_t after = end + close_size;
      const ReplyMarkers::RunBreak& run_break = markers_.BreakAfterRun(last);
      if (Units2(p + after) != Units2(u"\r\n") ||
          text.Longest(run_break.text_after, text_groups_) != 0)
        break;
      // Taken: the records the slower path makes, in its order.
      if (records.Any()) {
        records.Line(insert, r);
        insert = k;
      }
      r = run;
      j = end;
      k = after;
      records.Markup(i, r - 1);
      records.Fed(r, j - r);
      records.Markup(j, k - 1);
      records.Fed(k, 1);
      text_state = run_break.text_after;
      i = k + 2;
    }
    if (!records.Any()) return i;
    records.Store();
    // The last line taken, as BlockLine and StartLine leave it.
    line_->Reset(insert, static_cast<int64_t>(line_count_) - 1);
    source_state_ = crlf_memo_.to;
    text_state_ = text_state;
    last_fed_ = u'\n';
    tag_start_ = j;
    end_tag_ = true;
    element_ = kBlock;
    br_ = false;
    line_->text_begin = r;
    FinishRunLine(r, r, j);
    StartLine(k);
    return i;
  }

  // The opening or closing tag of a block element at i, "<name ...>" or "</name>" (an opening
  // blockquote is left out: it may make the line before a header), stepped through the source
  // automaton from *state. An opening tag's attributes are read as the lexer reads them, up to
  // the first ">" outside quotes; a closing tag has none. Returns the index after its ">", or i,
  // *state unchanged, when there is no such tag or a marker ends in it.
  int32_t BareBlockTag(int32_t i, bool end_tag, MarkerAutomaton::State* state) const {
    const int32_t n = static_cast<int32_t>(s_.size());
    int32_t k = i + 1;
    if (end_tag) {
      if (k >= n || s_[k] != u'/') return i;
      ++k;
    }
    if (k >= n || !IsAsciiLetter(s_[k])) return i;
    const int32_t name_begin = k;
    while (k < n && IsNameChar(s_[k])) ++k;
    const int32_t name_end = k;
    if (!end_tag) {
      for (char16_t quote = 0; k < n && (quote != 0 || s_[k] != u'>'); ++k) {
        if (quote != 0) {
          if (s_[k] == quote) quote = 0;
        } else if (s_[k] == u'"' || s_[k] == u'\'') {
          quote = s_[k];
        }
      }
    }
    if (k == n || s_[k] != u'>') return i;
    std::string name;
    for (int32_t t = name_begin; t < name_end && name.size() < 16; ++t)
      name += static_cast<char>(s_[t] | 0x20);
    const TagFacts facts = FactsOf(name);
    if (facts.kind != kBlock || (!end_tag && facts.blockquote)) return i;
    const MarkerAutomaton& source = markers_.source();
    MarkerAutomaton::State at = *state;
    for (int32_t t = i; t <= k; ++t) {
      at = source.Step(at, s_[t]);
      if (source.Longest(at, source_groups_) != 0) return i;
    }
    *state = at;
    return k + 1;
  }
  // The tags of the last line BlockLine took: the opening one, met in the source automaton's state
  // open_from, leads to a shallow state (which the run then replaces); the closing one, after a
  // run that ends with the ASCII character c, to close_to[c] where Knows(c). Neither ends a
  // marker. Lines end with many characters (".", ",", a letter): each is worked out once.
  struct BlockLineMemo {
    static constexpr MarkerAutomaton::State kUnknown = UINT32_MAX;  // no automaton is that large

    std::u16string_view open, close;  // empty: none yet
    MarkerAutomaton::State open_from = 0;
    std::array<MarkerAutomaton::State, 128> close_to = Unknown();

    bool Knows(char16_t c) const { return close_to[c & 127] != kUnknown; }
    MarkerAutomaton::State ClosedAfter(char16_t c) const { return close_to[c & 127]; }
    void Learn(char16_t c, MarkerAutomaton::State to) { close_to[c & 127] = to; }
    void NewClose(std::u16string_view tag) {
      close = tag;
      close_to = Unknown();
    }
    static std::array<MarkerAutomaton::State, 128> Unknown() {
      std::array<MarkerAutomaton::State, 128> out;
      out.fill(kUnknown);
      return out;
    }
  };
  // A tag of four to eight units (nearly every bare tag: "<div>", "</div>", "<li>") compared by
  // its first and last four at once; others unit by unit (SameUnits).
  class TagUnits {
   public:
    explicit TagUnits(std::u16string_view tag) : tag_(tag) {
      if (tag.size() < 4 || tag.size() > 8) return;
      head_ = Units4(tag.data());
      tail_ = Units4(tag.data() + tag.size() - 4);
      short_ = true;
    }
    // Whether the tag is at `at`, with at least its size left there.
    bool At(const char16_t* at) const {
      if (short_) return Units4(at) == head_ && Units4(at + tag_.size() - 4) == tail_;
      return SameUnits(at, tag_.data(), tag_.size());
    }

   private:
    std::u16string_view tag_;
    uint64_t head_ = 0, tail_ = 0;
    bool short_ = false;
  };

  // A tag in visible text, "<name ...>" or "</name ...>", read in one loop that steps only the
  // source automaton and then handled as the lexer handles it, when no marker ends inside it.
  // Returns the index after its ">", or i when the tag is left to the lexer (a marker ends in
  // it, it has no ">", or "<" opens no tag). The lexer would end a line that a header can be at
  // the name's end or at the ">"; nothing else in the tag can be a header, so a caller checks
  // whether the search is done only after the tag.
  [[gnu::always_inline]] int32_t WholeTag(int32_t i) {
    // Most tags repeat ("<div>", "</div>", "<br>"): one the same as one of the last four taken
    // whole, met in the same state of the source automaton, leads to the same state. Their
    // first four units (every tag has three or more) sort them out at once.
    const uint64_t head = s_.size() - i >= 4 ? Units4(s_.data() + i) : 0;
    for (const SeenTag& seen : seen_tags_) {
      if (((head ^ seen.head) & seen.head_mask) != 0 || seen.from != source_state_) continue;
      const size_t size = seen.text.size();
      if (size == 0 || size > s_.size() - i) continue;
      if (!SameUnits(s_.data() + i, seen.text.data(), size)) continue;
      source_state_ = seen.to;
      tag_start_ = i;
      end_tag_ = seen.end_tag;
      if (seen.facts.kind == kRaw) name_ = seen.name;  // the name a raw element ends with
      lex_ = Lex::kTagName;
      TagStarts(seen.facts);
      lex_ = Lex::kInTag;
      const int32_t k = i + static_cast<int32_t>(size) - 1;
      TagClose(k);
      return k + 1;
    }
    return NewTag(i);
  }
  // WholeTag for a tag not among the last four seen.
  [[gnu::noinline]] int32_t NewTag(int32_t i) {
    const int32_t n = static_cast<int32_t>(s_.size());
    const MarkerAutomaton& source = markers_.source();
    int32_t k = i + 1;
    const bool end_tag = k < n && s_[k] == u'/';
    if (end_tag) ++k;
    if (k >= n || !IsAsciiLetter(s_[k])) return i;
    const int32_t name_begin = k;
    MarkerAutomaton::State state = source_state_;
    for (int32_t t = i; t < k; ++t) {
      state = source.Step(state, s_[t]);
      if (source.Longest(state, source_groups_) != 0) return i;
    }
    for (; k < n && IsNameChar(s_[k]); ++k) {
      state = source.Step(state, s_[k]);
      if (source.Longest(state, source_groups_) != 0) return i;
    }
    const int32_t name_end = k;
    char16_t quote = 0;
    for (; k < n; ++k) {
      const char16_t c = s_[k];
      state = source.Step(state, c);
      if (source.Longest(state, source_groups_) != 0) return i;
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == u'"' || c == u'\'') {
        quote = c;
      } else if (c == u'>') {
        break;
      }
    }
    if (k == n) return i;
    tag_start_ = i;
    end_tag_ = end_tag;
    name_.clear();
    for (int32_t t = name_begin; t < name_end; ++t) AddToName(s_[t]);
    SeenTag& seen = seen_tags_[seen_next_++ % seen_tags_.size()];
    seen = SeenTag{s_.substr(i, k + 1 - i), 0,       0,    source_state_, state,
                   FactsOf(name_),          end_tag, name_};
    for (size_t u = 0; u < std::min<size_t>(seen.text.size(), 4); ++u) {
      seen.head |= uint64_t{seen.text[u]} << (16 * u);
      seen.head_mask |= uint64_t{0xFFFF} << (16 * u);
    }
    source_state_ = state;
    lex_ = Lex::kTagName;
    TagStarts(seen.facts);
    lex_ = Lex::kInTag;
    TagClose(k);
    return k + 1;
  }
  static uint64_t Units4(const char16_t* at) {
    uint64_t x;
    std::memcpy(&x, at, sizeof x);
    return x;
  }
  static uint32_t Units2(const char16_t* at) {
    uint32_t x;
    std::memcpy(&x, at, sizeof x);
    return x;
  }
  // Whether the n units at a and b are the same: four at a time, the last four (which may overlap
  // the ones before) at once.
  static bool SameUnits(const char16_t* a, const char16_t* b, size_t n) {
    if (n < 4) {
      for (size_t k = 0; k < n; ++k)
        if (a[k] != b[k]) return false;
      return true;
    }
    for (size_t k = 0; k + 4 < n; k += 4)
      if (Units4(a + k) != Units4(b + k)) return false;
    return Units4(a + n - 4) == Units4(b + n - 4);
  }
  // A tag WholeTag took whole, and what it did to the source automaton.
  struct SeenTag {
    std::u16string_view text;          // empty: none
    uint64_t head = 0, head_mask = 0;  // its first four units, as Units4 reads them
    MarkerAutomaton::State from = 0, to = 0;
    TagFacts facts;
    bool end_tag = false;
    std::string name;
  };

  // The characters that end markup of the kind: a quote or the end of a tag, the quote of a quoted
  // value, the end of a declaration, the "<" that may open the end tag of a style sheet or script.
  // None for a tag's name (it is collected) and a comment (its dashes are counted).
  static std::u16string_view MarkupEnds(Lex lex) {
    switch (lex) {
      case Lex::kInTag:
        return u"\"'>";
      case Lex::kDq:
        return u"\"";
      case Lex::kSq:
        return u"'";
      case Lex::kDecl:
        return u">";
      case Lex::kRaw:
        return u"<";
      case Lex::kText:
      case Lex::kTagName:
      case Lex::kComment:
        break;
    }
    return {};
  }

  // ---- plain text
  void Plain(int32_t i) {
    const char16_t c = s_[i];
    if (c == u'\n' ||
        (c == u'\r' && (i + 1 >= static_cast<int32_t>(s_.size()) || s_[i + 1] != u'\n'))) {
      Break(i + 1, false);
    } else if (c != u'\r') {
      Visible(c, i);
    }
  }

  // ---- HTML
  void Html(int32_t i) {
    const char16_t c = s_[i];
    if (skip_ > 0) {
      --skip_;
      return;
    }
    switch (lex_) {
      case Lex::kText:
        if (c == u'<') {
          OpenMarkup(i);
        } else if (c == u'&') {
          Reference(i);
        } else {
          Visible(c, i);
        }
        break;
      case Lex::kTagName:
        if (IsNameChar(c)) {
          AddToName(c);
          break;
        }
        TagName();
        lex_ = Lex::kInTag;
        [[fallthrough]];
      case Lex::kInTag:
        if (c == u'"') {
          lex_ = Lex::kDq;
        } else if (c == u'\'') {
          lex_ = Lex::kSq;
        } else if (c == u'>') {
          TagClose(i);
        }
        break;
      case Lex::kDq:
        if (c == u'"') lex_ = Lex::kInTag;
        break;
      case Lex::kSq:
        if (c == u'\'') lex_ = Lex::kInTag;
        break;
      case Lex::kComment:
        if (c == u'>' && dashes_ >= 2) {
          CloseMarkup(i);
        } else {
          dashes_ = c == u'-' ? dashes_ + 1 : 0;
        }
        break;
      case Lex::kDecl:
        if (c == u'>') CloseMarkup(i);
        break;
      case Lex::kRaw:
        if (c == u'<' && IsEndTagOf(i, raw_name_)) {
          lex_ = Lex::kTagName;
          end_tag_ = true;
          tag_start_ = i;
          name_.clear();
          skip_ = 1;  // the "/"
        }
        break;
    }
  }

  static bool IsNameChar(char16_t c) {
    return IsAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u':' || c == u'-';
  }
  // Names are kept in lower case, and no longer than any name the search knows needs.
  void AddToName(char16_t c) {
    if (name_.size() < 16) name_ += static_cast<char>(c | 0x20);
  }

  char16_t At(int32_t i) const { return i < static_cast<int32_t>(s_.size()) ? s_[i] : 0; }

  bool IsEndTagOf(int32_t i, const std::string& name) const {
    if (At(i + 1) != u'/') return false;
    for (size_t k = 0; k < name.size(); ++k)
      if ((At(i + 2 + static_cast<int32_t>(k)) | 0x20) != name[k]) return false;
    const char16_t after = At(i + 2 + static_cast<int32_t>(name.size()));
    return !IsAsciiLetter(after) && !(after >= u'0' && after <= u'9');
  }

  void OpenMarkup(int32_t i) {
    const char16_t n1 = At(i + 1);
    tag_start_ = i;
    name_.clear();
    if (IsAsciiLetter(n1)) {
      lex_ = Lex::kTagName;
      end_tag_ = false;
    } else if (n1 == u'/' && IsAsciiLetter(At(i + 2))) {
      lex_ = Lex::kTagName;
      end_tag_ = true;
      skip_ = 1;
    } else if (n1 == u'!' && At(i + 2) == u'-' && At(i + 3) == u'-') {
      lex_ = Lex::kComment;
      dashes_ = 0;
      skip_ = 3;
    } else if (n1 == u'!' || n1 == u'?' || n1 == u'/') {
      lex_ = Lex::kDecl;
    } else {
      Visible(u'<', i);  // a "<" that opens nothing is text
    }
  }

  void CloseMarkup(int32_t i) {
    Markup(markup_start(), i);
    lex_ = Lex::kText;
  }

  int32_t markup_start() const { return lex_ == Lex::kRaw ? raw_start_ : tag_start_; }

  void Reference(int32_t i) {
    const int32_t n = static_cast<int32_t>(s_.size());
    int32_t j = i + 1;
    while (j < n && j - i <= static_cast<int32_t>(kMaxEntity) &&
           (IsAsciiLetter(s_[j]) || (s_[j] >= u'0' && s_[j] <= u'9') || s_[j] == u'#'))
      ++j;
    const char16_t c = j < n && s_[j] == u';' ? DecodeEntity(s_.substr(i + 1, j - i - 1)) : 0;
    if (c == 0) {
      Visible(u'&', i);
      return;
    }
    Markup(i, j);
    skip_ = j - i;
    Visible(c, i);
  }

  void TagName() { TagStarts(FactsOf(name_)); }
  [[gnu::always_inline]] void TagStarts(const TagFacts& facts) {
    element_ = facts.kind;
    br_ = facts.br;
    if (!end_tag_ && element_ == kBlock) {
      // The markup that opens a line breaks nothing (Break): most block elements open one.
      if (line_->length != 0) Break(tag_start_, true);
      if (facts.blockquote && prev_valid_ && !prev_->overflow &&
          reply::IntroducesQuote(reply::StripQuote(prev_->text())))
        Hit(prev_->insert);
    }
  }

  [[gnu::always_inline]] void TagClose(int32_t i) {
    Markup(tag_start_, i);
    if (!end_tag_ && element_ == kRaw) {
      lex_ = Lex::kRaw;
      raw_name_ = name_;
      raw_start_ = tag_start_;
      return;
    }
    lex_ = Lex::kText;
    if (end_tag_ && element_ == kRaw) Markup(raw_start_, i);
    if ((!end_tag_ && br_) || (end_tag_ && element_ == kBlock)) Break(i + 1, false);
  }

  // ---- positions
  void Markup(int32_t begin, int32_t end) { spans_[span_count_++ % kSpanRing] = Span{begin, end}; }

  // A position inside markup moves to the markup's start: a signature never goes into a tag.
  int32_t Safe(int32_t pos) const {
    if (html_ && lex_ != Lex::kText && pos >= markup_start()) return markup_start();
    for (size_t k = 0; k < std::min(span_count_, kSpanRing); ++k) {
      const Span& sp = spans_[(span_count_ - 1 - k) % kSpanRing];
      if (sp.end < pos) break;
      if (sp.begin <= pos) pos = sp.begin;
    }
    return pos;
  }

  // A marker that opens its line (only quote marks, dashes or blanks before it) takes the line
  // with it.
  int32_t Backoff(int32_t start) const {
    start = Safe(start);
    for (size_t k = 0; k < std::min(line_count_, kLineRing); ++k) {
      const LineStart l = k == 0 ? LineStart{line_->insert, line_->text_begin}
                                 : lines_[(line_count_ - 1 - k) % kLineRing];
      if (l.insert > start) continue;
      return start <= l.text_begin ? l.insert : start;
    }
    return start;
  }

  // ---- lines
  void Visible(char16_t c, int32_t pos) {
    const bool blank = IsBlank(c);
    if (!(blank && (last_fed_ == u' ' || last_fed_ == u'\n'))) Feed(blank ? u' ' : c, pos);
    if (blank) {
      if (line_->length != 0 && line_->data()[line_->length - 1] != u' ') Append(u' ');
      return;
    }
    if (line_->text_begin == kNoText && c != u'>' && c != u'-') line_->text_begin = pos;
    Append(c);
  }

  void Append(char16_t c) {
    line_->Own();
    if (line_->length > kMaxHeaderLine) {
      line_->overflow = true;
      return;
    }
    line_->colon |= reply::IsColon(c);
    line_->chars[line_->length++] = c;
  }

  void Feed(char16_t c, int32_t pos) {
    last_fed_ = c;
    Fed(pos, 1);
    text_state_ = markers_.text().Step(text_state_, c);
    if (int32_t len = markers_.text().Longest(text_state_, text_groups_))
      Hit(Backoff(FedPosition(fed_ - len)));
  }

  // Where the visible characters fed to the text automaton stand in the text, kept as runs of
  // consecutive positions (a run of prose is one); only the last kTextRing characters fed can be
  // asked for, and kTextRing runs hold at least those.
  struct FedRun {
    int64_t fed;  // the number of characters fed before the run's first
    int32_t pos;
  };
  void Fed(int32_t pos, int32_t count) {
    if (pos != next_fed_pos_)
      fed_runs_[static_cast<uint64_t>(fed_run_count_++) % kTextRing] = FedRun{fed_, pos};
    fed_ += count;
    next_fed_pos_ = pos + count;
  }
  // The position of the character fed as number f, one of the last kTextRing fed.
  int32_t FedPosition(int64_t f) const {
    int64_t r = fed_run_count_ - 1;
    while (fed_runs_[r % kTextRing].fed > f) --r;
    const FedRun& run = fed_runs_[r % kTextRing];
    return static_cast<int32_t>(run.pos + (f - run.fed));
  }
  // The same for an f that never decreases from one call to the next (the end of a search asks
  // for it at every character): the run is followed forward from the last one found.
  int32_t OldestFedPosition(int64_t f) const {
    int64_t r = std::max(oldest_run_, fed_run_count_ - static_cast<int64_t>(kTextRing));
    while (r + 1 < fed_run_count_ && fed_runs_[(r + 1) % kTextRing].fed <= f) ++r;
    oldest_run_ = r;
    const FedRun& run = fed_runs_[r % kTextRing];
    return static_cast<int32_t>(run.pos + (f - run.fed));
  }

  void Break(int32_t next, bool opening) {
    if (html_ && opening && line_->length == 0) return;  // the markup that opens a line
    if (last_fed_ != u'\n') Feed(u'\n', next);
    FinishLine();
    StartLine(next);
  }

  void StartLine(int32_t insert) {
    if (line_count_ > 0) lines_[(line_count_ - 1) % kLineRing] = {line_->insert, line_->text_begin};
    if (keep_as_prev_) {
      std::swap(line_, prev_);  // the line just finished becomes the previous one, uncopied
      keep_as_prev_ = false;
    }
    line_->Reset(insert, static_cast<int64_t>(line_count_++));
  }

  void FinishLine() {
    while (line_->length != 0 && line_->data()[line_->length - 1] == u' ') --line_->length;
    const std::u16string_view t = reply::StripQuote(line_->text());
    if (t.empty() && !line_->overflow) {
      // An empty line ends a header block in plain text; in HTML, empty lines come and go with
      // the markup and mean nothing.
      if (!html_) {
        run_kinds_ = 0;
        prev_valid_ = false;
      }
      return;
    }
    // The line tests need a colon (a header field's, an attribution's end) or a pattern's first
    // character at the front; most lines have neither and only break a header block.
    if (!line_->overflow) {
      if (line_->colon || markers_.MayOpenPattern(t.front())) {
        TestLine(t);
      } else {
        run_kinds_ = 0;
      }
    }
    keep_as_prev_ = true;
    prev_valid_ = true;
  }

  void TestLine(std::u16string_view t) {
    const HeaderFieldKind kind = reply::MayOpenField(t) ? reply::FieldKind(t) : kFieldNone;
    if (kind == kFieldNone) {
      run_kinds_ = 0;
    } else {
      if (run_kinds_ == 0) run_start_ = line_->insert;
      run_kinds_ |= kind;
      if ((run_kinds_ & kFieldFrom) != 0 &&
          (run_kinds_ & (kFieldSent | kFieldDate | kFieldSubject)) != 0)
        Hit(run_start_);
    }
    // An attribution, whole or wrapped, ends with the colon this line ends with.
    if (reply::EndsWithColon(t)) {
      if (reply::IsAttribution(t)) {
        Hit(line_->insert);
      } else if (!html_ && prev_valid_ && prev_->number + 1 == line_->number && !prev_->overflow) {
        // An attribution line wrapped in two.
        const std::u16string_view first = reply::StripQuote(prev_->text());
        if (reply::MayStartAttribution(first) &&
            reply::IsAttribution(std::u16string(first) + u' ' + std::u16string(t)))
          Hit(prev_->insert);
      }
    }
    // Every pattern has a start; most lines open with none of them.
    if (!markers_.MayOpenPattern(t.front())) return;
    for (const MobilePattern& p : MobilePatterns())
      if (p.start.front() == t.front() && reply::MatchesPattern(t, p.start, p.middle, p.end))
        Hit(line_->insert);
    for (const LinePattern& p : markers_.patterns())
      if (p.start.front() == t.front() && reply::MatchesPattern(t, p.start, p.middle, p.end))
        Hit(line_->insert);
  }

  std::u16string_view s_;
  bool html_;
  const ReplyMarkers& markers_;
  uint32_t source_groups_ = 0, text_groups_ = 0;
  int32_t max_source_ = 0, max_text_ = 0;
  int32_t best_ = -1;
  QuoteMemo quote_memo_;
  CrLfMemo crlf_memo_;
  BlockLineMemo block_memo_;
  uint64_t not_bare_head_ = 0;  // MayOpenBlockLine's; 0: none ("<" is never 0)

  MarkerAutomaton::State source_state_ = MarkerAutomaton::kStart;
  MarkerAutomaton::State text_state_ = MarkerAutomaton::kStart;
  std::array<FedRun, kTextRing> fed_runs_{};
  int64_t fed_run_count_ = 0;
  int32_t next_fed_pos_ = -1;       // where a character fed next would continue the last run
  mutable int64_t oldest_run_ = 0;  // OldestFedPosition's last answer
  int64_t fed_ = 0;
  char16_t last_fed_ = u'\n';

  Lex lex_ = Lex::kText;
  int32_t skip_ = 0;
  int32_t tag_start_ = 0, raw_start_ = 0;
  bool end_tag_ = false;
  std::string name_, raw_name_;
  std::array<SeenTag, 4> seen_tags_;
  uint32_t seen_next_ = 0;
  ElementKind element_ = kInline;  // of name_, once the name is read
  bool br_ = false;                // name_ is "br", once the name is read
  int dashes_ = 0;
  std::array<Span, kSpanRing> spans_{};
  size_t span_count_ = 0;

  // The current line and the previous one that held text; they swap places rather than copy.
  std::array<Line, 2> line_buffers_;
  Line* line_ = &line_buffers_[0];
  Line* prev_ = &line_buffers_[1];
  bool keep_as_prev_ = false;  // the current line is finished and becomes prev_ at the next start
  std::array<LineStart, kLineRing> lines_{};
  size_t line_count_ = 0;
  bool prev_valid_ = false;
  uint32_t run_kinds_ = 0;
  int32_t run_start_ = 0;
};

// The built-in markers and the administrator's, up to `max_length` characters each.
std::vector<MarkerAutomaton::Marker> WithAdministrators(std::vector<MarkerAutomaton::Marker> base,
                                                        const std::vector<std::u16string>& extra,
                                                        size_t max_length) {
  for (const std::u16string& m : extra) {
    if (std::all_of(m.begin(), m.end(), IsBlank) || m.size() > max_length) continue;
    base.push_back({m, kSourceMarker});
  }
  return base;
}

}  // namespace

ReplyMarkers::ReplyMarkers(const std::vector<std::u16string>& markers,
                           const std::vector<LinePattern>& patterns)
    : source_(WithAdministrators(BuiltInSourceMarkers(), markers, SIZE_MAX)),
      text_(WithAdministrators(BuiltInTextMarkers(), markers, kTextRing)) {
  for (const LinePattern& p : patterns)
    if (!p.start.empty() && !p.end.empty()) patterns_.push_back(p);
  auto opens = [this](char16_t c) {
    if (c < 128) {
      pattern_opens_[c] = true;
    } else {
      pattern_opens_other_ = true;
    }
  };
  for (const MobilePattern& p : MobilePatterns()) opens(p.start.front());
  for (const LinePattern& p : patterns_) opens(p.start.front());
  std::array<bool, 128> prose{};
  for (char16_t c = u'!'; c < 127; ++c) {
    // A colon is left out too: it is read character by character, which notes it on the line.
    prose[c] = c != u'<' && c != u'&' && c != u'>' && c != u'-' && c != u':' &&
               !source_.Ends(source_.Step(MarkerAutomaton::kStart, c)) &&
               !text_.Ends(text_.Step(MarkerAutomaton::kStart, c));
  }
  opening_.assign(128 * 128, 0);
  for (const MarkerAutomaton* a : {&source_, &text_}) {
    for (const auto& [first, second] : a->OpeningPairs())
      if (first < 128 && second < 128) opening_[size_t{first} << 7 | second] = 1;
  }
  for (char16_t c = 0; c < 128; ++c) {
    prose_[c] = prose[c];
    block_line_run_[c] = prose[c] && opening_[size_t{u'>'} << 7 | c] == 0 &&
                         opening_[size_t{u'\n'} << 7 | c] == 0 && !pattern_opens_[c];
  }
  for (char16_t c = 0; c < 128; ++c) {
    RunBreak& b = run_breaks_[c];
    const MarkerAutomaton::State source_last = source_.Step(MarkerAutomaton::kStart, c);
    const MarkerAutomaton::State source_cr = source_.Step(source_last, u'\r');
    b.source_lf = source_.Step(source_last, u'\n');
    b.source_cr_lf = source_.Step(source_cr, u'\n');
    b.text_after = text_.Step(text_.Step(MarkerAutomaton::kStart, c), u'\n');
    const bool text_clean = !text_.Ends(b.text_after);
    b.clean_lf = text_clean && !source_.Ends(b.source_lf);
    b.clean_cr_lf = text_clean && !source_.Ends(source_cr) && !source_.Ends(b.source_cr_lf);
  }
  run_.assign(128 * 128, 0);
  for (size_t prev = 0; prev < 128; ++prev) {
    if (!prose[prev]) continue;  // only a space can follow a space
    for (size_t c = 0; c < 128; ++c) run_[prev << 7 | c] = prose[c] || c == u' ';
  }
  for (size_t c = 0; c < 128; ++c)
    if (prose[c]) run_[size_t{u' '} << 7 | c] = 1;
  wide_ = true;
  for (char16_t c = u'!'; c < 127; ++c)
    if (prose[c] != (c != u'<' && c != u'&' && c != u'>' && c != u'-' && c != u':')) wide_ = false;
  // A byte ends a run by itself when its high nibble is 0, 1 or 8 to F (controls, and what
  // packing leaves of every character from U+0080 on), or it is one of "&-" (high nibble 2), ":<>"
  // (3) or DEL (7): one bit per high nibble, set at the low nibbles that stop under it.
  auto stops = [](unsigned byte) {
    return byte < 0x20 || byte >= 0x7F || byte == '<' || byte == '&' || byte == '>' ||
           byte == '-' || byte == ':';
  };
  for (unsigned high = 0; high < 16; ++high) {
    const uint8_t bit = high < 2 || high >= 8 ? 1
                        : high == 2           ? 2
                        : high == 3           ? 4
                        : high == 7           ? 8
                                              : 0;
    nibbles_.stop_high[high] = bit;
    for (unsigned low = 0; low < 16; ++low)
      if (bit != 0 && stops(high << 4 | low)) nibbles_.stop_low[low] |= bit;
  }
  for (unsigned byte = 0; byte < 256; ++byte) {
    const bool found = (nibbles_.stop_low[byte & 15] & nibbles_.stop_high[byte >> 4]) != 0;
    if (found != stops(byte)) wide_ = false;  // the nibbles cannot tell this set apart
  }
#if defined(Z_WIDE_PROSE)
  if (!HaveSsse3()) wide_ = false;
  wider_ = wide_ && HaveAvx2();
#else
  wide_ = false;
#endif
  // The pairs a run can meet, by their first character.
  std::array<std::vector<char16_t>, 128> seconds;
  for (const MarkerAutomaton* a : {&source_, &text_}) {
    for (const auto& [first, second] : a->OpeningPairs()) {
      if (first >= 128 || second >= 128) continue;
      run_[size_t{first} << 7 | second] = 0;
      if ((prose[first] || first == u' ') && (prose[second] || second == u' '))
        seconds[first].push_back(second);
    }
  }
  // A bucket that holds the pairs of one first character finds exactly those; pairs of several
  // first characters in one bucket also find the mixes of their nibbles. Lower-case letters,
  // the most frequent in prose, get buckets of their own first, the others share the rest.
  std::vector<char16_t> firsts;
  for (char16_t c = u'a'; c <= u'z'; ++c)
    if (!seconds[c].empty()) firsts.push_back(c);
  const size_t own = firsts.size() < 8 ? firsts.size() : 7;
  for (char16_t c = 0; c < 128; ++c)
    if (!seconds[c].empty() && !(c >= u'a' && c <= u'z')) firsts.push_back(c);
  for (size_t g = 0; g < firsts.size(); ++g) {
    const size_t bucket = g < own ? g : own + (g - own) % (8 - own);
    const uint8_t bit = static_cast<uint8_t>(1u << bucket);
    const char16_t first = firsts[g];
    nibbles_.first_low[first & 15] |= bit;
    nibbles_.first_high[first >> 4] |= bit;
    for (char16_t second : seconds[first]) {
      nibbles_.second_low[second & 15] |= bit;
      nibbles_.second_high[second >> 4] |= bit;
    }
  }
}

int32_t ReplyMarkers::NarrowProseEnd(std::u16string_view s, int32_t i) const {
  const char16_t* const p = s.data();
  const int32_t n = static_cast<int32_t>(s.size());
  auto continues = [this](char16_t prev, char16_t c) -> uint32_t {
    return ContinuesScan(prev, c) ? 1 : 0;
  };
  if (wide_) {
    // The first character is checked after the one before the run, which need not be prose; from
    // the second on, the one before is known to be prose or a single space. The wide loop stops
    // at the end or where fewer than sixteen characters are left.
    if (i == n || continues(p[i - 1], p[i]) == 0) return i;
    ++i;
    bool ended = false;
    i = WideProseEnd(p, i, n, &ended);
    if (ended) return i;
    while (i < n && continues(p[i - 1], p[i]) != 0) ++i;
    return i;
  }
  // Four at a time while they all continue it, then one at a time to where it ends.
  for (; i + 4 <= n; i += 4) {
    if ((continues(p[i - 1], p[i]) & continues(p[i], p[i + 1]) & continues(p[i + 1], p[i + 2]) &
         continues(p[i + 2], p[i + 3])) == 0)
      break;
  }
  while (i < n && continues(p[i - 1], p[i]) != 0) ++i;
  return i;
}

#if defined(Z_WIDE_PROSE)
namespace {
// Thirty-two characters as bytes. Packing works within each half: the quarters come out as 0 2 1
// 3 and are put in order.
__attribute__((target("avx2"))) __m256i Load32(const char16_t* at) {
  return _mm256_permute4x64_epi64(
      _mm256_packus_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 16))),
      0xD8);
}
__attribute__((target("avx2"))) __m256i Table32(const uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}
}  // namespace

// Sixteen characters at a time.
__attribute__((target("ssse3"))) int32_t ReplyMarkers::WideProseEnd(const char16_t* s, int32_t i,
                                                                    int32_t n, bool* ended) const {
  auto load = [](const char16_t* at) {
    // As bytes: packing saturates every character from U+0080 up to 0x00 or 0xFF, which stop.
    return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8)));
  };
  auto table = [](const uint8_t* t) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t)); };
  const __m128i first_low = table(nibbles_.first_low), first_high = table(nibbles_.first_high),
                second_low = table(nibbles_.second_low), second_high = table(nibbles_.second_high),
                stop_low = table(nibbles_.stop_low), stop_high = table(nibbles_.stop_high);
  const __m128i nibble = _mm_set1_epi8(0x0F), space = _mm_set1_epi8(' '),
                zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i cur = load(s + i), prev = load(s + i - 1);
    const __m128i cur_low = _mm_and_si128(cur, nibble),
                  cur_high = _mm_and_si128(_mm_srli_epi16(cur, 4), nibble);
    const __m128i prev_low = _mm_and_si128(prev, nibble),
                  prev_high = _mm_and_si128(_mm_srli_epi16(prev, 4), nibble);
    // Nonzero where a candidate is: an opening pair's bucket, a stop, a doubled space.
    const __m128i pair = _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(first_low, prev_low),
                                                     _mm_shuffle_epi8(first_high, prev_high)),
                                       _mm_and_si128(_mm_shuffle_epi8(second_low, cur_low),
                                                     _mm_shuffle_epi8(second_high, cur_high)));
    const __m128i stop =
        _mm_and_si128(_mm_shuffle_epi8(stop_low, cur_low), _mm_shuffle_epi8(stop_high, cur_high));
    const __m128i spaces = _mm_and_si128(_mm_cmpeq_epi8(cur, space), _mm_cmpeq_epi8(prev, space));
    const __m128i any = _mm_or_si128(_mm_or_si128(pair, stop), spaces);
    // Each candidate is checked in order; one that continues the run is dropped.
    for (uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero))) ^ 0xFFFFu;
         m != 0; m &= m - 1) {
      const int32_t at = i + __builtin_ctz(m);
      if (!ContinuesScan(s[at - 1], s[at])) {
        *ended = true;
        return at;
      }
    }
  }
  return i;
}

// ProseEnd with thirty-two characters at a time, the last ones sixteen at a time and one by one.
__attribute__((target("avx2"))) int32_t ReplyMarkers::WiderProseEnd(const char16_t* s, int32_t i,
                                                                    int32_t n) const {
  if (i == n || !ContinuesScan(s[i - 1], s[i])) return i;
  ++i;
  const __m256i first_low = Table32(nibbles_.first_low), first_high = Table32(nibbles_.first_high),
                second_low = Table32(nibbles_.second_low),
                second_high = Table32(nibbles_.second_high), stop_low = Table32(nibbles_.stop_low),
                stop_high = Table32(nibbles_.stop_high);
  const __m256i nibble = _mm256_set1_epi8(0x0F), space = _mm256_set1_epi8(' '),
                zero = _mm256_setzero_si256();
  for (; i + 32 <= n; i += 32) {
    const __m256i cur = Load32(s + i), prev = Load32(s + i - 1);
    const __m256i cur_low = _mm256_and_si256(cur, nibble),
                  cur_high = _mm256_and_si256(_mm256_srli_epi16(cur, 4), nibble);
    const __m256i prev_low = _mm256_and_si256(prev, nibble),
                  prev_high = _mm256_and_si256(_mm256_srli_epi16(prev, 4), nibble);
    const __m256i pair =
        _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(first_low, prev_low),
                                          _mm256_shuffle_epi8(first_high, prev_high)),
                         _mm256_and_si256(_mm256_shuffle_epi8(second_low, cur_low),
                                          _mm256_shuffle_epi8(second_high, cur_high)));
    const __m256i stop = _mm256_and_si256(_mm256_shuffle_epi8(stop_low, cur_low),
                                          _mm256_shuffle_epi8(stop_high, cur_high));
    const __m256i spaces =
        _mm256_and_si256(_mm256_cmpeq_epi8(cur, space), _mm256_cmpeq_epi8(prev, space));
    const __m256i any = _mm256_or_si256(_mm256_or_si256(pair, stop), spaces);
    for (uint32_t m = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(any, zero)));
         m != 0; m &= m - 1) {
      const int32_t at = i + __builtin_ctz(m);
      if (!ContinuesScan(s[at - 1], s[at])) return at;
    }
  }
  bool ended = false;
  i = WideProseEnd(s, i, n, &ended);
  if (ended) return i;
  while (i < n && ContinuesScan(s[i - 1], s[i])) ++i;
  return i;
}
#else
int32_t ReplyMarkers::WideProseEnd(const char16_t*, int32_t i, int32_t, bool*) const {
  return i;
}
int32_t ReplyMarkers::WiderProseEnd(const char16_t*, int32_t i, int32_t) const {
  return i;
}
#endif

int32_t FindReplyHeader(std::u16string_view text, BodyKind kind, const ReplyMarkers& markers,
                        bool memo_form) {
  if (text.size() > static_cast<size_t>(INT32_MAX - 1)) return -1;
  return Scanner(text, kind, markers, memo_form).Run();
}

}  // namespace emailmime
