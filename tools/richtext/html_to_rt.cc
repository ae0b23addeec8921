// HtmlToRichText and TextToRichText: a gumbo parse tree -> CD records (see richtext.h for the
// mapping).
#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/base/base64.h"
#include "platform/ods/cd_records.h"
#include "platform/text/translate.h"
#include "tools/richtext/richtext.h"
#include "tools/richtext/style.h"

namespace rtconv {

using namespace platform;

namespace {

// Gumbo frees its tree recursively, which a deeply nested document would turn into a stack
// overflow; its allocations go to this arena instead and are freed in one sweep.
class Arena {
 public:
  // Frees every block Allocate handed out, all at once when the arena goes out of scope. Nothing
  // is released earlier, because Free does nothing.
  ~Arena() {
    for (void* p : blocks_) std::free(p);
  }
  // This has the signature of gumbo's allocator hook; self is the userdata that HtmlToRichText
  // sets to this Arena. A zero-size request gets one byte so that malloc still returns a distinct
  // pointer. A null result is not recorded and is passed back to gumbo as it is.
  static void* Allocate(void* self, size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) static_cast<Arena*>(self)->blocks_.push_back(p);
    return p;
  }
  // Frees that gumbo issues while parsing leave the block in blocks_; the destructor releases it
  // later with the rest.
  static void Free(void*, void*) {}

 private:
  std::vector<void*> blocks_;
};

// The formatting inherited down the tree, passed by value through Walk. Each element changes its
// own copy for its subtree, so the parent's style is as it was once the children return.
struct Style {
  FONTID font;
  WORD justify = JUSTIFY_LEFT;
  WORD left_margin = 0;
  // pre keeps whitespace and turns each newline into a line break (see Text).
  bool pre = false;
};

// Views returned by Get point into gumbo's attribute strings, so they live only as long as the
// arena does.
struct Attrs {
  const GumboVector* v;
  std::optional<std::string_view> Get(const char* name) const {
    const GumboAttribute* a = gumbo_get_attribute(v, name);
    if (a == nullptr) return std::nullopt;
    // An attribute that is present but empty yields an empty view rather than nullopt, so callers
    // can tell absent from empty.
    return std::string_view(a->value);
  }
};

bool IsHtmlSpace(char c) {
  return IsAsciiWhitespace(c) || c == '\f';
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsHtmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsHtmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits the class list on HTML whitespace and compares each token exactly, case included.
// Consecutive spaces give empty tokens, which match only an empty wanted. For example, "a  fwd"
// yields "a", "" and "fwd".
bool HasClass(std::string_view classes, std::string_view wanted) {
  size_t at = 0;
  while (at < classes.size()) {
    size_t end = classes.find_first_of(" \t\r\n\f", at);
    if (end == std::string_view::npos) end = classes.size();
    if (classes.substr(at, end - at) == wanted) return true;
    at = end + 1;
  }
  return false;
}

// Pixels of an HTML length ("120", "120px"); 0 when not one.
int Pixels(std::optional<std::string_view> value) {
  // Reads leading digits only, at most six, and ignores whatever follows. For example, "120px"
  // gives 120, " 7em" gives 7, "px" gives 0 and "1234567" gives 123456.
  if (!value) return 0;
  std::string_view v = TrimView(*value);
  int n = 0;
  size_t i = 0;
  while (i < v.size() && i < 6 && v[i] >= '0' && v[i] <= '9') n = n * 10 + (v[i++] - '0');
  // i == 0 means no digit was read; n is still 0 then, so both arms give the same value.
  return i == 0 ? 0 : n;
}

// Walks the gumbo tree once and appends CD records to doc->records. Text in one font is gathered
// in text_ until a font change, a block or a construct flushes it. Paragraphs are opened only when
// content arrives (need_paragraph_), so empty blocks write nothing. Spaces are deferred
// (pending_space_), so whitespace at the start and end of a paragraph disappears.
class Converter {
 public:
  // The converter keeps references, so options, doc and report must outlive it. out_ aliases
  // doc->records, and FaceOf also appends to doc->fonts.
  Converter(const HtmlOptions& options, Document* doc, HtmlReport* report)
      : options_(options), doc_(*doc), out_(doc->records), report_(*report) {}

  void Run(const GumboNode* root) {
    Style style;
    // The document node is at depth 0; Children adds one for each level below it.
    Walk(root, style, 0);
    // The last run is still in text_ after the walk; this call writes it.
    FlushText();
  }

  // ---- text ----

  // Text of a text node: whitespace collapses outside pre, line ends in pre are line breaks.
  void Text(std::string_view text, const Style& style) {
    size_t at = 0;
    while (at < text.size()) {
      // In pre, each piece between newlines is written as one word, with a trailing \r removed for
      // CRLF. A LineBreak follows only when a newline actually ended the piece. So "a\nb" gives a,
      // break, b, and "a\n" gives a and a single break.
      if (style.pre) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(at, end - at);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        if (!piece.empty()) Word(piece, style.font);
        if (end < text.size()) LineBreak(style);
        at = end + 1;
        continue;
      }
      // Outside pre, the code reads one word and then skips the whitespace after it. That space is
      // only remembered, and only once the paragraph has text; the next Word writes it. So
      // whitespace at the start, the end, or just after a break vanishes, and "  a   b " becomes
      // "a b".
      size_t end = at;
      while (end < text.size() && !IsHtmlSpace(text[end])) ++end;
      if (end > at) Word(text.substr(at, end - at), style.font);
      size_t next = end;
      while (next < text.size() && IsHtmlSpace(text[next])) ++next;
      if (next > end && paragraph_has_text_) {
        pending_space_ = true;
        // The space takes the font of the text it follows: a bold "x" and then a plain " y" give a
        // bold space.
        space_font_ = style.font;
      }
      at = next;
    }
  }

  // Words alone open a paragraph, and a pending space is written just before the word that follows
  // it.
  void Word(std::string_view utf8, const FONTID& font) {
    EnsureParagraph();
    if (pending_space_) {
      pending_space_ = false;
      Append(" ", space_font_);
    }
    Append(Utf8ToLmbcs(utf8), font);
    paragraph_has_text_ = true;
  }

  void LineBreak(const Style& style) {
    EnsureParagraph();
    pending_space_ = false;
    // The line break is a NUL byte inside the current text run.
    Append(std::string(1, '\0'), style.font);
    paragraph_has_text_ = false;  // a space after a line break is dropped
  }

  void Append(std::string_view lmbcs, const FONTID& font) {
    // A run has exactly one font. Text in a different font first flushes what was gathered; FONTID
    // is only compared with ==.
    if (!text_.empty() && !(font == text_font_)) FlushText();
    text_font_ = font;
    text_.append(lmbcs);
  }

  // Writes the gathered text as runs of at most kMaxRunTextBytes, cut between characters.
  void FlushText() {
    std::string_view rest = text_;
    while (!rest.empty()) {
      // Only a remainder longer than kMaxRunTextBytes is cut, at the LmbcsCutLength boundary, so a
      // character is never split across runs. If that returns 0, a plain byte cut keeps the loop
      // advancing. An empty text_ writes no record.
      size_t n =
          rest.size() <= kMaxRunTextBytes ? rest.size() : LmbcsCutLength(rest, kMaxRunTextBytes);
      if (n == 0) n = std::min(rest.size(), kMaxRunTextBytes);
      CDTEXT cd;
      cd.FontID = text_font_;
      (void)AppendCdText(cd, rest.substr(0, n), &out_);  // n fits the WORD length
      rest.remove_prefix(n);
    }
    // text_font_ is left as it is; the next Append sets it again.
    text_.clear();
  }

  // ---- paragraphs ----

  void BlockBoundary(const Style& style) {
    // Earlier text goes out in the old paragraph, and the next word will open a new one.
    // Boundaries in a row cost nothing, since the paragraph is written only once content arrives.
    FlushText();
    need_paragraph_ = true;
    pending_space_ = false;
    paragraph_has_text_ = false;
    // EnsureParagraph later uses this saved style. A block's alignment and margin are therefore
    // those in force at its last boundary, not at its first word.
    block_style_ = style;
  }

  void EnsureParagraph() {
    if (!need_paragraph_) return;
    need_paragraph_ = false;
    // Flushing before the CDPARAGRAPH keeps the previous paragraph's text from landing after it.
    FlushText();
    WriteParagraph(block_style_.justify, block_style_.left_margin, false);
  }

  // A CDPARAGRAPH and, when the paragraph's style differs from the one in force (or `fresh`
  // asks for a definition of its own), the style definition and reference.
  void WriteParagraph(WORD justify, WORD left_margin, bool fresh) {
    (void)CdAppendFixed(CDPARAGRAPH{}, &out_);
    // Paragraph styles are shared per (justify, left margin) key: the first use defines a PAB and
    // later uses refer to it. When the key matches the one in force, no reference is written at
    // all. current_pab_ == 0 means none yet, since IDs start at 1.
    const std::pair<WORD, WORD> key{justify, left_margin};
    if (!fresh && key == current_pab_key_ && current_pab_ != 0) return;
    WORD id = 0;
    auto it = pabs_.find(key);
    // With fresh set, a new ID is always defined and not stored in pabs_. A later ordinary
    // paragraph with the same key therefore gets its own shared definition, though the fresh one
    // becomes current here.
    if (fresh || it == pabs_.end()) {
      id = ++last_pab_;
      CDPABDEFINITION def;
      def.PABID = id;
      def.JustifyMode = justify;
      def.LeftMargin = left_margin;
      def.FirstLineLeftMargin = left_margin;
      (void)AppendCdPabDefinition(def, {}, &out_);
      if (!fresh) pabs_[key] = id;
    } else {
      id = it->second;
    }
    CDPABREFERENCE ref;
    ref.PABID = id;
    (void)CdAppendFixed(ref, &out_);
    // Recorded so that a following paragraph with the same key can skip its reference.
    current_pab_ = id;
    current_pab_key_ = key;
  }

  // ---- fonts and styles ----

  BYTE FaceOf(std::string_view families) {
    // The first family of the list that is a fixed face, else the first one named.
    std::string_view first;
    // Splits the comma-separated list, trims each name and strips one pair of matching quotes; the
    // first non-empty name ends the search. For example, ' , "Courier New", serif' yields Courier
    // New.
    size_t at = 0;
    while (at <= families.size()) {
      size_t end = families.find(',', at);
      if (end == std::string_view::npos) end = families.size();
      std::string_view f = TrimView(families.substr(at, end - at));
      if (f.size() >= 2 && (f.front() == '"' || f.front() == '\'') && f.back() == f.front()) {
        f = f.substr(1, f.size() - 2);
      }
      if (!f.empty()) {
        if (first.empty()) first = f;
        break;
      }
      at = end + 1;
    }
    // No usable name gives the sans face.
    if (first.empty()) return FONT_FACE_SWISS;
    // A name that style::FixedFaceOf maps to a built-in face uses that face ID directly.
    int fixed = style::FixedFaceOf(first);
    if (fixed >= 0) return static_cast<BYTE>(fixed);
    // Any other name goes to the document's font table, cut to fit the CDFACE name field. A name
    // already in the table, compared without case, reuses its face ID.
    std::string name(first.substr(0, CDFACE_NAME_SIZE - 1));
    for (const CDFACE& f : doc_.fonts) {
      if (AsciiEqualsNoCase(CdFaceName(f), name)) return f.Face;
    }
    // A new ID is one past the largest in the table and at least FONT_FACE_FIRST_TABLE_ID. With
    // faces 5 and 7 in the table and a first table ID of 5, the new face is 8.
    int next = FONT_FACE_FIRST_TABLE_ID;
    for (const CDFACE& f : doc_.fonts) next = std::max(next, f.Face + 1);
    if (next > 255) return FONT_FACE_SWISS;  // face IDs are bytes
    CDFACE face;
    face.Face = static_cast<BYTE>(next);
    face.Family = FONT_FAMILY_DONTCARE;
    (void)CdFaceSetName(&face, name);  // cut to fit above
    doc_.fonts.push_back(face);
    return face.Face;
  }

  // Declarations are separated by ';', and the name is what comes before the first ':'. Names are
  // lowercased; font-family keeps the value's case, while keyword checks use the lowercased copy.
  // A declaration without a colon is skipped, and a later one overrides an earlier one.
  void ApplyCss(std::string_view css, Style* s) {
    size_t at = 0;
    while (at < css.size()) {
      size_t end = css.find(';', at);
      if (end == std::string_view::npos) end = css.size();
      std::string_view decl = css.substr(at, end - at);
      at = end + 1;
      size_t colon = decl.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name = AsciiLower(TrimView(decl.substr(0, colon)));
      std::string_view value = TrimView(decl.substr(colon + 1));
      std::string lower = AsciiLower(value);
      if (name == "font-family") {
        s->font.Face = FaceOf(value);
      } else if (name == "font-size") {
        // A size or color that the helper rejects (a non-positive or negative result) leaves the
        // style unchanged.
        if (int pt = style::CssFontSize(value); pt > 0) s->font.PointSize = static_cast<BYTE>(pt);
      } else if (name == "color") {
        if (int c = style::ParseColor(value); c >= 0) s->font.Color = static_cast<BYTE>(c);
      } else if (name == "font-weight") {
        // Numeric weights are bold from 600 up. atoi gives 0 for keywords such as "normal", which
        // clears bold; "bolder" is bold whatever the parent is.
        bool bold = lower == "bold" || lower == "bolder" || std::atoi(lower.c_str()) >= 600;
        SetAttrib(s, FONT_ATTRIB_BOLD, bold);
      } else if (name == "font-style") {
        SetAttrib(s, FONT_ATTRIB_ITALIC, lower == "italic" || lower == "oblique");
      } else if (name == "text-decoration" || name == "text-decoration-line") {
        // Both bits come from one value: "underline line-through" sets both, and "none" clears
        // both.
        SetAttrib(s, FONT_ATTRIB_UNDERLINE, lower.find("underline") != std::string::npos);
        SetAttrib(s, FONT_ATTRIB_STRIKEOUT, lower.find("line-through") != std::string::npos);
      } else if (name == "text-align") {
        Align(lower, s);
      } else if (name == "margin-left") {
        // Twips: 15 to the pixel, 20 to the point.
        if (lower.ends_with("px"))
          s->left_margin = static_cast<WORD>(std::min(Pixels(value) * 15, 14400));
      }
    }
  }

  // Sets or clears one bit of the attribute byte and leaves the others as they were.
  static void SetAttrib(Style* s, BYTE bit, bool on) {
    s->font.Attrib = static_cast<BYTE>(on ? (s->font.Attrib | bit) : (s->font.Attrib & ~bit));
  }
  // Compared without case; an unknown value leaves justify as it was.
  static void Align(std::string_view value, Style* s) {
    if (AsciiEqualsNoCase(value, "center")) s->justify = JUSTIFY_CENTER;
    if (AsciiEqualsNoCase(value, "right")) s->justify = JUSTIFY_RIGHT;
    if (AsciiEqualsNoCase(value, "justify")) s->justify = JUSTIFY_BLOCK;
    if (AsciiEqualsNoCase(value, "left")) s->justify = JUSTIFY_LEFT;
  }

  // ---- the tree ----

  static bool IsBlock(GumboTag tag) {
    // Block tags get a BlockBoundary before and after their children in Walk; all other tags
    // continue the current paragraph.
    switch (tag) {
      case GUMBO_TAG_P:
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
      case GUMBO_TAG_LI:
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
      case GUMBO_TAG_BLOCKQUOTE:
      case GUMBO_TAG_PRE:
      case GUMBO_TAG_CENTER:
      case GUMBO_TAG_ADDRESS:
      case GUMBO_TAG_HR:
      case GUMBO_TAG_DL:
      case GUMBO_TAG_DT:
      case GUMBO_TAG_DD:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_HEADER:
      case GUMBO_TAG_FOOTER:
      case GUMBO_TAG_FORM:
      case GUMBO_TAG_FIELDSET:
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_BODY:
        return true;
      default:
        return false;
    }
  }

  // Content of these elements is never written: Walk returns at once, and FlatText and PlainText
  // do not descend into them.
  static bool Skipped(GumboTag tag) {
    switch (tag) {
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_TITLE:
      case GUMBO_TAG_TEMPLATE:
      case GUMBO_TAG_NOSCRIPT:
      case GUMBO_TAG_IFRAME:
      case GUMBO_TAG_OBJECT:
      case GUMBO_TAG_SVG:
      case GUMBO_TAG_MATH:
      case GUMBO_TAG_SELECT:
        return true;
      default:
        return false;
    }
  }

  // style is a copy, so any change made here reaches only this node's subtree.
  void Walk(const GumboNode* node, Style style, int depth) {
    // Text, whitespace and CDATA all go through Text, which collapses whitespace as the style
    // says. Comments and other node kinds return just below.
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
        node->type == GUMBO_NODE_CDATA) {
      Text(node->v.text.text, style);
      return;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT &&
        node->type != GUMBO_NODE_TEMPLATE) {
      return;
    }
    // Past kMaxHtmlDepth, the subtree is written as plain text without recursion, in the style
    // reached so far.
    if (depth > kMaxHtmlDepth) {
      report_.depth_limited = true;
      FlatText(node, style);
      return;
    }
    // The document node has no element data; its children are walked directly.
    if (node->type == GUMBO_NODE_DOCUMENT) {
      Children(node->v.document.children, style, depth);
      return;
    }
    const GumboElement& e = node->v.element;
    if (Skipped(e.tag)) return;
    Attrs attrs{&e.attributes};
    // Any element with kForwardHeaderClass among its classes goes to ForwardHeader, whatever its
    // tag.
    if (auto c = attrs.Get("class"); c && HasClass(*c, kForwardHeaderClass)) {
      ForwardHeader(node, style);
      return;
    }
    // The tag's own formatting is applied first, so align and style attributes below can override
    // it.
    switch (e.tag) {
      case GUMBO_TAG_B:
      case GUMBO_TAG_STRONG:
        SetAttrib(&style, FONT_ATTRIB_BOLD, true);
        break;
      case GUMBO_TAG_I:
      case GUMBO_TAG_EM:
      case GUMBO_TAG_CITE:
      case GUMBO_TAG_VAR:
        SetAttrib(&style, FONT_ATTRIB_ITALIC, true);
        break;
      case GUMBO_TAG_U:
      case GUMBO_TAG_INS:
        SetAttrib(&style, FONT_ATTRIB_UNDERLINE, true);
        break;
      case GUMBO_TAG_S:
      case GUMBO_TAG_STRIKE:
      case GUMBO_TAG_DEL:
        SetAttrib(&style, FONT_ATTRIB_STRIKEOUT, true);
        break;
      case GUMBO_TAG_SUP:
        SetAttrib(&style, FONT_ATTRIB_SUPERSCRIPT, true);
        break;
      case GUMBO_TAG_SUB:
        SetAttrib(&style, FONT_ATTRIB_SUBSCRIPT, true);
        break;
      case GUMBO_TAG_TT:
      case GUMBO_TAG_CODE:
      case GUMBO_TAG_KBD:
      case GUMBO_TAG_SAMP:
        style.font.Face = FONT_FACE_TYPEWRITER;
        break;
      case GUMBO_TAG_PRE:
        style.font.Face = FONT_FACE_TYPEWRITER;
        style.pre = true;
        break;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        static constexpr BYTE kSizes[] = {24, 18, 14, 12, 10, 8};
        SetAttrib(&style, FONT_ATTRIB_BOLD, true);
        // This relies on H1 to H6 being consecutive GumboTag values: H1 gets 24 points and H6 gets
        // 8.
        style.font.PointSize = kSizes[e.tag - GUMBO_TAG_H1];
        break;
      }
      case GUMBO_TAG_FONT:
        if (auto f = attrs.Get("face")) style.font.Face = FaceOf(*f);
        // The size and the color are each taken only when the helper accepts them.
        if (auto sz = attrs.Get("size"); sz && style::FontSizeAttribute(*sz) > 0)
          style.font.PointSize = static_cast<BYTE>(style::FontSizeAttribute(*sz));
        if (auto c = attrs.Get("color"); c && style::ParseColor(*c) >= 0)
          style.font.Color = static_cast<BYTE>(style::ParseColor(*c));
        break;
      case GUMBO_TAG_CENTER:
        style.justify = JUSTIFY_CENTER;
        break;
      case GUMBO_TAG_BLOCKQUOTE:
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
      case GUMBO_TAG_DD:
        // Each nesting level indents by 720 twips (half an inch), up to 14400. A ul inside a
        // blockquote gets 1440.
        style.left_margin = static_cast<WORD>(std::min(style.left_margin + 720, 14400));
        break;
      default:
        break;
    }
    // The style attribute is applied after align, so CSS wins when both set alignment.
    if (auto a = attrs.Get("align")) Align(*a, &style);
    if (auto css = attrs.Get("style")) ApplyCss(*css, &style);

    // Elements with handlers of their own return here, without the generic block handling below.
    switch (e.tag) {
      case GUMBO_TAG_BR:
        LineBreak(style);
        return;
      // An hr becomes a line of underscores in a paragraph of its own.
      case GUMBO_TAG_HR:
        BlockBoundary(style);
        Word("________________________________", style.font);
        BlockBoundary(style);
        return;
      case GUMBO_TAG_IMG:
        Image(attrs, style);
        return;
      case GUMBO_TAG_A:
        // An a without an href, or with an empty one, falls through and is walked like an inline
        // span, with its text unlinked.
        if (auto href = attrs.Get("href"); href && !href->empty()) {
          Link(node, *href, style, depth);
          return;
        }
        break;
      case GUMBO_TAG_TABLE:
        Table(node, style, depth);
        return;
      case GUMBO_TAG_DETAILS:
        Section(node, style, depth);
        return;
      case GUMBO_TAG_LI: {
        // The marker opens the item's paragraph, and a space is forced after it so the item's text
        // follows on the same line.
        BlockBoundary(style);
        Word(ListMarker(node), style.font);
        pending_space_ = true;
        space_font_ = style.font;
        Children(e.children, style, depth);
        BlockBoundary(style);
        return;
      }
      default:
        break;
    }
    // Block elements are bracketed by boundaries; inline ones only pass their style on.
    const bool block = IsBlock(e.tag);
    if (block) BlockBoundary(style);
    Children(e.children, style, depth);
    if (block) BlockBoundary(style);
  }

  // Depth grows by one for each level; Walk compares it with kMaxHtmlDepth.
  void Children(const GumboVector& children, const Style& style, int depth) {
    for (unsigned i = 0; i < children.length; ++i) {
      Walk(static_cast<const GumboNode*>(children.data[i]), style, depth + 1);
    }
  }

  // "•" in a bulleted list, "N." in a numbered one (N its place among the li of the list).
  static std::string ListMarker(const GumboNode* li) {
    // Only a direct ol parent gives numbers; any other parent gives the UTF-8 bullet, which Word
    // converts.
    const GumboNode* list = li->parent;
    if (list == nullptr || list->type != GUMBO_NODE_ELEMENT || list->v.element.tag != GUMBO_TAG_OL)
      return "\xE2\x80\xA2";
    // Counts li siblings up to and including this one, ignoring text and other elements in
    // between. An ol holding li, text, li numbers the second li "2.".
    int n = 0;
    const GumboVector& siblings = list->v.element.children;
    for (unsigned i = 0; i < siblings.length; ++i) {
      auto* s = static_cast<const GumboNode*>(siblings.data[i]);
      if (s->type == GUMBO_NODE_ELEMENT && s->v.element.tag == GUMBO_TAG_LI) ++n;
      if (s == li) break;
    }
    return std::to_string(n) + ".";
  }

  // The text of a subtree without its structure, walked without recursion.
  void FlatText(const GumboNode* node, const Style& style) {
    // Uses an explicit stack, with children pushed in reverse so that they come off in document
    // order.
    std::vector<const GumboNode*> stack{node};
    while (!stack.empty()) {
      const GumboNode* n = stack.back();
      stack.pop_back();
      if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
          n->type == GUMBO_NODE_CDATA) {
        // pre is cleared, so newlines here collapse like other whitespace.
        Style plain = style;
        plain.pre = false;
        Text(n->v.text.text, plain);
      } else if (n->type == GUMBO_NODE_ELEMENT && !Skipped(n->v.element.tag)) {
        const GumboVector& c = n->v.element.children;
        for (unsigned i = c.length; i > 0; --i)
          stack.push_back(static_cast<const GumboNode*>(c.data[i - 1]));
      }
    }
  }

  // Builds UTF-8 text with every run of whitespace collapsed to one space, across node boundaries,
  // then trims the ends. Unlike FlatText, it leaves out CDATA.
  std::string PlainText(const GumboNode* node) {
    std::string text;
    std::vector<const GumboNode*> stack{node};
    while (!stack.empty()) {
      const GumboNode* n = stack.back();
      stack.pop_back();
      if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) {
        for (const char* p = n->v.text.text; *p != '\0'; ++p) {
          bool space = IsHtmlSpace(*p);
          // A space follows only a non-space character, so no leading space appears; the trailing
          // one is trimmed on return.
          if (space && (text.empty() || text.back() == ' ')) continue;
          text += space ? ' ' : *p;
        }
      } else if (n->type == GUMBO_NODE_ELEMENT && !Skipped(n->v.element.tag)) {
        const GumboVector& c = n->v.element.children;
        for (unsigned i = c.length; i > 0; --i)
          stack.push_back(static_cast<const GumboNode*>(c.data[i - 1]));
      }
    }
    return std::string(TrimView(text));
  }

  // ---- constructs ----

  // Before the records of a link or a picture: the paragraph open, the text before written, and
  // a space that stood between them kept as text of its own.
  void StartConstruct() {
    // The paragraph is opened first so the construct sits inside it. Gathered text is flushed so
    // it comes before the construct's records, and a pending space is written as a run of its own.
    EnsureParagraph();
    FlushText();
    if (pending_space_) {
      pending_space_ = false;
      Append(" ", space_font_);
      FlushText();
    }
  }

  void Link(const GumboNode* node, std::string_view href, const Style& style, int depth) {
    // The trimmed href is converted to LMBCS once and used by both the hotspot and the resource
    // record.
    std::string url = Utf8ToLmbcs(TrimView(href));
    if (url.size() > 16000) {  // far past any real URL: kept as text only
      Children(node->v.element.children, style, depth);
      return;
    }
    StartConstruct();
    CDBEGINRECORD begin;
    begin.Signature = SIG_CD_V4HOTSPOTBEGIN;
    (void)CdAppendFixed(begin, &out_);
    CDHOTSPOTBEGIN hotspot;
    hotspot.Type = HOTSPOTREC_TYPE_URL;
    (void)AppendCdHotspotBegin(hotspot, url, {}, &out_);
    CDRESOURCE resource;
    resource.Type = CDRESOURCE_TYPE_URL;
    (void)AppendCdResource(resource, url, {}, {}, {}, &out_);
    // The link's children become its visible text, placed between the hotspot begin and end
    // records.
    Children(node->v.element.children, style, depth);
    // The link text must be written before the end records. A space pending after its last word is
    // dropped rather than carried past the link.
    FlushText();
    pending_space_ = false;
    (void)CdAppendFixed(CDHOTSPOTEND{}, &out_);
    CDENDRECORD end;
    // The end record carries the begin record's signature, which pairs the two.
    end.Signature = SIG_CD_V4HOTSPOTBEGIN;
    (void)CdAppendFixed(end, &out_);
  }

  void Image(const Attrs& attrs, const Style& style) {
    std::string bytes;
    std::string_view src = TrimView(attrs.Get("src").value_or(""));
    bool found = false;
    // For a data URL, the part before the first comma must contain ";base64", without regard to
    // case, and the rest is decoded. Other data URLs count as not found. Any other source goes to
    // options_.load_image when one is set.
    if (src.size() > 5 && AsciiEqualsNoCase(src.substr(0, 5), "data:")) {
      size_t comma = src.find(',');
      if (comma != std::string_view::npos &&
          AsciiLower(src.substr(0, comma)).find(";base64") != std::string::npos) {
        Base64Decoder decoder;
        decoder.Update(src.substr(comma + 1), &bytes);
        decoder.Finish(&bytes);
        found = true;
      }
    } else if (!src.empty() && options_.load_image) {
      found = options_.load_image(src, &bytes);
    }
    // The picture type is judged from the bytes themselves; type 0 means unrecognised.
    style::PictureInfo info = style::SniffPicture(bytes);
    // A dropped picture is counted and replaced by its alt text, if it has any, in the current
    // style.
    if (!found || info.type == 0 || bytes.size() > 0x7FFFFFFF) {
      ++report_.images_dropped;
      if (auto alt = attrs.Get("alt"); alt && !TrimView(*alt).empty()) Text(*alt, style);
      return;
    }
    StartConstruct();
    CDGRAPHIC graphic;
    int w = Pixels(attrs.Get("width")), h = Pixels(attrs.Get("height"));
    // Width and height apply only when both are given and under 4000 pixels. They are converted at
    // 15 twips per pixel, and 3999 * 15 = 59985 fits a WORD. Otherwise the picture keeps its own
    // size.
    if (w > 0 && h > 0 && w < 4000 && h < 4000) {
      graphic.DestWidth = static_cast<WORD>(w * 15);
      graphic.DestHeight = static_cast<WORD>(h * 15);
      graphic.Resize = 1;
    }
    (void)CdAppendFixed(graphic, &out_);
    CDIMAGEHEADER header;
    header.ImageType = info.type;
    header.Width = info.width;
    header.Height = info.height;
    header.ImageDataSize = static_cast<DWORD>(bytes.size());
    // The count rounds up: data 2.5 segments long needs 3.
    header.SegCount =
        static_cast<DWORD>((bytes.size() + kImageSegmentBytes - 1) / kImageSegmentBytes);
    (void)CdAppendFixed(header, &out_);
    // Every segment is full-size except possibly the last, which takes the remainder.
    for (size_t at = 0; at < bytes.size(); at += kImageSegmentBytes) {
      size_t n = std::min(kImageSegmentBytes, bytes.size() - at);
      (void)AppendCdImageSegment(
          std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes.data()) + at, n), &out_);
    }
    // A picture counts as paragraph content, so whitespace after it gives a space.
    paragraph_has_text_ = true;
    ++report_.images;
  }

  // Writes the element's markup-free text in a paragraph of its own, as text runs between begin
  // and end records with the SIG_CD_TEXT signature.
  void ForwardHeader(const GumboNode* node, const Style& style) {
    BlockBoundary(style);
    std::string text = Utf8ToLmbcs(PlainText(node));
    // The paragraph is written here directly, so the flag is cleared to keep EnsureParagraph from
    // writing another.
    need_paragraph_ = false;
    WriteParagraph(block_style_.justify, block_style_.left_margin, false);
    CDBEGINRECORD begin;
    begin.Signature = SIG_CD_TEXT;
    (void)CdAppendFixed(begin, &out_);
    text_font_ = style.font;
    // Assigned rather than appended, because BlockBoundary has just emptied text_.
    text_ = text;
    FlushText();
    CDENDRECORD end;
    end.Signature = SIG_CD_TEXT;
    (void)CdAppendFixed(end, &out_);
    BlockBoundary(style);
  }

  // A collapsible section; its summary is the title of its bar.
  void Section(const GumboNode* node, const Style& style, int depth) {
    // Writes, in order: a fresh paragraph, an empty text run, a section hotspot, a bordered bar
    // holding the title, the remaining children, and the hotspot end records.
    BlockBoundary(style);
    const GumboVector& children = node->v.element.children;
    std::string title;
    for (unsigned i = 0; i < children.length; ++i) {
      auto* c = static_cast<const GumboNode*>(children.data[i]);
      if (c->type == GUMBO_NODE_ELEMENT && c->v.element.tag == GUMBO_TAG_SUMMARY) {
        title = PlainText(c);
        break;
      }
    }
    need_paragraph_ = false;
    // The section paragraph gets a PAB of its own, left-aligned with no indent, whatever the
    // surrounding style is.
    WriteParagraph(JUSTIFY_LEFT, 0, true);
    CDTEXT empty;
    empty.FontID = style.font;
    (void)AppendCdText(empty, {}, &out_);
    CDBEGINRECORD begin;
    begin.Signature = SIG_CD_V4HOTSPOTBEGIN;
    (void)CdAppendFixed(begin, &out_);
    CDHOTSPOTBEGIN hotspot;
    hotspot.Type = HOTSPOTREC_TYPE_SECTION;
    (void)AppendCdHotspotBegin(hotspot, {}, {}, &out_);
    CDBEGINRECORD bar_begin;
    bar_begin.Signature = SIG_CD_BAR;
    (void)CdAppendFixed(bar_begin, &out_);
    CDBAR bar;
    bar.Flags = BARREC_BORDER;
    std::string lmbcs = Utf8ToLmbcs(title);
    // The title is cut to at most 16000 bytes at a character boundary.
    lmbcs.resize(LmbcsCutLength(lmbcs, 16000));
    (void)AppendCdBar(bar, 0, lmbcs, &out_);
    CDENDRECORD bar_end;
    bar_end.Signature = SIG_CD_BAR;
    (void)CdAppendFixed(bar_end, &out_);
    // Every summary child is skipped here, not only the one used as the title.
    for (unsigned i = 0; i < children.length; ++i) {
      auto* c = static_cast<const GumboNode*>(children.data[i]);
      if (c->type == GUMBO_NODE_ELEMENT && c->v.element.tag == GUMBO_TAG_SUMMARY) continue;
      Walk(c, style, depth + 1);
    }
    FlushText();
    (void)CdAppendFixed(CDHOTSPOTEND{}, &out_);
    CDENDRECORD end;
    end.Signature = SIG_CD_V4HOTSPOTBEGIN;
    (void)CdAppendFixed(end, &out_);
    BlockBoundary(style);
  }

  struct Cell {
    const GumboNode* node;
    int row, column, row_span, column_span;
  };

  // Places the cells of an HTML table on a grid and writes them as CD table records, each cell's
  // content walked with the table's style minus its indent. Cells that do not fit the grid are
  // written after the table as plain blocks.
  void Table(const GumboNode* table, const Style& style, int depth) {
    BlockBoundary(style);
    // Rows in order, through thead/tbody/tfoot; each cell placed past the cells above it that
    // span into its row.
    std::vector<const GumboNode*> rows;
    const GumboVector& kids = table->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (k->type != GUMBO_NODE_ELEMENT) continue;
      if (k->v.element.tag == GUMBO_TAG_TR) rows.push_back(k);
      if (k->v.element.tag == GUMBO_TAG_THEAD || k->v.element.tag == GUMBO_TAG_TBODY ||
          k->v.element.tag == GUMBO_TAG_TFOOT) {
        const GumboVector& r = k->v.element.children;
        for (unsigned j = 0; j < r.length; ++j) {
          auto* row = static_cast<const GumboNode*>(r.data[j]);
          if (row->type == GUMBO_NODE_ELEMENT && row->v.element.tag == GUMBO_TAG_TR)
            rows.push_back(row);
        }
      }
    }
    // Row and column indexes stop at CDTABLECELL_MAX_INDEX; cells that land past it go to
    // overflow.
    constexpr int kMax = CDTABLECELL_MAX_INDEX + 1;
    std::vector<Cell> cells, overflow;
    std::set<std::pair<int, int>> taken;
    for (size_t r = 0; r < rows.size(); ++r) {
      int column = 0;
      const GumboVector& tds = rows[r]->v.element.children;
      for (unsigned j = 0; j < tds.length; ++j) {
        auto* td = static_cast<const GumboNode*>(tds.data[j]);
        if (td->type != GUMBO_NODE_ELEMENT ||
            (td->v.element.tag != GUMBO_TAG_TD && td->v.element.tag != GUMBO_TAG_TH))
          continue;
        Attrs a{&td->v.element.attributes};
        // rowspan and colspan are read as leading digits and clamped to 1..255, so a missing value
        // or 0 counts as 1.
        int rs = std::clamp(Pixels(a.Get("rowspan")), 1, 255);
        int cs = std::clamp(Pixels(a.Get("colspan")), 1, 255);
        while (column < kMax && taken.count({static_cast<int>(r), column})) ++column;
        if (static_cast<int>(r) >= kMax || column >= kMax) {
          report_.table_limited = true;
          overflow.push_back({td, 0, 0, 1, 1});
          continue;
        }
        cells.push_back({td, static_cast<int>(r), column, rs, cs});
        // Marks the slots this cell covers that lie inside the grid, and stops marking once 70000
        // slots are recorded.
        for (int y = 0; y < rs && r + y < static_cast<size_t>(kMax) && taken.size() < 70000; ++y) {
          for (int x = 0; x < cs && column + x < kMax; ++x)
            taken.insert({static_cast<int>(r) + y, column + x});
        }
        // The column advances by the full span, so following cells in a row that runs past kMax go
        // to overflow.
        column += cs;
      }
    }
    Attrs table_attrs{&table->v.element.attributes};
    // Any positive border attribute gives every cell a border.
    const bool border = Pixels(table_attrs.Get("border")) > 0;
    if (!cells.empty()) {
      FlushText();
      CDTABLEBEGIN begin;
      begin.LeftMargin = style.left_margin;
      begin.Flags = CDTABLE_AUTO_CELL_WIDTH;
      (void)CdAppendFixed(begin, &out_);
      for (const Cell& c : cells) {
        FlushText();
        Attrs a{&c.node->v.element.attributes};
        CDTABLECELL cell;
        cell.Row = static_cast<BYTE>(c.row);
        cell.Column = static_cast<BYTE>(c.column);
        cell.RowSpan = static_cast<BYTE>(c.row_span);
        cell.ColumnSpan = static_cast<BYTE>(c.column_span);
        // Width is converted from pixels at 15 twips each, up to 30000; a missing width gives 0.
        cell.Width = static_cast<WORD>(std::min(Pixels(a.Get("width")) * 15, 30000));
        if (border) cell.Border = 0x55;
        if (auto bg = a.Get("bgcolor"); bg && style::ParseColor(*bg) >= 0) {
          cell.Flags |= CDTABLECELL_USE_BKGCOLOR;
          cell.BackgroundColor = static_cast<WORD>(style::ParseColor(*bg));
        }
        (void)CdAppendFixed(cell, &out_);
        // The cell drops the table's indent, and a th cell is bold.
        Style cell_style = style;
        cell_style.left_margin = 0;
        if (c.node->v.element.tag == GUMBO_TAG_TH) SetAttrib(&cell_style, FONT_ATTRIB_BOLD, true);
        // The boundary makes the cell's content open its own paragraph after the cell record. The
        // td itself is not a block tag, so Walk adds none.
        BlockBoundary(cell_style);
        Walk(c.node, cell_style, depth + 1);
        FlushText();
      }
      CDTABLEEND end;
      (void)CdAppendFixed(end, &out_);
    }
    // Overflow cells follow the table in the table's own style, each as its own block, and lose
    // their grid position.
    for (const Cell& c : overflow) {
      BlockBoundary(style);
      Walk(c.node, style, depth + 1);
    }
    BlockBoundary(style);
  }

 private:
  const HtmlOptions& options_;
  Document& doc_;
  std::vector<BYTE>& out_;
  HtmlReport& report_;

  std::string text_;  // LMBCS of the run being gathered
  FONTID text_font_;
  // Starts true so that the first word writes a paragraph.
  bool need_paragraph_ = true;
  bool pending_space_ = false;
  FONTID space_font_;  // the font of the text the pending space followed
  // Tells whether the current paragraph, or the line after a break, has content yet; whitespace
  // becomes a pending space only when it does.
  bool paragraph_has_text_ = false;
  // The style of the next paragraph to open, set by BlockBoundary.
  Style block_style_;

  // Maps a (justify, left margin) key to the ID of its shared PAB definition.
  std::map<std::pair<WORD, WORD>, WORD> pabs_;
  // The last PAB ID handed out; IDs start at 1.
  WORD last_pab_ = 0;
  WORD current_pab_ = 0;
  std::pair<WORD, WORD> current_pab_key_{0, 0};
};

// The HTML parser checks the elements in scope by walking the stack of open elements, so its time
// grows with the nesting depth times the number of tags: markup nested many thousands deep takes
// it minutes. This pass bounds both before it runs, counting start tags that the parser keeps open
// (not the void ones, nor those a sibling closes) against end tags.
bool WithinParserBudget(std::string_view html) {
  // Void elements, and those the parser closes when a sibling starts, do not add to the depth.
  static constexpr std::string_view kNotNesting[] = {
      "br",     "img",   "hr",    "meta", "link", "input", "wbr", "area", "base", "col", "embed",
      "source", "track", "param", "p",    "li",   "td",    "th",  "tr",   "dd",   "dt",  "option"};
  size_t depth = 0;
  uint64_t work = 0;
  // An end tag pops one level and never goes below 0. A '<' not followed by a letter (comments,
  // doctype, a bare '<') is skipped. A tag name runs over letters and digits.
  for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (at + 1 >= html.size()) break;
    char c = html[at + 1];
    if (c == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (!IsAsciiAlpha(c)) continue;
    size_t end = at + 1;
    while (end < html.size() && IsAsciiAlnum(html[end])) ++end;
    std::string_view name = html.substr(at + 1, end - at - 1);
    bool nests = true;
    for (std::string_view n : kNotNesting) {
      if (AsciiEqualsNoCase(name, n)) nests = false;
    }
    // Each start tag adds the current depth plus one, standing for the parser's walk over open
    // elements. Three nested divs give 1 + 2 + 3 = 6. The scan fails as soon as depth passes
    // kMaxHtmlNesting or work passes kMaxHtmlParseWork.
    work += depth + 1;
    if (nests && ++depth > kMaxHtmlNesting) return false;
    if (work > kMaxHtmlParseWork) return false;
  }
  return true;
}

}  // namespace

STATUS HtmlToRichText(std::string_view html, const HtmlOptions& options, Document* out,
                      HtmlReport* report) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  // Size and parser budget are checked before anything is written, so on failure out is left as it
  // was.
  if (html.size() > kMaxHtmlBytes || !WithinParserBudget(html)) return ERR_ODS_TOO_LARGE;
  HtmlReport local;
  // A null report is accepted; the counts then go to a local one.
  if (report == nullptr) report = &local;
  *report = HtmlReport{};
  // Only the records are cleared: out->fonts is kept, and FaceOf reuses and extends it.
  out->records.clear();
  // The arena is declared before the parse, so the tree outlives the converter; on return, the
  // arena's destructor frees it.
  Arena arena;
  GumboOptions gumbo = kGumboDefaultOptions;
  gumbo.allocator = &Arena::Allocate;
  gumbo.deallocator = &Arena::Free;
  gumbo.userdata = &arena;
  gumbo.max_errors = 0;  // the errors are not used: broken markup is repaired either way
  GumboOutput* parsed = gumbo_parse_with_options(&gumbo, html.data(), html.size());
  if (parsed == nullptr) return ERR_MEMORY;
  Converter converter(options, out, report);
  converter.Run(parsed->document);
  return NOERROR;  // the arena frees the tree
}

// Writes one paragraph per line, splitting on \n and dropping a trailing \r. Fonts are cleared,
// and runs use a default CDTEXT.
void TextToRichText(std::string_view text, Document* out) {
  out->records.clear();
  out->fonts.clear();
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A final line end adds no empty paragraph: "a\n" gives one paragraph, while an empty text (at
    // == 0) still gives one empty paragraph.
    if (end == text.size() && line.empty() && at > 0) break;  // the final line end
    (void)CdAppendFixed(CDPARAGRAPH{}, &out->records);
    std::string lmbcs = Utf8ToLmbcs(line);
    std::string_view rest = lmbcs;
    // The do-while gives an empty line one empty run; a long line is cut at character boundaries
    // as in FlushText.
    do {
      size_t n =
          rest.size() <= kMaxRunTextBytes ? rest.size() : LmbcsCutLength(rest, kMaxRunTextBytes);
      if (n == 0 && !rest.empty()) n = std::min(rest.size(), kMaxRunTextBytes);
      (void)AppendCdText(CDTEXT{}, rest.substr(0, n), &out->records);
      rest.remove_prefix(n);
    } while (!rest.empty());
    at = end + 1;
  }
}

}  // namespace rtconv
