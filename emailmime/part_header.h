// Rewriting the header block of a text part whose body was re-encoded: only the charset parameter
// of its Content-Type and its Content-Transfer-Encoding change. Every other field, every other
// parameter (format=flowed, name=, ...), the folding and the line ends stay byte for byte, so a
// Content-ID, a Content-Disposition or a client's own fields survive the signature.
//
// Thread-safety: plain functions; no state. Lifetimes: results own their bytes.
#pragma once

#include <string>
#include <string_view>

namespace emailmime {

// The header block with the Content-Type's charset parameter set to `charset` (written quoted;
// added when missing) and the Content-Transfer-Encoding set to `encoding` (the first such field
// rewritten, further ones dropped, one added when missing). A header block without a
// Content-Type gets one of `media_type`. With `replace_type` the Content-Type value becomes
// `media_type` and the charset, without the old parameters (a plain part turned into HTML).
// An empty charset leaves the parameter as it is; an empty encoding leaves the field as it is.
// New lines use the block's own line end. The callers pass validated tokens only
// (IsHeaderToken): nothing here can add a line.
std::string RewriteTextPartHeader(std::string_view headers, std::string_view media_type,
                                  bool replace_type, std::string_view charset,
                                  std::string_view encoding);

}  // namespace emailmime
