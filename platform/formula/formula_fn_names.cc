// Name functions: @Name with its keywords, @UserName, @UserNamesList, @Domain, @MailDbName and
// @NameLookup. The last two that need the directory reach it through the registered
// FormulaDirectoryProvider.
#include "platform/base/settings.h"
#include "platform/formula/formula_functions.h"
#include "platform/names/dn.h"
#include "platform/text/translate.h"

namespace platform::formula {
namespace {

std::string Setting(std::string_view name) {
  // An absent setting reads as "". The LMBCS value is converted to UTF-8.
  return LmbcsToUtf8(GetEnvironmentValue(name).value_or(""));
}

std::string NamePart(const std::string& kw, const std::string& name) {
  // Every name is first parsed as a mail address. ADDRESS821, PHRASE and LP apply to any name, and
  // the first and last give "" for a name that is not an internet address.
  MailAddress addr = ParseMailAddress(name);
  if (kw == "ADDRESS821") return addr.internet ? addr.address : std::string();
  if (kw == "PHRASE") return addr.phrase;
  if (kw == "LP") return addr.internet ? addr.user : std::string();
  if (addr.internet) {
    // For an internet address, CN is the phrase, or the user part when there is no phrase. Only
    // CN, ABBREVIATE and CANONICALIZE give a value for such an address.
    if (kw == "CN") return addr.phrase.empty() ? addr.user : addr.phrase;
    if (kw == "ABBREVIATE" || kw == "CANONICALIZE")
      return DNCanonicalize(name);  // trimmed, unchanged
    return {};
  }
  if (kw == "ABBREVIATE") return DNAbbreviate(name);
  if (kw == "CANONICALIZE") return DNCanonicalize(name);
  if (kw == "HIERARCHYONLY") return DNHierarchyOnly(name);
  if (kw == "TOKEYWORD") return DNToKeyword(name);
  NameParts p;
  // When the distinguished name cannot be parsed, CN returns the input unchanged and every other
  // part gives "".
  if (!DNParse(name, &p)) return kw == "CN" ? name : std::string();
  if (kw == "CN") return p.cn;
  if (kw == "O") return p.o;
  if (kw == "C") return p.c;
  if (kw.size() == 3 && kw.compare(0, 2, "OU") == 0) {
    // The digit after OU picks a zero-based level, so OU2 reads p.ou[1]. A level that does not
    // exist gives "", and a character below '1' wraps to a huge index and also gives "".
    size_t k = static_cast<size_t>(kw[2] - '1');
    return k < p.ou.size() ? p.ou[k] : std::string();
  }
  if (kw == "G") return p.g;
  if (kw == "I") return p.i;
  if (kw == "S") return p.s;
  if (kw == "Q") return p.q;
  if (kw == "A") return p.a;
  if (kw == "P") return p.p;
  return {};
}

FormulaValue Name(Evaluator& ev, std::vector<FormulaValue>& a) {
  // a[0] must be one [keyword]. kw is copied before the lambda applies NamePart to each element of
  // a[1].
  if (!a[0].keyword || a[0].text.size() != 1)
    return FormulaValue::Error("@Name requires one [keyword]");
  if (!a[1].is_text()) return TypeError();
  const std::string kw = a[0].text[0];
  return MapText(ev, a[1], [&](const std::string& n) { return NamePart(kw, n); });
}

FormulaValue UserName(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a.empty()) {
    double which;
    if (!FirstNumber(a[0], &which)) return TypeError();
    // Only the first number is checked. 0, or no argument at all, gives ev.UserName(), and any
    // other number gives "".
    if (which != 0) return FormulaValue::Text("");  // no alternate names here
  }
  return FormulaValue::Text(ev.UserName());
}

FormulaValue NoDirectory(std::string_view fn) {
  return FormulaValue::Error(std::string(fn) + " is not available: no directory is registered");
}

FormulaValue UserNamesList(Evaluator& ev, std::vector<FormulaValue>&) {
  auto dir = GetFormulaDirectoryProvider();
  if (dir == nullptr) return NoDirectory("@UserNamesList");
  std::vector<std::string> names;
  // The directory provider expands the current user's name into the list of names.
  STATUS st = dir->UserNamesList(ev.UserName(), &names);
  if (st != NOERROR) return FormulaValue::Error("@UserNamesList: " + std::string(StatusText(st)));
  return FormulaValue::TextList(std::move(names));
}

FormulaValue Domain(Evaluator&, std::vector<FormulaValue>&) {
  return FormulaValue::Text(Setting("Domain"));
}

// The mail server and mail file of the current user, from notes.ini.
FormulaValue MailDbName(Evaluator&, std::vector<FormulaValue>&) {
  // The result is always a two-element list: the server in canonical form, then the mail file.
  // Either can be "" when its setting is absent.
  return FormulaValue::TextList({DNCanonicalize(Setting("MailServer")), Setting("MailFile")});
}

FormulaValue NameLookup(Evaluator& ev, std::vector<FormulaValue>& a) {
  // Only the first elements of a[1] and a[2] are passed on, and a[0] is not checked here. Of the
  // keywords in the table, only EXHAUSTIVE is read.
  if (!a[1].is_text() || !a[2].is_text()) return TypeError();
  auto dir = GetFormulaDirectoryProvider();
  if (dir == nullptr) return NoDirectory("@NameLookup");
  if (!ev.Charge(100)) return FormulaValue();
  FormulaValue out;
  STATUS st = dir->NameLookup(a[1].text[0], a[2].text[0], HasKeyword(a, "EXHAUSTIVE"), &out);
  // A name that is not found gives "" rather than an error. On success, the unavailable and
  // keyword flags are cleared.
  if (st == ERR_NAME_NOT_FOUND) return FormulaValue::Text("");
  if (st != NOERROR) return FormulaValue::Error("@NameLookup: " + std::string(StatusText(st)));
  out.unavailable = out.keyword = false;
  return out;
}

constexpr std::string_view kNameKeywords[] = {
    "CN",        "O",          "C",  "OU1",    "OU2", "OU3",        "OU4",          "G",
    "I",         "S",          "Q",  "A",      "P",   "ABBREVIATE", "CANONICALIZE", "HIERARCHYONLY",
    "TOKEYWORD", "ADDRESS821", "LP", "PHRASE",
};
constexpr std::string_view kLookupKeywords[] = {"NOUPDATE", "NOCACHE", "EXHAUSTIVE"};

constexpr FunctionDef kDefs[] = {
    {"NAME", 2, 2, 0, Name, nullptr, kNameKeywords},
    {"USERNAME", 0, 1, 0, UserName},
    {"USERNAMESLIST", 0, 0, 0, UserNamesList, nullptr, {}, FORMULA_USES_DIRECTORY},
    {"DOMAIN", 0, 0, 0, Domain},
    {"MAILDBNAME", 0, 0, 0, MailDbName},
    {"NAMELOOKUP", 3, 3, 0, NameLookup, nullptr, kLookupKeywords, FORMULA_USES_DIRECTORY},
};

}  // namespace

std::span<const FunctionDef> NameFunctions() {
  return kDefs;
}

}  // namespace platform::formula
