// LDIF (RFC 2849) content records: parsing a file into entries and writing entries back.
//
// Parsing accepts comments, folded lines, base64 values ("attr:: ...") and a leading
// "version: 1"; it refuses change records and URL values ("attr:< file://..."), which would make
// an import read files the administrator did not name. Attribute names are returned in lower
// case, options (";lang-en") included. Values must be UTF-8.
//
// Plain data and free functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "tools/admin/diagnostics.h"

namespace zoza::admin {

struct LdifAttribute {
  std::string name;  // lower case
  std::string value;
  int line = 0;
};

struct LdifEntry {
  std::string dn;
  int line = 0;  // of the dn line
  std::vector<LdifAttribute> attributes;

  // Values of one attribute (name in lower case), in order.
  std::vector<const LdifAttribute*> All(std::string_view name) const;
  // The first value, or empty.
  std::string First(std::string_view name) const;
};

// Parses the whole text. On a problem: ERR_ADMIN_SYNTAX with a diagnostic naming `source`, the
// line and what is wrong (parsing stops at the first problem).
platform::STATUS ParseLdif(std::string_view text, const std::string& source,
                           std::vector<LdifEntry>* entries, Diagnostics* diags);

// One "name: value" line (or "name:: base64" when the value is not a safe string), folded at 76
// columns, with its line end.
std::string LdifLine(std::string_view name, std::string_view value);

}  // namespace zoza::admin
