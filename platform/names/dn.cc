/*
 * Parses hierarchical names into NameParts and rebuilds them as canonical or abbreviated text,
 * compares them without regard to case and matches them against wildcard entries. DNParse is the
 * common entry. It first sends any text with '@' or '<' through ParseMailAddress to peel off
 * domains and splits the rest at '/'. It then uses the labelled parser if any component carries a
 * one- or two-letter label, and the positional parser otherwise. Comparison and matching go
 * through CanonicalKey, which rebuilds the canonical form and folds its case. The bounded
 * overloads convert LMBCS input to UTF-8, do the same work, and write the result back through
 * Bounded.
 */
#include "platform/names/dn.h"

#include <unicode/unistr.h>

#include <cstring>

#include "platform/base/ascii.h"
#include "platform/text/translate.h"

namespace platform {
namespace {

// Pure ASCII is lowercased directly. Any byte of 0x80 or above sends the whole text through ICU
// full case folding, whose result may differ in length from the input.
std::string Fold(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) return AsciiLower(s);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Always returns at least one part, each trimmed of blanks. Empty parts are kept ("a//b" gives
// "a", "", "b") so that the parsers can reject them.
std::vector<std::string_view> SplitSlash(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = s.find('/', start);
    parts.push_back(
        TrimBlanks(s.substr(start, slash == std::string_view::npos ? slash : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Splits "LABEL=value" when LABEL is one or two letters; false otherwise.
bool SplitLabel(std::string_view comp, std::string* label, std::string_view* value) {
  size_t eq = comp.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view l = TrimBlanks(comp.substr(0, eq));
  // Only one or two ASCII letters count as a label, so "=x" and "Dept=x" are not labelled. The
  // label is upper-cased, which is why "cn=" is accepted.
  if (l.empty() || l.size() > 2 || !IsAsciiAlpha(l[0]) || (l.size() == 2 && !IsAsciiAlpha(l[1])))
    return false;
  *label = AsciiUpper(l);
  *value = TrimBlanks(comp.substr(eq + 1));
  return true;
}

bool ParseLabelled(const std::vector<std::string_view>& comps, NameParts* out) {
  std::vector<std::string> ous;  // left to right
  for (size_t k = 0; k < comps.size(); ++k) {
    std::string label;
    std::string_view value;
    if (!SplitLabel(comps[k], &label, &value)) {
      if (k != 0) return false;  // only the common name may be written without its label
      label = "CN";
      value = comps[k];
    }
    // An empty value fails the whole parse, as in "CN=/O=Org".
    if (value.empty()) return false;
    std::string v(value);
    if (label == "CN") {
      out->cn = v;
    } else if (label == "OU") {
      ous.push_back(v);
    } else if (label == "O") {
      out->o = v;
    } else if (label == "C") {
      out->c = v;
    } else {
      // Labels outside the known set also set other_labels without being stored. A repeated CN, O
      // or C keeps its last value.
      out->other_labels = true;
      if (label == "G") out->g = v;
      if (label == "I") out->i = v;
      if (label == "S") out->s = v;
      if (label == "Q") out->q = v;
      if (label == "A") out->a = v;
      if (label == "P") out->p = v;
    }
  }
  if (ous.size() > kMaxOrgUnits) return false;
  // Units arrive left to right and are stored reversed: "OU=4/OU=3/OU=2/OU=1" yields ou {1,2,3,4},
  // with ou[0] next to O.
  out->ou.assign(ous.rbegin(), ous.rend());
  out->labelled = true;
  // A labelled name with only a CN stays non-hierarchical.
  out->hierarchical = !out->o.empty() || !out->ou.empty() || !out->c.empty();
  return true;
}

bool ParsePositional(const std::vector<std::string_view>& comps, NameParts* out) {
  for (std::string_view c : comps) {
    // An '=' that does not follow a label makes no name we could label correctly.
    if (c.empty() || c.find('=') != std::string_view::npos) return false;
  }
  out->cn = std::string(comps[0]);
  size_t n = comps.size();
  if (n == 1) return true;  // flat
  size_t org = n - 1;
  std::string_view last = comps[n - 1];
  // The country rule needs three or more components and a last one of exactly two ASCII letters:
  // "x/Org/US" takes US as the country, while "x/US" takes it as the organization.
  if (n >= 3 && last.size() == 2 && IsAsciiAlpha(last[0]) && IsAsciiAlpha(last[1])) {
    out->c = std::string(last);
    org = n - 2;
  }
  out->o = std::string(comps[org]);
  // org is at least 1 here, so org - 1 is the unit count. "a/1/2/3/4/5/Org" has org 6 and five
  // units, so it fails.
  if (org - 1 > kMaxOrgUnits) return false;
  // Walking leftward from the unit next to the organization fills ou[0] first:
  // "x/Sales/East/Org/US" gives ou {East, Sales}. With org equal to 1 the loop does not run.
  for (size_t k = org - 1; k >= 1; --k) out->ou.push_back(std::string(comps[k]));
  out->hierarchical = true;
  return true;
}

std::string BuildCanonical(const NameParts& p, bool with_cn) {
  std::string s;
  auto add = [&](std::string_view label, const std::string& v) {
    if (v.empty()) return;
    if (!s.empty()) s += '/';
    s += label;
    s += v;
  };
  if (with_cn) add("CN=", p.cn);
  // ou is stored innermost first, so walking it backward writes the leftmost unit first. Empty
  // parts, including a missing cn, are skipped with no separator, and labels other than CN, OU, O
  // and C are not written.
  for (size_t k = p.ou.size(); k > 0; --k) add("OU=", p.ou[k - 1]);
  add("O=", p.o);
  add("C=", p.c);
  return s;
}

std::string BuildAbbreviated(const NameParts& p, bool with_cn) {
  std::string s;
  auto add = [&](const std::string& v) {
    if (v.empty()) return;
    if (!s.empty()) s += '/';
    s += v;
  };
  if (with_cn) add(p.cn);
  for (size_t k = p.ou.size(); k > 0; --k) add(p.ou[k - 1]);
  add(p.o);
  add(p.c);
  return s;
}

std::string WithDomain(std::string s, const NameParts& p) {
  if (!p.domain.empty()) s += "@" + p.domain;
  return s;
}

// The form names compare by: the canonical form rebuilt from the parts (so that label case and
// blanks do not matter), folded.
std::string CanonicalKey(std::string_view name) {
  NameParts p;
  // Flat names, labelled names without a hierarchy and names with other labels compare by their
  // trimmed, folded text. So "Admins" and "CN=Admins" equal neither each other nor any
  // hierarchical name.
  if (!DNParse(name, &p) || !p.hierarchical || p.other_labels) return Fold(TrimBlanks(name));
  return Fold(WithDomain(BuildCanonical(p, true), p));
}

// Canonical form of the hierarchy after "*/": "Sales/Acme" and "OU=Sales/O=Acme" both give
// "OU=Sales/O=Acme". Empty when it does not parse.
std::string CanonicalTail(std::string_view tail) {
  bool labelled = tail.find('=') != std::string_view::npos;
  // A placeholder common name x makes the tail parse as a full name: "Sales/Org" becomes
  // "x/Sales/Org", giving OU=Sales and O=Org.
  std::string full = (labelled ? "CN=x/" : "x/") + std::string(tail);
  NameParts p;
  if (!DNParse(full, &p) || !p.hierarchical || !p.domain.empty()) return {};
  return BuildCanonical(p, false);
}

STATUS Bounded(const std::string& utf8, char* out, WORD out_size, WORD* out_len) {
  // out_len is zeroed first so that every early return reports zero bytes.
  if (out_len != nullptr) *out_len = 0;
  if (out == nullptr || out_size == 0) return ERR_INVALID_ARGUMENT;
  std::string lmbcs = Utf8ToLmbcs(utf8);
  WORD n;
  STATUS st = NOERROR;
  // Requiring strictly less than out_size leaves room for the NUL: an 18-byte result fits a
  // 19-byte buffer.
  if (lmbcs.size() < out_size) {
    std::memcpy(out, lmbcs.data(), lmbcs.size());
    n = static_cast<WORD>(lmbcs.size());
  } else {
    // Cut on a character boundary: translate the UTF-8 text again into the smaller room.
    n = utf8.size() > 0xFFFF ? 0
                             : OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(),
                                           static_cast<WORD>(utf8.size()), out, out_size - 1);
    st = ERR_BUFFER_TOO_SMALL;
  }
  out[n] = '\0';
  if (out_len != nullptr) *out_len = n;
  return st;
}

}  // namespace

bool DNParse(std::string_view name, NameParts* out) {
  *out = NameParts();
  std::string_view t = TrimBlanks(name);
  if (t.empty()) return false;
  std::string user;  // keeps the user part of an address alive while `t` views it
  // An Internet address (its domain has a dot) is kept whole as a flat cn. Otherwise the domains
  // are joined with '@' in path order ("u @ D1 @ D2" gives "D1@D2"), and the user part is parsed
  // in place of the text.
  if (t.find('@') != std::string_view::npos || t.find('<') != std::string_view::npos) {
    MailAddress a = ParseMailAddress(t);
    if (a.internet) {
      out->cn = std::string(t);  // an Internet address is a flat name here
      return true;
    }
    for (const std::string& d : a.domains) out->domain += (out->domain.empty() ? "" : "@") + d;
    user = std::move(a.user);
    t = TrimBlanks(user);
    // A text with domains but no user part, such as "@Dom", fails.
    if (t.empty()) return false;
  }
  std::vector<std::string_view> comps = SplitSlash(t);
  bool labelled = false;
  for (std::string_view c : comps) {
    std::string label;
    std::string_view value;
    // One valid label anywhere selects the labelled parser, which then rejects any later
    // unlabelled component: "CN=Jo/Sales/O=Org" fails.
    labelled = labelled || SplitLabel(c, &label, &value);
  }
  std::string domain = std::move(out->domain);
  bool ok = labelled ? ParseLabelled(comps, out) : ParsePositional(comps, out);
  out->domain = std::move(domain);
  return ok;
}

// A wildcard entry ("*/Sales/Acme") keeps its leading "*" unlabelled in both forms.
bool IsWildcardEntry(std::string_view t) {
  return t.size() > 2 && t[0] == '*' && t[1] == '/';
}

std::string DNCanonicalize(std::string_view name) {
  if (std::string_view t = TrimBlanks(name); IsWildcardEntry(t)) {
    std::string tail = CanonicalTail(t.substr(2));
    return tail.empty() ? std::string(t) : "*/" + tail;
  }
  NameParts p;
  // A name already written with labels comes back trimmed as written, so "cn=x/o=Org" keeps its
  // lower-case labels.
  if (!DNParse(name, &p) || !p.hierarchical || p.labelled) return std::string(TrimBlanks(name));
  return WithDomain(BuildCanonical(p, true), p);
}

std::string DNAbbreviate(std::string_view name) {
  if (std::string_view t = TrimBlanks(name); IsWildcardEntry(t)) {
    std::string tail = CanonicalTail(t.substr(2));
    if (tail.empty()) return std::string(t);
    std::string abbreviated = DNAbbreviate("CN=x/" + tail);
    return "*" + abbreviated.substr(1);  // "x/Sales/Acme" -> "*/Sales/Acme"
  }
  NameParts p;
  // Only labelled names are rebuilt. A positional name comes back trimmed at its ends, with its
  // inner blanks as written.
  if (!DNParse(name, &p) || !p.labelled || p.other_labels) return std::string(TrimBlanks(name));
  return WithDomain(BuildAbbreviated(p, true), p);
}

STATUS DNCanonicalize(std::string_view lmbcs_name, char* out, WORD out_size, WORD* out_len) {
  return Bounded(DNCanonicalize(LmbcsToUtf8(lmbcs_name)), out, out_size, out_len);
}

STATUS DNAbbreviate(std::string_view lmbcs_name, char* out, WORD out_size, WORD* out_len) {
  return Bounded(DNAbbreviate(LmbcsToUtf8(lmbcs_name)), out, out_size, out_len);
}

bool DNEqual(std::string_view a, std::string_view b) {
  return CanonicalKey(a) == CanonicalKey(b);
}

bool DNWildcardMatch(std::string_view pattern, std::string_view name) {
  std::string_view p = TrimBlanks(pattern);
  if (p == "*") return true;
  if (p.size() > 2 && p[0] == '*' && p[1] == '/') {
    std::string tail = CanonicalTail(p.substr(2));
    // A tail that fails to parse, or that still holds a '*', never matches.
    if (tail.empty() || tail.find('*') != std::string::npos) return false;
    std::string key = CanonicalKey(name);
    std::string suffix = std::string("/").append(Fold(tail));
    return key.size() > suffix.size() &&
           key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  if (p.find('*') != std::string_view::npos) return false;
  return DNEqual(p, name);
}

std::vector<std::string> DNWildcards(std::string_view name) {
  std::vector<std::string> out;
  NameParts p;
  if (!DNParse(name, &p) || !p.hierarchical || p.o.empty()) return out;
  NameParts level = p;
  while (true) {
    out.push_back("*/" + BuildCanonical(level, false));
    if (level.ou.empty()) break;
    // ou.back() is the leftmost unit, so each round widens the entry by one level until only O and
    // C remain. "*" itself is never added, and any domain is left out.
    level.ou.pop_back();  // drop the leftmost unit
  }
  return out;
}

std::string DNToKeyword(std::string_view name) {
  NameParts p;
  if (!DNParse(name, &p) || !p.hierarchical) return {};
  std::string s;
  auto add = [&](const std::string& v) {
    if (v.empty()) return;
    if (!s.empty()) s += '\\';
    s += v;
  };
  // Country first, then organization, then units from the one next to the organization outward,
  // joined by backslashes with empty parts skipped.
  add(p.c);
  add(p.o);
  for (const std::string& ou : p.ou) add(ou);
  return s;
}

std::string DNHierarchyOnly(std::string_view name) {
  NameParts p;
  if (!DNParse(name, &p) || !p.hierarchical) return {};
  return p.labelled ? BuildCanonical(p, false) : BuildAbbreviated(p, false);
}

}  // namespace platform
