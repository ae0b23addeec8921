// CachedLookups: the results of the template commands of one message, so that a lookup, formula
// or LDAP query written in the HTML, the plain and the rich-text signature runs once.
//
// A key is the command text exactly as it stood, tags included, together with where message
// data lay in it and, for a command whose result depends on the output format, that format:
//   - exact text: two formulas that differ only in case are two commands (they may well give
//     different results), so nothing is folded;
//   - the data positions: the same characters parse differently when some of them are data (a
//     quote inside data ends no value), so an administrator's command and a message-made look-alike
//     never share a result;
//   - the format: a `list=` separator written as crlf is "<br>" in HTML and CR LF in plain text.
//     Commands that write formatting (`!crlf`, `!space`, `!format`, `!image`) are never cached.
// Values are the result text unescaped and where data lies in it (see parser.h).
//
// The cache keeps at most kMaxCachedLookups results and never replaces one: after that, further
// commands run every time they are met. Results of failed commands are kept like any other.
//
// Thread-safety: none; it belongs to the thread handling its message. Lifetime: one message (the
// TemplateContext), one user of a local-signature run, or one build of the user lookup view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "parser/template_scan.h"

namespace parser {

// What the cache kept per message since the first version: 49 results.
inline constexpr size_t kMaxCachedLookups = 49;

struct LookupKey {
  std::u16string command;                       // tags included, exactly as written
  std::vector<std::pair<size_t, size_t>> data;  // data spans, relative to the command
  int format = -1;                              // -1: the result is the same in every format
  friend bool operator==(const LookupKey&, const LookupKey&) = default;
};

struct CachedResult {
  icu::UnicodeString text;
  LiteralSpans data;  // where message data lies in the text
};

class CachedLookups {
 public:
  // The result kept for `key`; false when there is none.
  bool GetCacheValue(const LookupKey& key, CachedResult* value) const;
  // Keeps the result unless the cache is full (logged at debug level); false when not kept.
  bool AddToCache(const LookupKey& key, const CachedResult& value);
  size_t count() const { return entries_.size(); }

 private:
  std::vector<std::pair<LookupKey, CachedResult>> entries_;
};

}  // namespace parser
