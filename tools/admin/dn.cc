/*
 * Converts between LDAP distinguished names and the directory's hierarchical names. ParseDn is the
 * shared step: it splits a DN into lower-cased types and unescaped values. DnToCanonical builds on
 * it to enforce the cn, ou, o, c order and join the components with "/". NormalizeDn uses it to
 * produce a form for comparing DNs. CanonicalToDn goes the other way, splitting on "/" and
 * escaping each value with EscapeDnValue. CommonName relies on the platform's own name parser.
 */
#include "tools/admin/dn.h"

#include "platform/names/dn.h"

#include "tools/admin/text_util.h"

namespace zoza::admin {

std::string EscapeDnValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' ||
                   c == ';' || c == '=' || (i == 0 && (c == '#' || c == ' ')) ||
                   (i + 1 == v.size() && c == ' ');
    if (special) out += '\\';
    out += c;
  }
  return out;
}

namespace {

// Splits on every '/' and trims each part. An empty name yields one empty part, and "a//b" yields
// an empty middle part.
std::vector<std::string> SplitSlash(std::string_view name) {
  std::vector<std::string> parts;
  size_t b = 0;
  while (true) {
    size_t e = name.find('/', b);
    // When no '/' is left, e is npos, and a length of npos takes the rest of the name.
    parts.emplace_back(Trim(name.substr(b, e == std::string_view::npos ? e : e - b)));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  return parts;
}

}  // namespace

bool ParseDn(std::string_view dn, std::vector<Rdn>* out, std::string* why) {
  out->clear();
  size_t i = 0;
  std::string s(dn);
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t eq = s.find('=', i);
    if (eq == std::string::npos) {
      *why = "a component has no '='";
      return false;
    }
    Rdn rdn;
    rdn.type = AsciiLower(Trim(s.substr(i, eq - i)));
    if (rdn.type.empty()) {
      *why = "a component has no attribute type";
      return false;
    }
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    std::string value;
    size_t trailing_plain_spaces = 0;
    // Inside quotes a backslash takes the next character literally (hex pairs are not decoded
    // there), and spaces after the closing quote are skipped.
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i++];
      }
      if (i >= s.size()) {
        *why = "a quoted value has no closing quote";
        return false;
      }
      ++i;
      while (i < s.size() && s[i] == ' ') ++i;
    } else {
      while (i < s.size() && s[i] != ',' && s[i] != ';' && s[i] != '+') {
        if (s[i] == '\\') {
          if (i + 1 >= s.size()) {
            *why = "the DN ends in a backslash";
            return false;
          }
          // Two hex digits after a backslash make one byte ("\2C" becomes ','). Otherwise the next
          // character is taken as it is ("\," also becomes ',').
          int h1 = platform::HexDigitValue(s[i + 1]),
              h2 = i + 2 < s.size() ? platform::HexDigitValue(s[i + 2]) : -1;
          if (h1 >= 0 && h2 >= 0) {
            value += static_cast<char>(h1 * 16 + h2);
            i += 3;
          } else {
            value += s[i + 1];
            i += 2;
          }
          trailing_plain_spaces = 0;
          continue;
        }
        trailing_plain_spaces = s[i] == ' ' ? trailing_plain_spaces + 1 : 0;
        value += s[i++];
      }
      // Only unescaped trailing spaces are dropped: "cn=Doe  ,o=A" gives "Doe".
      value.resize(value.size() - trailing_plain_spaces);
    }
    if (i < s.size() && s[i] == '+') {
      *why = "multi-valued components (with '+') are not supported";
      return false;
    }
    if (value.empty()) {
      *why = "the component " + rdn.type + "= has no value";
      return false;
    }
    rdn.value = std::move(value);
    out->push_back(std::move(rdn));
    // Steps over the separator. A DN ending in "," stops the loop there, so "cn=a," is a single
    // component.
    if (i < s.size()) ++i;  // ',' or ';'
  }
  // Only the empty DN gets here; a DN of spaces fails earlier, for having no '='.
  if (out->empty()) {
    *why = "the DN is empty";
    return false;
  }
  return true;
}

bool DnToCanonical(std::string_view dn, std::string* canonical, std::string* why) {
  std::vector<Rdn> rdns;
  if (!ParseDn(dn, &rdns, why)) return false;
  // cn? ou{0,4} o? c?   with o required when ou or c is present.
  static const char* const kOrder[] = {"cn", "ou", "o", "c"};
  int stage = 0, ous = 0;
  bool has_o = false;
  std::string out;
  for (const Rdn& r : rdns) {
    int k = -1;
    for (int j = 0; j < 4; ++j)
      if (r.type == kOrder[j]) k = j;
    if (k < 0) {
      *why = "the component " + r.type + "= is not one of cn, ou, o, c";
      return false;
    }
    // cn may only come first, c only directly after o, and ou or o only while no o or c has been
    // seen. So "ou=Sales,o=Acme,c=US" passes, but "o=Acme,ou=Sales" fails at the ou.
    bool in_order = k == 0 ? out.empty() : k == 3 ? stage == 2 : stage <= 1;
    if (!in_order) {
      *why = "components must come in the order cn, ou, o, c";
      return false;
    }
    if (r.value.find('/') != std::string::npos) {
      *why = "the value '" + r.value + "' holds a '/', which a hierarchical name cannot carry";
      return false;
    }
    stage = k;
    if (k == 1 && ++ous > 4) {
      *why = "more than four ou components";
      return false;
    }
    if (k == 2) has_o = true;
    if (!out.empty()) out += '/';
    out += AsciiUpper(r.type) + "=" + r.value;
  }
  if ((ous > 0 || stage == 3) && !has_o) {
    *why = "a name with ou or c components needs an o component";
    return false;
  }
  // A lone cn becomes a flat name without its label: "cn=Jane Doe" gives "Jane Doe".
  if (rdns.size() == 1 && rdns[0].type == "cn") {
    *canonical = rdns[0].value;  // a flat name
    return true;
  }
  *canonical = rdns[0].type == "cn" ? out : "*/" + out;
  return true;
}

std::string NormalizeDn(std::string_view dn) {
  std::vector<Rdn> rdns;
  std::string why;
  // An unparsable DN is compared as its lower-cased text.
  if (!ParseDn(dn, &rdns, &why)) return AsciiLower(dn);
  std::string out;
  for (const Rdn& r : rdns) {
    if (!out.empty()) out += ',';
    // For example, "CN=Jane Doe, OU=Sales" gives "cn=jane doe,ou=sales".
    out += r.type + "=" + AsciiLower(r.value);
  }
  return out;
}

std::string CanonicalToDn(std::string_view canonical) {
  std::vector<std::string> parts = SplitSlash(canonical);
  std::string out;
  // A leading "*" is dropped only when other parts follow it.
  size_t start = parts.size() > 1 && parts[0] == "*" ? 1 : 0;
  for (size_t i = start; i < parts.size(); ++i) {
    size_t eq = parts[i].find('=');
    // Any part without '=' or with another label makes the whole result empty. A flat name such as
    // "Jane Doe" therefore gives an empty result.
    if (eq == std::string::npos) return {};
    std::string type = AsciiLower(parts[i].substr(0, eq));
    if (type != "cn" && type != "ou" && type != "o" && type != "c") return {};
    if (!out.empty()) out += ',';
    out += type + "=" + EscapeDnValue(parts[i].substr(eq + 1));
  }
  return out;
}

std::string CommonName(std::string_view name) {
  platform::NameParts parts;
  // When DNParse fails, the name itself is returned.
  return platform::DNParse(name, &parts) ? parts.cn : std::string(name);
}

}  // namespace zoza::admin
