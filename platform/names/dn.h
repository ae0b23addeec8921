// Hierarchical names and mail addresses: the canonical form ("CN=John Doe/OU=Sales/O=Acme/C=US")
// and the abbreviated form ("John Doe/Sales/Acme/US"), their components, wildcard entries
// ("*/OU=Sales/O=Acme"), case-insensitive comparison, and the split of an address into its user
// and domain parts. The directory builds names lists on top of this; formulas use it for @Name.
//
// Text: the std::string forms take and give UTF-8. The bounded DN* forms with a char buffer take
// and give LMBCS, as the stored texts are (plain ASCII is the same in both).
// Thread-safety: pure functions of their arguments; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"

namespace platform {

// The components of a name. A flat name ("Administrators", "jdoe") has only `cn`.
struct NameParts {
  std::string cn;
  std::vector<std::string> ou;  // ou[0] is OU1, the unit next to the organization
  std::string o, c;
  std::string g, i, s, q, a, p;  // given name, initials, surname, generation, ADMD, PRMD
  bool hierarchical = false;     // has an organization (or was written with labels)
  bool labelled = false;         // written in canonical form ("CN=...")
  bool other_labels = false;     // carries labels besides CN, OU, O and C
  std::string domain;            // a Notes domain written after '@' ("John/Acme@AcmeDom")
};

// At most this many organizational units.
inline constexpr size_t kMaxOrgUnits = 4;

// Splits a Notes name (canonical, abbreviated or flat, with an optional "@Domain") into its parts.
// An abbreviated name a/.../z reads as CN=a, O=z and OUs in between; when it has three or more
// components and the last one is two letters, that one is the country and the one before it the
// organization. False for a name with more than kMaxOrgUnits units or an empty component.
bool DNParse(std::string_view name, NameParts* out);

// Canonical form: labels added to an abbreviated name. A flat name, an Internet address, a name
// already written with labels and a name that does not parse are returned unchanged (trimmed).
std::string DNCanonicalize(std::string_view name);
// Abbreviated form: CN=, OU=, O= and C= labels dropped. A name carrying other labels keeps its
// canonical form; flat names and Internet addresses are returned unchanged (trimmed).
std::string DNAbbreviate(std::string_view name);
// Bounded forms over LMBCS text: write at most out_size - 1 bytes and a NUL. ERR_BUFFER_TOO_SMALL
// (with the cut result in out) when the result does not fit; ERR_INVALID_ARGUMENT for a null or
// empty buffer.
[[nodiscard]] STATUS DNCanonicalize(std::string_view lmbcs_name, char* out, WORD out_size,
                                    WORD* out_len);
[[nodiscard]] STATUS DNAbbreviate(std::string_view lmbcs_name, char* out, WORD out_size,
                                  WORD* out_len);

// True when the two names are the same person or group: equal canonical forms, compared
// without regard to case.
bool DNEqual(std::string_view a, std::string_view b);

// True when `name` matches the access entry `pattern`: "*" matches everyone; "*/OU=Sales/O=Acme"
// (or "*/Sales/Acme") matches every name whose canonical form ends in "/OU=Sales/O=Acme" with
// whole components aligned; any other pattern matches the equal name (DNEqual). A '*' anywhere
// but as the whole first component never matches.
bool DNWildcardMatch(std::string_view pattern, std::string_view name);

// The wildcard entries of a name, most specific first: for CN=John/OU=Sales/O=Acme,
// "*/OU=Sales/O=Acme" and "*/O=Acme". Empty for a flat name.
std::vector<std::string> DNWildcards(std::string_view name);

// "US\Acme\East\Sales" for CN=John/OU=Sales/OU=East/O=Acme/C=US; "" for a flat name.
std::string DNToKeyword(std::string_view name);
// The name without its common name, in the form it was written ("OU=Sales/O=Acme" or
// "Sales/Acme"); "" for a flat name.
std::string DNHierarchyOnly(std::string_view name);

// ---- addresses ----

// One address as written in a recipient or sender field.
struct MailAddress {
  bool internet = false;  // an Internet address (its domain has a dot) rather than a Notes name
  std::string phrase;     // the display phrase of "Phrase <user@host>", unquoted; else ""
  std::string address;    // the address proper: the text inside <>, else the whole text, trimmed
  std::string user;       // Notes: the name before the first '@'; Internet: the local part
  std::string domain;     // Notes: the last domain of the path (the next hop); Internet: the host
  std::vector<std::string> domains;  // Notes: every domain of the path, left to right
};

// Splits an address: the text inside <> when present; a domain part containing '.' makes it an
// Internet address split at its last '@'; otherwise it is a Notes name whose domains follow each
// '@' ("user @ D1 @ D2"). A text without '@' is a Notes name in the local domain.
MailAddress ParseMailAddress(std::string_view text);

}  // namespace platform
