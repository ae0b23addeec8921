// RichTextToHtml: CD records -> HTML and plain text, in the vocabulary HtmlToRichText reads back
// (see richtext.h).
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/base64.h"
#include "platform/ods/cd_records.h"
#include "platform/text/translate.h"
#include "tools/richtext/richtext.h"
#include "tools/richtext/style.h"

namespace rtconv {

using namespace platform;

namespace {

// Picture bytes kept per picture: more than any image header can honestly announce is dropped.
constexpr size_t kMaxPictureBytes = 64u * 1024 * 1024;

// Escapes all five characters so text can sit in element content and in double- or single-quoted
// attribute values; bytes of 0x80 and up pass through, keeping UTF-8 whole.
void Escape(std::string_view text, std::string* out) {
  for (char c : text) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\'':
        *out += "&#39;";
        break;
      default:
        *out += c;
    }
  }
}

// A face name from a document as a CSS family name: letters, digits, blanks, "-", "_" and "."
// only, so that a name cannot end the declaration and add others of its own.
std::string CssFamily(std::string_view name) {
  // Bytes of 0x80 and up are kept so that non-ASCII UTF-8 names survive. Example:
  // "Arial;color:red" becomes "Arialcolorred", and a name with nothing left becomes "sans-serif".
  std::string out;
  for (char c : name) {
    if (IsAsciiAlnum(c) || c == ' ' || c == '-' || c == '_' || c == '.' ||
        static_cast<unsigned char>(c) >= 0x80)
      out += c;
  }
  return out.empty() ? "sans-serif" : out;
}

// Record is called once per record in document order and Finish once at the end. Each record opens
// or closes paragraphs, links, sections, forward headers, tables and pictures, whose open state
// lives in the fields below.
class Renderer {
 public:
  Renderer(const Document& doc, ImageLinks links, std::string_view domain, HtmlResult* out)
      : links_(links), domain_(domain), out_(*out) {
    // faces_ maps a font-table face number to its filtered family, for Text to use on faces
    // FixedFaceFamily does not know.
    for (const CDFACE& f : doc.fonts) faces_[f.Face] = CssFamily(LmbcsToUtf8(CdFaceName(f)));
  }

  STATUS Record(const CdRecord& r) {
    const std::span<const BYTE> b = r.bytes;
    // A picture is a graphic record followed by a header and segments; any other record, including
    // the next graphic, ends it, so the img is written before that record's output.
    if (r.header.signature != SIG_CD_IMAGESEGMENT && r.header.signature != SIG_CD_IMAGEHEADER)
      FinishPicture();
    switch (r.header.signature) {
      case SIG_CD_PARAGRAPH:
        // Inside a forward header, paragraph records do not split the text; OpenParagraph also
        // writes no <p> there.
        if (forward_ == 0) CloseParagraph();
        break;
      case SIG_CD_PABDEFINITION: {
        CdPabDefinitionRecord def;
        // A later definition with the same ID replaces the earlier one; a definition that fails to
        // parse is skipped.
        if (ReadCdPabDefinition(b, &def) == NOERROR)
          pabs_[def.cd.PABID] = {def.cd.JustifyMode, def.cd.LeftMargin};
        break;
      }
      case SIG_CD_PABREFERENCE: {
        CDPABREFERENCE ref;
        if (CdReadFixed(b, &ref) == NOERROR) {
          auto it = pabs_.find(ref.PABID);
          // An unknown ID falls back to left justification and no margin; the choice only affects
          // paragraphs opened after this record.
          pab_ = it == pabs_.end() ? std::pair<WORD, WORD>{0, 0} : it->second;
        }
        break;
      }
      case SIG_CD_TEXT: {
        CdTextRecord text;
        if (ReadCdText(b, &text) == NOERROR && !text.text.empty()) Text(text);
        break;
      }
      case SIG_CD_BEGIN: {
        CDBEGINRECORD begin;
        // Only begin/end pairs whose Signature is SIG_CD_TEXT are rendered, as forward-header
        // divs; forward_ counts how many are open so nested ones close in step.
        if (CdReadFixed(b, &begin) == NOERROR && begin.Signature == SIG_CD_TEXT) {
          CloseParagraph();
          out_.html += "<div class=\"";
          out_.html += kForwardHeaderClass;
          out_.html += "\">";
          ++forward_;
        }
        break;
      }
      case SIG_CD_END: {
        CDENDRECORD end;
        // The forward_ > 0 test keeps an end record with no open header from writing a stray
        // </div>.
        if (CdReadFixed(b, &end) == NOERROR && end.Signature == SIG_CD_TEXT && forward_ > 0) {
          CloseLink();
          out_.html += "</div>";
          Line();
          --forward_;
        }
        break;
      }
      case SIG_CD_V4HOTSPOTBEGIN: {
        CdHotspotBeginRecord hs;
        if (ReadCdHotspotBegin(b, &hs) != NOERROR) break;
        // hotspots_ is a stack matching hotspot nesting, so each end record undoes its own begin;
        // kOther entries hold the place of types that are not rendered.
        if (hs.cd.Type == HOTSPOTREC_TYPE_SECTION) {
          CloseParagraph();
          out_.html += "<details>";
          hotspots_.push_back(kSection);
        } else if (hs.cd.Type == HOTSPOTREC_TYPE_URL) {
          CloseLink();
          // Only the URL is stored here; the anchor is opened later, by the first text or picture
          // inside the hotspot.
          url_ = LmbcsToUtf8(hs.data);
          link_text_.clear();
          hotspots_.push_back(kLink);
        } else {
          hotspots_.push_back(kOther);
        }
        break;
      }
      case SIG_CD_HREF: {
        CdResourceRecord res;
        if (ReadCdResource(b, &res) == NOERROR && res.cd.Type == CDRESOURCE_TYPE_URL &&
            !hotspots_.empty() && hotspots_.back() == kLink && !link_open_) {
          url_ = LmbcsToUtf8(res.first);
        }
        break;
      }
      case SIG_CD_V4HOTSPOTEND:
        if (hotspots_.empty()) break;
        if (hotspots_.back() == kSection) {
          CloseParagraph();
          out_.html += "</details>";
        } else if (hotspots_.back() == kLink) {
          CloseLink();
          url_.clear();
        }
        hotspots_.pop_back();
        break;
      case SIG_CD_BAR: {
        CdBarRecord bar;
        if (ReadCdBar(b, &bar) != NOERROR) break;
        // The bar's title becomes the summary of the details element a section hotspot opened, and
        // a line of its own in the text.
        std::string title = LmbcsToUtf8(bar.title);
        out_.html += "<summary>";
        Escape(title, &out_.html);
        out_.html += "</summary>";
        out_.text += title;
        Line();
        break;
      }
      case SIG_CD_TABLEBEGIN:
        CloseParagraph();
        tables_.push_back({});
        // tag_end is the offset of the '>' in "<table>" (its start plus six), so a border
        // attribute can be inserted there once a bordered cell appears. Example: HTML 100 bytes
        // long puts the tag at 100..106 and tag_end at 106.
        tables_.back().tag_end = out_.html.size() + 6;
        out_.html += "<table>";
        break;
      case SIG_CD_TABLECELL: {
        CDTABLECELL cell;
        if (tables_.empty() || CdReadFixed(b, &cell) != NOERROR) break;
        CloseParagraph();
        TableState& t = tables_.back();
        if (t.cell_open) out_.html += "</td>";
        // In the text, cells of one row are separated by tabs and rows by newlines. A new row is
        // detected only when Row differs from the previous cell's, so cells are taken to arrive
        // row by row.
        if (t.row_open && cell.Row == t.row) out_.text += '\t';
        if (!t.row_open || cell.Row != t.row) {
          if (t.row_open) {
            out_.html += "</tr>";
            Line();
          }
          out_.html += "<tr>";
          t.row_open = true;
          t.row = cell.Row;
        }
        if (cell.Border != 0 && !t.border) {
          out_.html.insert(t.tag_end, " border=\"1\"");
          t.border = true;
        }
        out_.html += "<td";
        if (cell.RowSpan > 1) out_.html += " rowspan=\"" + std::to_string(cell.RowSpan) + "\"";
        if (cell.ColumnSpan > 1)
          out_.html += " colspan=\"" + std::to_string(cell.ColumnSpan) + "\"";
        // Sizes are divided by 15 to give pixels, e.g. 1440 gives 96; values below 15 would round
        // to 0 and are left out.
        if (cell.Width >= 15) out_.html += " width=\"" + std::to_string(cell.Width / 15) + "\"";
        if (cell.Flags & CDTABLECELL_USE_BKGCOLOR)
          out_.html +=
              " bgcolor=\"" + style::ColorHex(static_cast<BYTE>(cell.BackgroundColor)) + "\"";
        out_.html += ">";
        t.cell_open = true;
        break;
      }
      case SIG_CD_TABLEEND:
        if (tables_.empty()) break;
        CloseParagraph();
        if (tables_.back().cell_open) out_.html += "</td>";
        if (tables_.back().row_open) {
          out_.html += "</tr>";
          Line();
        }
        out_.html += "</table>";
        tables_.pop_back();
        break;
      case SIG_CD_GRAPHIC: {
        CDGRAPHIC g;
        if (CdReadFixed(b, &g) != NOERROR) break;
        // Starting a new picture drops any bytes gathered before; header and segment records count
        // only after a graphic (in_picture_) and a header (have_header_).
        picture_ = Picture{};
        graphic_ = g;
        in_picture_ = true;
        break;
      }
      case SIG_CD_IMAGEHEADER: {
        CDIMAGEHEADER h;
        if (!in_picture_ || CdReadFixed(b, &h) != NOERROR) break;
        picture_.type = h.ImageType;
        picture_.width = h.Width;
        picture_.height = h.Height;
        have_header_ = true;
        break;
      }
      case SIG_CD_IMAGESEGMENT: {
        CdImageSegmentRecord seg;
        if (!have_header_ || ReadCdImageSegment(b, &seg) != NOERROR) break;
        // A segment is appended only while the total stays within kMaxPictureBytes.
        if (picture_.bytes.size() + seg.data.size() <= kMaxPictureBytes)
          picture_.bytes.append(reinterpret_cast<const char*>(seg.data.data()), seg.data.size());
        break;
      }
      default:
        break;
    }
    return NOERROR;
  }

  // Closes whatever is still open, in a fixed order: the picture, the paragraph, open sections,
  // forward headers, then tables. Trailing newlines of the text are then collapsed to exactly one,
  // and empty text stays empty.
  void Finish() {
    FinishPicture();
    CloseParagraph();
    while (!hotspots_.empty()) {
      if (hotspots_.back() == kSection) out_.html += "</details>";
      hotspots_.pop_back();
    }
    while (forward_ > 0) {
      out_.html += "</div>";
      --forward_;
    }
    while (!tables_.empty()) {
      if (tables_.back().cell_open) out_.html += "</td>";
      if (tables_.back().row_open) out_.html += "</tr>";
      out_.html += "</table>";
      tables_.pop_back();
    }
    while (!out_.text.empty() && out_.text.back() == '\n') out_.text.pop_back();
    if (!out_.text.empty()) out_.text += '\n';
  }

 private:
  enum Hotspot { kLink, kSection, kOther };
  struct TableState {
    bool row_open = false, cell_open = false, border = false;
    BYTE row = 0;
    size_t tag_end = 0;  // where the table tag's attributes go
  };

  // Adds a newline only when the text does not already end in one, so several block ends in a row
  // give a single break.
  void Line() {
    if (!out_.text.empty() && out_.text.back() != '\n') out_.text += '\n';
  }

  void OpenParagraph() {
    if (paragraph_open_ || forward_ > 0) return;
    // Paragraphs of one cell are separated by a space in the text, the cells by tabs.
    if (!tables_.empty() && !out_.text.empty() && out_.text.back() != '\t' &&
        out_.text.back() != '\n')
      out_.text += ' ';
    out_.html += "<p";
    std::string css;
    static const char* kAlign[] = {"left", "right", "justify", "center"};
    // pab_.first indexes kAlign; 0 is left, the default, and is not written, and values of 4 and
    // up are ignored. The margin is divided by 15 to give pixels.
    if (pab_.first > 0 && pab_.first < 4)
      css += std::string("text-align:") + kAlign[pab_.first] + ";";
    if (pab_.second >= 15) css += "margin-left:" + std::to_string(pab_.second / 15) + "px;";
    if (!css.empty()) out_.html += " style=\"" + css + "\"";
    out_.html += ">";
    paragraph_open_ = true;
  }

  void CloseParagraph() {
    CloseLink();
    if (!paragraph_open_) return;
    out_.html += "</p>";
    paragraph_open_ = false;
    // Inside a table, ending a paragraph adds no newline, since cell and row separators lay out
    // the text there.
    if (tables_.empty()) Line();
  }

  void OpenLink() {
    if (link_open_ || url_.empty() || hotspots_.empty() || hotspots_.back() != kLink) return;
    out_.html += "<a href=\"";
    Escape(url_, &out_.html);
    out_.html += "\">";
    link_open_ = true;
  }

  void CloseLink() {
    if (!link_open_) return;
    out_.html += "</a>";
    link_open_ = false;
    // In the text, the URL follows the link in angle brackets unless the link text is exactly the
    // URL: text "docs" with URL u gives "docs <u>".
    if (link_text_ != url_) out_.text += " <" + url_ + ">";
    link_text_.clear();
  }

  void Text(const CdTextRecord& run) {
    OpenParagraph();
    OpenLink();
    const FONTID& f = run.cd.FontID;
    std::string css;
    // The Swiss face is taken as the default and gets no family. Other fixed faces come from
    // FixedFaceFamily, the rest from the font table, and a face absent from both becomes
    // sans-serif.
    if (f.Face != FONT_FACE_SWISS) {
      std::string family(style::FixedFaceFamily(f.Face));
      if (family.empty()) {
        auto it = faces_.find(f.Face);
        family = it == faces_.end() ? "sans-serif" : it->second;
      }
      css += "font-family:" + family + ";";
    }
    // Both 10 and 0 are taken as the default size and are not written.
    if (f.PointSize != 10 && f.PointSize != 0)
      css += "font-size:" + std::to_string(f.PointSize) + "pt;";
    if (f.Color != 0) css += "color:" + style::ColorHex(f.Color) + ";";
    static constexpr std::pair<BYTE, const char*> kTags[] = {
        {FONT_ATTRIB_BOLD, "b"},          {FONT_ATTRIB_ITALIC, "i"},
        {FONT_ATTRIB_UNDERLINE, "u"},     {FONT_ATTRIB_STRIKEOUT, "s"},
        {FONT_ATTRIB_SUPERSCRIPT, "sup"}, {FONT_ATTRIB_SUBSCRIPT, "sub"},
    };
    std::string open, close;
    if (!css.empty()) {
      open += "<span style=\"";
      Escape(css, &open);
      open += "\">";
    }
    for (const auto& [bit, tag] : kTags) {
      if (f.Attrib & bit) {
        open += std::string("<") + tag + ">";
        // Closing tags are put in front so that they close in reverse order: bold plus italic
        // gives <b><i>...</i></b>.
        close.insert(0, std::string("</") + tag + ">");
      }
    }
    if (!css.empty()) close += "</span>";
    out_.html += open;
    // A NUL is a line break; the pieces between are converted on their own, so that a break
    // never meets the bytes of a character.
    std::string_view rest(run.text);
    while (true) {
      size_t nul = rest.find('\0');
      std::string piece = LmbcsToUtf8(rest.substr(0, nul));
      Escape(piece, &out_.html);
      out_.text += piece;
      if (link_open_) link_text_ += piece;
      if (nul == std::string_view::npos) break;
      out_.html += "<br>";
      out_.text += '\n';
      rest.remove_prefix(nul + 1);
    }
    out_.html += close;
  }

  // A picture is written only when a header was seen, bytes were gathered and its type has a MIME
  // type; otherwise it is dropped without output. The picture flags are cleared in both cases.
  void FinishPicture() {
    if (!in_picture_) return;
    in_picture_ = false;
    const bool usable =
        have_header_ && !picture_.bytes.empty() && !style::PictureMimeType(picture_.type).empty();
    have_header_ = false;
    if (!usable) return;
    OpenParagraph();
    OpenLink();
    picture_.mime_type = style::PictureMimeType(picture_.type);
    out_.html += "<img src=\"";
    if (links_ == ImageLinks::kDataUri) {
      out_.html += "data:" + picture_.mime_type + ";base64,";
      Base64Encoder enc;
      enc.Update(picture_.bytes, &out_.html);
      enc.Finish(&out_.html);
    } else {
      // substr(6) removes "image/", and the number counts pictures kept so far, starting at 1: a
      // second JPEG for domain d gets "image2.jpeg@d".
      picture_.content_id = "image" + std::to_string(out_.pictures.size() + 1) + "." +
                            picture_.mime_type.substr(6) + "@";
      picture_.content_id += domain_;
      out_.html += "cid:";
      Escape(picture_.content_id, &out_.html);
    }
    out_.html += "\"";
    if (graphic_.DestWidth >= 15 && graphic_.DestHeight >= 15) {
      out_.html += " width=\"" + std::to_string(graphic_.DestWidth / 15) + "\" height=\"" +
                   std::to_string(graphic_.DestHeight / 15) + "\"";
    }
    out_.html += ">";
    out_.text += "[image]";
    // Only content-ID mode hands the picture bytes back in out_.pictures; data URIs already carry
    // them in the HTML.
    if (links_ == ImageLinks::kContentId) out_.pictures.push_back(std::move(picture_));
    picture_ = Picture{};
  }

  ImageLinks links_;
  std::string domain_;
  HtmlResult& out_;
  std::map<BYTE, std::string> faces_;
  std::map<WORD, std::pair<WORD, WORD>> pabs_;  // style ID -> justification, left margin
  std::pair<WORD, WORD> pab_{0, 0};
  bool paragraph_open_ = false;
  // Number of forward-header divs open; while it is above zero, paragraphs are neither opened nor
  // closed by paragraph records.
  int forward_ = 0;
  std::vector<Hotspot> hotspots_;
  std::string url_;
  bool link_open_ = false;
  std::string link_text_;
  std::vector<TableState> tables_;
  bool in_picture_ = false;
  bool have_header_ = false;
  CDGRAPHIC graphic_;
  Picture picture_;
};

}  // namespace

// out is reset first. Finish runs even when enumeration stops on an error, so the HTML written up
// to that record is closed, and the error status is returned with it.
STATUS RichTextToHtml(const Document& doc, ImageLinks links, HtmlResult* out,
                      std::string_view content_id_domain) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  *out = HtmlResult{};
  Renderer renderer(doc, links, content_id_domain, out);
  STATUS st = EnumCdRecords(doc.records, [&](const CdRecord& r) { return renderer.Record(r); });
  renderer.Finish();
  return st;
}

}  // namespace rtconv
