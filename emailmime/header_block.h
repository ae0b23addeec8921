// Lines and header blocks of Internet messages, as received: line ends may be CR LF, LF or a bare
// CR (each counts as one line end, as most mail parsers read them), header lines may carry 8-bit
// bytes or NULs. Everything here works on views of the caller's bytes and never copies them.
//
// Thread-safety: plain functions; no state. Lifetimes: views point into the caller's input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace emailmime {

// One line: text [begin, content_end), its line end [content_end, end) (empty at the end of
// input without a line end).
struct Line {
  size_t begin = 0;
  size_t content_end = 0;
  size_t end = 0;
  std::string_view Content(std::string_view s) const {
    return s.substr(begin, content_end - begin);
  }
};

// The line starting at `pos` (pos <= s.size()).
Line NextLine(std::string_view s, size_t pos);

enum class HeaderLineKind {
  kBlank,         // an empty line: the end of the header block
  kField,         // "name:" with a printable ASCII name (blanks before the colon tolerated)
  kContinuation,  // starts with a space or tab: folded part of the field before it
  kOther,         // anything else: not a header line
};
HeaderLineKind ClassifyHeaderLine(std::string_view content);

// One header field: its raw bytes (first line, continuation lines, their line ends), its name as
// written and its value (after the colon, up to the final line end). A name-less field holds a
// line that belongs to the block without being a field (a leading "From " envelope line or a
// continuation line with no field before it).
struct HeaderField {
  std::string_view raw;
  std::string_view name;
  std::string_view value;
};

// A header block split into fields. `separator` is the empty line that ended it, or empty when
// the block ended otherwise (end of input, a non-header line, a limit).
struct HeaderBlock {
  std::vector<HeaderField> fields;
  std::string_view separator;
};

// Splits an already delimited header block (every line of it is a field line, a continuation
// line or the final empty line).
HeaderBlock SplitHeaderBlock(std::string_view block);

// Calls fn(field) for each field SplitHeaderBlock would list, in order, without the list made
// (a reader that wants a few fields of a part's header block); returns the separator.
using HeaderFieldFn = void (*)(void* context, const HeaderField& field);
std::string_view ForEachHeaderField(std::string_view block, HeaderFieldFn fn, void* context);
template <class Fn>
std::string_view ForEachHeaderField(std::string_view block, Fn&& fn) {
  return ForEachHeaderField(
      block,
      [](void* c, const HeaderField& f) { (*static_cast<std::remove_reference_t<Fn>*>(c))(f); },
      &fn);
}

// Finds where a header block starting at `pos` ends: after its empty line, or before the first
// line that is not a header line, or before the first line for which `stop(line)` holds (a
// boundary line of an enclosing multipart), or at the end of input. `first_line_may_be_envelope`
// accepts a leading "From " line (the top of a message). Sets *too_large when the block would
// pass `limit` bytes (the end is then where the limit was reached, on a line start) and
// *bad_line when it ended at a non-header line.
template <typename Stop>
size_t FindHeaderBlockEnd(std::string_view s, size_t pos, size_t limit,
                          bool first_line_may_be_envelope, Stop stop, bool* too_large,
                          bool* bad_line) {
  *too_large = false;
  *bad_line = false;
  const size_t start = pos;
  while (pos < s.size()) {
    Line line = NextLine(s, pos);
    if (stop(line)) return pos;
    std::string_view content = line.Content(s);
    HeaderLineKind kind = ClassifyHeaderLine(content);
    if (kind == HeaderLineKind::kOther && pos == start && first_line_may_be_envelope &&
        content.starts_with("From ")) {
      kind = HeaderLineKind::kField;
    }
    if (kind == HeaderLineKind::kOther) {
      *bad_line = true;
      return pos;
    }
    if (line.end - start > limit) {
      *too_large = true;
      return pos;
    }
    pos = line.end;
    if (kind == HeaderLineKind::kBlank) return pos;
  }
  return pos;
}

// Removes folding (line ends) from a field value and trims blanks at both ends.
std::string Unfold(std::string_view value);
// The same as a view: of `value` itself when it is one line (most field values are), else of the
// unfolded text put in *storage.
std::string_view UnfoldedView(std::string_view value, std::string* storage);

// Content-Type: the media type in lower case ("multipart/mixed"; empty when missing) and the
// parameters that matter for structure. Parameters are read leniently: blanks around "=" (as
// written by some clients), quoted or bare values, the first occurrence of a name wins.
struct ContentType {
  std::string type;      // "text/plain"
  std::string boundary;  // trailing blanks removed; empty when absent
  std::string charset;   // as written
  bool IsMultipart() const { return type.starts_with("multipart/"); }
};
ContentType ParseContentType(std::string_view value);

// The value of a structured field up to its first ";" (Content-Transfer-Encoding,
// Content-Disposition, the media type of Content-Type), unfolded, without comments, trimmed and
// in lower case.
std::string FieldValueToken(std::string_view value);

// A parameter of a structured field value ("name" of Content-Type, "filename" of
// Content-Disposition), read as ParseContentType reads its parameters: the name compared without
// regard to ASCII case, the first occurrence, quotes and escapes undone. Empty when absent.
std::string FieldParameter(std::string_view value, std::string_view name);

// The first field of the name (case-insensitive), or null.
const HeaderField* FindField(const HeaderBlock& block, std::string_view name);

// True for the fields that describe the top-level MIME entity: MIME-Version and Content-*. These
// live in the root Body part, not in the header items.
bool IsMimeField(std::string_view name);

// The headers of the root part for a top-level header block: its MIME fields in order, byte for
// byte, plus "Content-Type: text/plain; charset=us-ascii" when it has no Content-Type, then an
// empty line (the block's own, or one with the block's line end). Empty when that would pass
// kMaxPartHeaderBytes.
std::string RootPartHeaders(const HeaderBlock& block);

// The line end used by a header block ("\r\n" when none is found), for lines written into it.
std::string_view LineEndOf(const HeaderBlock& block);

}  // namespace emailmime
