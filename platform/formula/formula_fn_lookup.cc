// @DbLookup and @DbColumn, answered by the registered FormulaViewProvider.
#include <cmath>

#include "platform/formula/formula_functions.h"
#include "platform/formula/formula_text.h"
#include "platform/storage/nsf.h"

namespace platform::formula {
namespace {

// Reads "class" : "cache" and "server" : "database" into the request. Returns an error value
// (or a text value on success).
FormulaValue Target(const std::vector<FormulaValue>& a, std::string_view fn,
                    FormulaViewRequest* req) {
  // a[0] holds the class and an optional cache word, a[1] the server and database, and a[2] the
  // view. Only the first element of a[0] and a[2] is used for the class and the view.
  if (!a[0].is_text() || !a[1].is_text() || !a[2].is_text()) return TypeError();
  std::string cls = ToUpper(a[0].text[0]);
  // Any casing of an empty class or NOTES is accepted.
  if (!cls.empty() && cls != "NOTES") {
    return FormulaValue::Error(std::string(fn) + ": only Notes databases can be read");
  }
  // no_cache is set from the second class element, and only that element, being NOCACHE.
  if (a[0].text.size() > 1) req->no_cache = ToUpper(a[0].text[1]) == "NOCACHE";
  const auto& where = a[1].text;
  // One element names just the database and leaves server unset. With two or more, the first two
  // are the server and the database.
  if (where.size() == 1) {
    req->database = where[0];
  } else {
    req->server = where[0];
    req->database = where[1];
  }
  req->view = a[2].text[0];
  // Callers only test is_error, so success is an empty text value.
  return FormulaValue::Text("");
}

FormulaValue NoViews(std::string_view fn) {
  return FormulaValue::Error(std::string(fn) + " is not available: no view service is registered");
}

FormulaValue Answer(STATUS st, FormulaValue out, std::string_view fn, bool fail_silent) {
  // A missing key becomes "" under [FAILSILENT] and an error otherwise. Other failures carry the
  // status text. On success, the unavailable and keyword flags are cleared.
  if (st == ERR_VIEW_KEY_NOT_FOUND) {
    return fail_silent ? FormulaValue::Text("") : FormulaValue::Error("Entry not found in index");
  }
  if (st != NOERROR)
    return FormulaValue::Error(std::string(fn) + ": " + std::string(StatusText(st)));
  out.unavailable = out.keyword = false;
  return out;
}

FormulaValue DbLookup(Evaluator& ev, std::vector<FormulaValue>& a) {
  FormulaViewRequest req;
  FormulaValue t = Target(a, "@DbLookup", &req);
  if (t.is_error()) return t;
  if (!a[3].is_text() && !a[3].is_number()) return TypeError();
  req.key = a[3];
  req.key.unavailable = false;
  // A column number must be finite and between 1 and 1000, and lround takes it to the nearest
  // integer, so 2.5 becomes 3. A field name must be plain text, and a [keyword] in this slot is
  // rejected.
  if (a[4].is_number()) {
    double col = a[4].number[0];
    if (!std::isfinite(col) || col < 1 || col > 1000)
      return FormulaValue::Error("@DbLookup: invalid column number");
    req.column = static_cast<int>(std::lround(col));
  } else if (a[4].is_text() && !a[4].keyword) {
    req.field = a[4].text[0];
  } else {
    return TypeError();
  }
  req.partial_match = HasKeyword(a, "PARTIALMATCH");
  req.return_document_unique_id = HasKeyword(a, "RETURNDOCUMENTUNIQUEID");
  // current_db is filled only when a note is being evaluated.
  if (ev.note() != NULLHANDLE) req.current_db = NSFNoteGetDb(ev.note());
  auto views = GetFormulaViewProvider();
  if (views == nullptr) return NoViews("@DbLookup");
  // The provider check comes before the fixed charge of 100, so a missing view service costs
  // nothing.
  if (!ev.Charge(100)) return FormulaValue();
  FormulaValue out;
  STATUS st = views->DbLookup(req, &out);
  return Answer(st, std::move(out), "@DbLookup", HasKeyword(a, "FAILSILENT"));
}

FormulaValue DbColumn(Evaluator& ev, std::vector<FormulaValue>& a) {
  FormulaViewRequest req;
  FormulaValue t = Target(a, "@DbColumn", &req);
  if (t.is_error()) return t;
  double col;
  // Only the first number of a[3] is used, with the same 1 to 1000 range and rounding as
  // @DbLookup.
  if (!FirstNumber(a[3], &col) || col < 1 || col > 1000)
    return FormulaValue::Error("@DbColumn: invalid column number");
  req.column = static_cast<int>(std::lround(col));
  if (ev.note() != NULLHANDLE) req.current_db = NSFNoteGetDb(ev.note());
  auto views = GetFormulaViewProvider();
  if (views == nullptr) return NoViews("@DbColumn");
  if (!ev.Charge(100)) return FormulaValue();
  FormulaValue out;
  STATUS st = views->DbColumn(req, &out);
  // @DbColumn never uses fail-silent, so a missing key is always an error.
  return Answer(st, std::move(out), "@DbColumn", false);
}

constexpr std::string_view kLookupKeywords[] = {"FAILSILENT", "PARTIALMATCH",
                                                "RETURNDOCUMENTUNIQUEID"};

constexpr FunctionDef kDefs[] = {
    {"DBLOOKUP", 5, 8, 0, DbLookup, nullptr, kLookupKeywords, FORMULA_USES_VIEWS},
    {"DBCOLUMN", 4, 4, 0, DbColumn, nullptr, {}, FORMULA_USES_VIEWS},
};

}  // namespace

std::span<const FunctionDef> LookupFunctions() {
  return kDefs;
}

}  // namespace platform::formula
