#include "emailmime/mime_scan.h"

#include <cstring>

#include "emailmime/header_block.h"
#include "emailmime/mime_limits.h"

namespace emailmime {
namespace {

// A boundary line: "--" boundary, optionally "--" (the closing one), optionally blanks, then the
// line end. Blanks after the boundary are common enough (transport padding) to accept.
enum class Delimiter { kNone, kOpen, kClose };

Delimiter MatchDelimiter(std::string_view content, std::string_view boundary) {
  if (content.size() < 2 + boundary.size() || !content.starts_with("--")) return Delimiter::kNone;
  if (content.substr(2, boundary.size()) != boundary) return Delimiter::kNone;
  std::string_view rest = content.substr(2 + boundary.size());
  Delimiter kind = Delimiter::kOpen;
  if (rest.starts_with("--")) {
    kind = Delimiter::kClose;
    rest.remove_prefix(2);
  }
  for (char c : rest) {
    if (c != ' ' && c != '\t') return Delimiter::kNone;
  }
  return kind;
}

class Scanner {
 public:
  explicit Scanner(std::string_view msg) : msg_(msg) {}

  ScannedMessage Run() {
    ScanTopLevel();
    ScanBody();
    return std::move(out_);
  }

 private:
  struct Match {
    size_t level = 0;
    Delimiter kind = Delimiter::kNone;
  };

  // The innermost open multipart whose boundary the line is.
  Match MatchOpenLevels(const Line& line) const {
    if (open_.empty() || line.content_end - line.begin > kMaxBoundaryLineBytes) return {};
    std::string_view content = line.Content(msg_);
    if (!content.starts_with("--")) return {};
    for (size_t i = open_.size(); i-- > 0;) {
      Delimiter d = MatchDelimiter(content, open_[i]);
      if (d != Delimiter::kNone) return {i, d};
    }
    return {};
  }

  void ScanTopLevel() {
    bool too_large = false, bad_line = false;
    size_t end = FindHeaderBlockEnd(
        msg_, 0, kMaxHeaderBlockBytes, /*first_line_may_be_envelope=*/true,
        [](const Line&) { return false; }, &too_large, &bad_line);
    out_.header_block_len = end;
    HeaderBlock block = SplitHeaderBlock(msg_.substr(0, end));
    if (block.separator.empty()) out_.defects |= kDefectNoHeaderSeparator;
    if (bad_line && end > 0) out_.defects |= kDefectBadHeaderLine;
    ScannedPart root;
    root.begin = end;
    if (too_large) {
      out_.defects |= kDefectHeaderBlockTooLarge;
    } else {
      out_.root_headers = RootPartHeaders(block);
      if (out_.root_headers.empty()) out_.defects |= kDefectPartHeadersTooLarge;
    }
    out_.parts.push_back(root);
    if (!out_.root_headers.empty()) {
      if (const HeaderField* f = FindField(block, "Content-Type")) OpenIfMultipart(f->value, 0);
    }
  }

  // Makes the current (last) part a prolog and opens its level when the Content-Type is a
  // multipart that can be followed.
  void OpenIfMultipart(std::string_view content_type, size_t depth) {
    ContentType ct = ParseContentType(content_type);
    if (!ct.IsMultipart()) return;
    if (ct.boundary.empty() || ct.boundary.size() + 4 > kMaxBoundaryLineBytes) {
      out_.defects |= kDefectNoBoundary;
      return;
    }
    if (open_.size() >= kMaxMimeDepth) {
      out_.defects |= kDefectTooDeep;
      return;
    }
    out_.parts.back().kind = PartKind::kProlog;
    out_.parts.back().depth = depth;
    open_.push_back(ct.boundary);
    has_child_.push_back(false);
  }

  void CloseCurrent(size_t at) {
    ScannedPart& p = out_.parts.back();
    p.body_len = at - (p.begin + p.boundary_len + p.headers_len);
  }

  // Levels deeper than `level` end here without their closing boundary.
  void PopTo(size_t level) {
    while (open_.size() > level + 1) {
      out_.defects |= kDefectMissingCloseBoundary;
      if (!has_child_.back()) out_.defects |= kDefectNoStartBoundary;
      open_.pop_back();
      has_child_.pop_back();
    }
  }

  // The first line start at or after `pos` (a line start) whose line begins with "--", or the
  // end of the message: only such a line can be a delimiter line (and none can while no
  // multipart is open), so the lines between are passed over without being split.
  size_t NextDashLine(size_t pos) const {
    const char* const s = msg_.data();
    const size_t n = msg_.size();
    if (open_.empty()) return n;
    if (pos < n && s[pos] == '-' && pos + 1 < n && s[pos + 1] == '-') return pos;
    for (size_t from = pos + 1; from < n;) {
      const void* hit = std::memchr(s + from, '-', n - from);
      if (hit == nullptr) break;
      const size_t h = static_cast<size_t>(static_cast<const char*>(hit) - s);
      // A line starts after an LF and after a CR (a CR LF's LF is no dash).
      if ((s[h - 1] == '\n' || s[h - 1] == '\r') && h + 1 < n && s[h + 1] == '-') return h;
      from = h + 1;
    }
    return n;
  }

  void ScanBody() {
    size_t pos = out_.header_block_len;
    while (pos < msg_.size()) {
      pos = NextDashLine(pos);
      if (pos >= msg_.size()) break;
      Line line = NextLine(msg_, pos);
      Match m = MatchOpenLevels(line);
      if (m.kind == Delimiter::kNone) {
        pos = line.end;
        continue;
      }
      if (out_.parts.size() >= kMaxParts) {
        out_.defects |= kDefectTooManyParts;
        break;  // the rest stays in the current part's body
      }
      CloseCurrent(pos);
      PopTo(m.level);
      has_child_.back() = true;
      ScannedPart part;
      part.begin = line.begin;
      part.boundary_len = line.end - line.begin;
      part.depth = m.level + 1;
      if (m.kind == Delimiter::kClose) {
        part.kind = PartKind::kEpilog;
        out_.parts.push_back(part);
        open_.pop_back();
        has_child_.pop_back();
        pos = line.end;
        continue;
      }
      bool too_large = false, bad_line = false;
      size_t hend = FindHeaderBlockEnd(
          msg_, line.end, kMaxPartHeaderBytes, /*first_line_may_be_envelope=*/false,
          [this](const Line& l) { return MatchOpenLevels(l).kind != Delimiter::kNone; }, &too_large,
          &bad_line);
      if (bad_line && hend > line.end) out_.defects |= kDefectBadHeaderLine;
      if (too_large) {
        // Kept as body bytes: boundary, headers and an object name must fit one part item.
        out_.defects |= kDefectPartHeadersTooLarge;
        hend = line.end;
      }
      part.headers_len = hend - line.end;
      out_.parts.push_back(part);
      if (!too_large && part.headers_len > 0) {
        HeaderBlock block = SplitHeaderBlock(msg_.substr(line.end, part.headers_len));
        if (const HeaderField* f = FindField(block, "Content-Type")) {
          OpenIfMultipart(f->value, part.depth);
        }
      }
      pos = hend;
    }
    CloseCurrent(msg_.size());
    ClosingAtEnd();
  }

  // Multiparts still open at the end of the input.
  void ClosingAtEnd() {
    while (!open_.empty()) {
      out_.defects |= kDefectMissingCloseBoundary;
      if (!has_child_.back()) out_.defects |= kDefectNoStartBoundary;
      open_.pop_back();
      has_child_.pop_back();
    }
  }

  std::string_view msg_;
  ScannedMessage out_;
  std::vector<std::string> open_;  // boundaries of the open multiparts, outermost first
  std::vector<bool> has_child_;    // whether each open multipart has seen its boundary
};

}  // namespace

ScannedMessage ScanMessage(std::string_view message) {
  return Scanner(message).Run();
}

}  // namespace emailmime
