// @DbLookup and @DbColumn: the formula language reads views through the same collections as
// everything else.
#include <cstdio>
#include <memory>

#include "platform/addin/server.h"
#include "platform/formula/formula_lookup.h"
#include "platform/formula/formula_value.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"
#include "platform/view/nif.h"

namespace platform {
namespace {

// Opens the database a request names: the current one, or a path under the data directory on
// this server (lookups into other servers' databases are not possible from here).
STATUS OpenDatabase(const FormulaViewRequest& r, UniqueDb* owned, DBHANDLE* db) {
  // A named server must equal this server's own name once converted to UTF-8; if the name query
  // fails, the result is also ERR_DB_NOT_FOUND.
  if (!r.server.empty()) {
    std::string own;
    if (AddInGetServerName(&own) != NOERROR || LmbcsToUtf8(own) != r.server)
      return ERR_DB_NOT_FOUND;
  }
  // An empty database name means the caller's current database, which is left out of `owned`.
  if (r.database.empty()) {
    if (r.current_db == NULLHANDLE) return ERR_DB_NOT_FOUND;
    *db = r.current_db;
    return NOERROR;
  }
  // `owned` keeps the opened handle for as long as the caller reads the view; *db is set even when
  // the open fails.
  STATUS st = NSFDbOpen(Utf8ToLmbcs(r.database), owned->out());
  *db = owned->get();
  return st;
}

// Appends `v` to `out`, which starts out as "nothing yet" (empty text list). Mixed types fall
// back to text.
void Append(FormulaValue v, bool* first, FormulaValue* out) {
  // Error values are skipped rather than joined into the result.
  if (v.is_error()) return;
  if (*first) {
    *out = std::move(v);
    *first = false;
    return;
  }
  // With the same element type, all three lists are appended side by side.
  if (v.type == out->type) {
    out->text.insert(out->text.end(), v.text.begin(), v.text.end());
    out->number.insert(out->number.end(), v.number.begin(), v.number.end());
    out->time.insert(out->time.end(), v.time.begin(), v.time.end());
    return;
  }
  // Different element types in one result: the text forms are kept.
  auto as_text = [](const FormulaValue& x) {
    std::vector<std::string> t;
    // A text value keeps its list as it is; numbers get 15 significant digits and times get their
    // text form, so 2.5 becomes "2.5".
    if (x.is_text()) return x.text;
    char buf[64];
    for (double n : x.number) {
      std::snprintf(buf, sizeof buf, "%.15g", n);
      t.emplace_back(buf);
    }
    for (const TIMEDATE& td : x.time) t.emplace_back(TimeDateToText(td));
    return t;
  };
  // Both the result so far and the new value are converted, so the number 1 followed by the text
  // "a" yields the list "1":"a".
  std::vector<std::string> merged = as_text(*out);
  std::vector<std::string> more = as_text(v);
  merged.insert(merged.end(), more.begin(), more.end());
  *out = FormulaValue::TextList(std::move(merged));
}

// Opens the database and then the view a request names.
STATUS OpenTarget(const FormulaViewRequest& r, UniqueDb* owned, DBHANDLE* db,
                  UniqueCollection* view) {
  STATUS st = OpenDatabase(r, owned, db);
  if (st != NOERROR) return st;
  return NIFOpenView(*db, Utf8ToLmbcs(r.view), view);
}

// Thirty-two uppercase hex digits: the File high and low words, then the Note high and low words.
std::string UnidHex(const UNID& u) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", u.File[1], u.File[0], u.Note[1], u.Note[0]);
  return buf;
}

class ViewProvider : public FormulaViewProvider {
 public:
  // Finds the entries that match each key and gathers them in key order. It then returns, for each
  // entry, a column value, a field of its document, or the document's UNID.
  STATUS DbLookup(const FormulaViewRequest& r, FormulaValue* out) override {
    UniqueDb owned;
    DBHANDLE db = NULLHANDLE;
    UniqueCollection view;
    STATUS st = OpenTarget(r, &owned, &db, &view);
    if (st != NOERROR) return st;
    HCOLLECTION c = view.get();
    std::vector<ViewEntry> matches;
    // Reads the `n` entries from `pos` in as many batches as NIFReadEntries returns them. A key
    // with no entries counts as success, so the remaining keys are still looked up.
    auto find = [&](STATUS found, COLLECTIONPOSITION pos, DWORD n) {
      if (found != NOERROR) return found == ERR_VIEW_KEY_NOT_FOUND ? NOERROR : found;
      while (n > 0) {
        std::vector<ViewEntry> batch;
        WORD signal = 0;
        STATUS s =
            NIFReadEntries(c, &pos, n, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES, &batch, &signal);
        if (s != NOERROR) return s;
        // An empty batch ends the loop, so a short read cannot keep it spinning.
        if (batch.empty()) break;
        // The min keeps the unsigned count from wrapping below zero when a batch returns more than
        // was asked.
        n -= static_cast<DWORD>(std::min<size_t>(n, batch.size()));
        matches.insert(matches.end(), batch.begin(), batch.end());
      }
      return NOERROR;
    };
    // A numeric key list uses exact number lookup. Any other key uses its text list, matched
    // case-insensitively from the first equal entry, and by prefix when partial matching is
    // requested.
    if (r.key.is_number()) {
      for (double k : r.key.number) {
        COLLECTIONPOSITION pos;
        DWORD n = 0;
        STATUS found = NIFFindByNumber(c, k, &pos, &n);
        if ((st = find(found, pos, n)) != NOERROR) break;
      }
    } else {
      for (const std::string& k : r.key.text) {
        COLLECTIONPOSITION pos;
        DWORD n = 0;
        WORD flags =
            FIND_CASE_INSENSITIVE | FIND_FIRST_EQUAL | (r.partial_match ? FIND_PARTIAL : 0);
        STATUS found = NIFFindByName(c, Utf8ToLmbcs(k), flags, &pos, &n);
        if ((st = find(found, pos, n)) != NOERROR) break;
      }
    }
    if (st != NOERROR) return st;
    // Only an overall absence of entries is an error; matches whose values turn out empty still
    // succeed.
    if (matches.empty()) return ERR_VIEW_KEY_NOT_FOUND;
    bool first = true;
    for (const ViewEntry& e : matches) {
      // Field and UNID results need the note itself, and notes that fail to open are skipped. A
      // UNID request wins over a field name.
      if (r.return_document_unique_id || !r.field.empty()) {
        UniqueNote note;
        if (NSFNoteOpen(db, e.note_id, 0, note.out()) != NOERROR) continue;
        if (r.return_document_unique_id) {
          Append(FormulaValue::Text(UnidHex(NSFNoteGetUNID(note.get()))), &first, out);
          continue;
        }
        std::span<const BYTE> value;
        FormulaValue v;
        // A missing field, or a value that does not decode, adds nothing for that document.
        if (NSFItemInfo(note.get(), Utf8ToLmbcs(r.field), nullptr, nullptr, &value) == NOERROR &&
            DecodeFormulaValue(value, &v) == NOERROR) {
          Append(std::move(v), &first, out);
        }
      } else {
        AppendColumn(e, r.column, &first, out);
      }
    }
    // If `first` is still set, nothing was appended, for example because every match lacked the
    // field, so the result is an empty text.
    if (first) *out = FormulaValue::Text("");
    return NOERROR;
  }

  // Reads every entry of the view in order, in batches, and appends the requested column of each.
  STATUS DbColumn(const FormulaViewRequest& r, FormulaValue* out) override {
    UniqueDb owned;
    DBHANDLE db = NULLHANDLE;
    UniqueCollection view;
    STATUS st = OpenTarget(r, &owned, &db, &view);
    if (st != NOERROR) return st;
    HCOLLECTION c = view.get();
    COLLECTIONPOSITION pos;
    bool first = true;
    WORD signal = SIGNAL_MORE_TO_DO;
    // Loops while the last batch signalled more to come; an error or an empty batch stops it.
    while (st == NOERROR && (signal & SIGNAL_MORE_TO_DO)) {
      std::vector<ViewEntry> batch;
      st = NIFReadEntries(c, &pos, kNifMaxEntries, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES,
                          &batch, &signal);
      for (const ViewEntry& e : batch) AppendColumn(e, r.column, &first, out);
      if (batch.empty()) break;
    }
    if (st != NOERROR) return st;
    if (first) *out = FormulaValue::Text("");
    return NOERROR;
  }

 private:
  static void AppendColumn(const ViewEntry& e, int column, bool* first, FormulaValue* out) {
    // Column numbers are 1-based, and 0 or a negative number is treated as the first column, so
    // column 2 reads index 1.
    size_t index = column <= 0 ? 0 : static_cast<size_t>(column - 1);
    // An out-of-range or empty column value, such as a refused column, adds nothing.
    if (index >= e.columns.size() || e.columns[index].empty()) return;
    FormulaValue v;
    if (DecodeFormulaValue(e.columns[index], &v) == NOERROR) Append(std::move(v), first, out);
  }
};

// Registers the provider during static initialisation, so @DbLookup and @DbColumn can reach views
// without an explicit setup call.
[[maybe_unused]] const bool kRegistered = [] {
  SetFormulaViewProvider(std::make_shared<ViewProvider>());
  return true;
}();

}  // namespace
}  // namespace platform
