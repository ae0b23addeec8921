// LDAP distinguished names and the directory's hierarchical names.
//
// A DN made of cn, ou, o and c components (in that order: cn first, then up to four ou, then o,
// then an optional c) is the same name as the canonical hierarchical name with those labels:
//   cn=Jane Doe,ou=Sales,o=Acme   <->   CN=Jane Doe/OU=Sales/O=Acme
// (Hierarchical names themselves, canonical and abbreviated, are platform/names/dn.h.)
// A DN without the cn (ou=Sales,o=Acme) names everybody below it, the wildcard */OU=Sales/O=Acme.
//
// Free functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zoza::admin {

struct Rdn {
  std::string type;  // lower case
  std::string value;
};

// Splits a DN into its components, resolving escapes (\, \+ \" \\ \XX ...). False (with `why`)
// for a malformed DN or a multi-valued component ("cn=a+sn=b").
bool ParseDn(std::string_view dn, std::vector<Rdn>* out, std::string* why);

// The canonical hierarchical name of a DN (or its wildcard form when it has no cn). False with
// `why` when the DN uses other labels, has them out of order, has more than four ou, or a value
// holding "/" (which a hierarchical name cannot carry).
bool DnToCanonical(std::string_view dn, std::string* canonical, std::string* why);

// Lower-cased, unescaped, comma-joined form for comparing DNs.
std::string NormalizeDn(std::string_view dn);

// The DN of a canonical name or wildcard ("*/OU=Sales/O=Acme" -> "ou=Sales,o=Acme"); empty when
// the name is not hierarchical (a flat name, an Internet address).
std::string CanonicalToDn(std::string_view canonical);

// One attribute value written for a DN, with the characters RFC 4514 reserves escaped
// ("Doe, Jane" -> "Doe\\, Jane").
std::string EscapeDnValue(std::string_view value);

// The common name of a hierarchical name ("CN=Jane Doe/O=Acme" -> "Jane Doe"); a flat name is its
// own common name.
std::string CommonName(std::string_view name);

}  // namespace zoza::admin
