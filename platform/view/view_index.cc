#include "platform/view/view_index.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/text/translate.h"
#include "platform/view/view_keys.h"

namespace platform::view {
namespace {

using storage::Conn;
using storage::StatusFromSqlite;
using storage::StmtScope;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS design_names(
  name TEXT NOT NULL COLLATE NOCASE, class INTEGER NOT NULL, note INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS design_names_name ON design_names(class, name);
CREATE INDEX IF NOT EXISTS design_names_note ON design_names(note);
CREATE TABLE IF NOT EXISTS view_entries(
  view INTEGER NOT NULL, sortkey BLOB NOT NULL, seq INTEGER NOT NULL, note INTEGER NOT NULL,
  matchkey TEXT NOT NULL, columns BLOB NOT NULL,
  PRIMARY KEY(view, sortkey, seq, note)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS view_entries_match ON view_entries(view, matchkey, sortkey, seq);
CREATE INDEX IF NOT EXISTS view_entries_note ON view_entries(note, view);
CREATE TABLE IF NOT EXISTS view_seq(view INTEGER PRIMARY KEY, next INTEGER NOT NULL);
)sql";
// The table kSchema creates last. It stands for the whole schema (see EnsureSchema): whoever adds
// an object to kSchema adds a new table after it and names that one here, or files that already
// have this one never get the new object.
constexpr const char* kLastSchemaTable = "view_seq";

struct Cache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const ViewSet>> sets;
};
Cache& TheCache() {
  static Cache* c = new Cache();
  return *c;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

STATUS DesignGen(Conn* conn, int64_t* gen) {
  STATUS st;
  sqlite3_stmt* s = conn->Prepare("SELECT value FROM meta WHERE key='design_gen'", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  int rc = sqlite3_step(s);
  *gen = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? NOERROR : StatusFromSqlite(rc);
}

STATUS BumpDesignGen(Conn* conn) {
  return conn->Exec(
      "INSERT INTO meta(key, value) VALUES('design_gen', 1) "
      "ON CONFLICT(key) DO UPDATE SET value = CAST(value AS INTEGER) + 1");
}

std::shared_ptr<UniqueFormula> Compile(const std::string& lmbcs) {
  if (lmbcs.empty()) return nullptr;
  auto f = std::make_shared<UniqueFormula>();
  // A view whose formula does not compile selects nothing rather than failing every update. Nor
  // may a view formula change documents: it is evaluated against the note being stored.
  if (NSFFormulaCompile(lmbcs, f->out(), nullptr) != NOERROR) return nullptr;
  if ((NSFFormulaGetFlags(f->get()) & FORMULA_MODIFIES_NOTE) != 0) return nullptr;
  return f;
}

// False when the note cannot satisfy a selection gated on `form`: its Form item holds no entry
// equal to it. Equality is exact, as the formula's `=` on text; an entry with bytes outside
// printable ASCII sends the note to the full evaluation rather than guess at its conversion.
bool MayPassFormGate(const std::string& form, NOTEHANDLE note) {
  if (form.empty()) return true;
  for (const std::string& e : NSFItemGetTextList(note, "Form")) {
    if (e == form) return true;
    for (unsigned char c : e) {
      if (c < 0x20 || c >= 0x80) return true;
    }
  }
  return false;
}

ViewDef BuildDef(NOTEID id, const storage::ItemList& items) {
  NoteObject tmp;
  tmp.items = items;
  ViewDef def;
  def.id = id;
  std::string title = NSFItemGetTextString(&tmp, "$TITLE").value_or("");
  size_t start = 0;
  while (start <= title.size()) {
    size_t bar = title.find('|', start);
    std::string part =
        title.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (!part.empty()) def.names.push_back(part);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string formula = NSFItemGetTextString(&tmp, "$Formula").value_or("");
  def.selection = Compile(formula);
  if (def.selection) {
    def.form_gate = FormGateOf(formula);
    DWORD flags = NSFFormulaGetFlags(def.selection->get());
    def.descendants = (flags & FORMULA_ALL_DESCENDANTS) != 0;
    def.children = (flags & FORMULA_ALL_CHILDREN) != 0;
  }
  for (const std::string& f : NSFItemGetTextList(&tmp, "$ColumnFormulas"))
    def.columns.push_back(Compile(f));
  std::vector<std::string> sort = NSFItemGetTextList(&tmp, "$ColumnSort");
  def.descending = !sort.empty() && SameText(sort[0], "descending");
  tmp.magic = 0;
  return def;
}

}  // namespace

std::string FormGateOf(std::string_view f) {
  size_t i = 0;
  auto spaces = [&] {
    size_t from = i;
    while (i < f.size() && (f[i] == ' ' || f[i] == '\t' || f[i] == '\r' || f[i] == '\n')) ++i;
    return i > from;
  };
  auto word = [&](std::string_view w) {
    if (f.size() - i < w.size() || !SameText(f.substr(i, w.size()), w)) return false;
    i += w.size();
    return true;
  };
  spaces();
  if (!word("SELECT") || !spaces() || !word("Form")) return "";
  spaces();
  if (i >= f.size() || f[i] != '=') return "";
  ++i;
  spaces();
  if (i >= f.size() || f[i] != '"') return "";
  size_t start = ++i;
  while (i < f.size() && f[i] != '"') {
    unsigned char c = static_cast<unsigned char>(f[i]);
    if (c == '\\' || c < 0x20 || c >= 0x7F) return "";
    ++i;
  }
  if (i >= f.size() || i == start) return "";
  std::string name(f.substr(start, i - start));
  ++i;
  spaces();
  if (i == f.size()) return name;
  if (f[i] == '|') {
    // `| @AllDescendants` (or `@AllChildren`) is 0 in a document's own test; the responses it
    // asks for come in through their parent, not through this formula.
    ++i;
    spaces();
    if (!word("@AllDescendants") && !word("@AllChildren")) return "";
    word("()");
    spaces();
    return i == f.size() ? name : "";
  }
  if (f[i] != '&') return "";
  std::string_view rest = f.substr(i + 1);
  if (rest.find_first_of("|;") != std::string_view::npos) return "";
  return name;
}

namespace {

// ---- entry upkeep ----

struct Evaluated {
  bool selected = false;
  std::vector<FormulaResult> columns;
};

bool Evaluate(const std::shared_ptr<UniqueFormula>& f, NOTEHANDLE note, FormulaResult* result,
              bool* matches) {
  if (!f) return false;
  UniqueCompute c;
  if (NSFComputeStart(f->get(), c.out()) != NOERROR) return false;
  FormulaResult r;
  bool m = false;
  STATUS st = NSFComputeEvaluate(c.get(), note, result != nullptr ? result : &r,
                                 matches != nullptr ? matches : &m, nullptr);
  return st == NOERROR;
}

STATUS ParentInView(Conn* conn, NOTEID view, NOTEID parent, bool* in) {
  STATUS st;
  sqlite3_stmt* s =
      conn->Prepare("SELECT 1 FROM view_entries WHERE note=? AND view=? LIMIT 1", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, parent);
  sqlite3_bind_int64(s, 2, view);
  int rc = sqlite3_step(s);
  *in = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? NOERROR : StatusFromSqlite(rc);
}

// The next place among equal keys in a view. Two cached statements rather than one upsert with
// RETURNING, which makes SQLite build and drop a temporary table on every call.
STATUS NextSeq(Conn* conn, NOTEID view, int64_t* seq) {
  STATUS st;
  sqlite3_stmt* u =
      conn->Prepare("INSERT INTO view_seq(view, next) VALUES(?, 1) ON CONFLICT(view) DO UPDATE "
                    "SET next = next + 1",
                    &st);
  if (u == nullptr) return st;
  {
    StmtScope scope(u);
    sqlite3_bind_int64(u, 1, view);
    int rc = sqlite3_step(u);
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  sqlite3_stmt* s = conn->Prepare("SELECT next FROM view_seq WHERE view=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, view);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? STATUS{ERR_VIEW_CORRUPT} : StatusFromSqlite(rc);
  *seq = sqlite3_column_int64(s, 0);
  return NOERROR;
}

// Keys and column values of the entries a note makes in a view.
void MakeEntries(const ViewDef& def, NOTEHANDLE note, std::vector<EntryKey>* keys,
                 std::vector<std::vector<std::vector<BYTE>>>* columns) {
  std::vector<std::vector<BYTE>> values(def.columns.size());
  FormulaResult key_result;
  for (size_t c = 0; c < def.columns.size(); ++c) {
    FormulaResult r;
    if (!Evaluate(def.columns[c], note, &r, nullptr) || r.type == TYPE_ERROR) continue;
    if (c == 0) key_result = r;
    // A value that cannot be stored (too long a list) shows as no value.
    if (FormulaResultToItemValue(r, &values[c]) != NOERROR) values[c].clear();
  }
  const FormulaValue& v = key_result.value;
  auto add = [&](EntryKey k, std::vector<BYTE> key_value) {
    keys->push_back(std::move(k));
    std::vector<std::vector<BYTE>> cols = values;
    if (!cols.empty()) cols[0] = std::move(key_value);
    columns->push_back(std::move(cols));
  };
  if (def.columns.empty() || key_result.type == TYPE_INVALID_OR_UNKNOWN) {
    add(TextKey("", def.descending), {});
    return;
  }
  std::vector<BYTE> one;
  if (v.is_number()) {
    for (double n : v.number) {
      if (EncodeFormulaValue(FormulaValue::Number(n), true, &one) != NOERROR) one.clear();
      add(NumberKey(n, def.descending), one);
    }
  } else if (v.is_time()) {
    for (const TIMEDATE& t : v.time) {
      if (EncodeFormulaValue(FormulaValue::Time(t), true, &one) != NOERROR) one.clear();
      add(TimeKey(t, def.descending), one);
    }
  } else {
    for (const std::string& t : v.text) {
      if (EncodeFormulaValue(FormulaValue::Text(t), true, &one) != NOERROR) one.clear();
      add(TextKey(t, def.descending), one);
    }
  }
}

// A note's entries in one view: sort key -> place among equal keys.
using NoteEntries = std::map<std::string, int64_t>;

std::string SortKeyOf(sqlite3_stmt* s, int col) {
  return std::string(static_cast<const char*>(sqlite3_column_blob(s, col)),
                     static_cast<size_t>(sqlite3_column_bytes(s, col)));
}

// The entries a note has in every view, in one query: a write of a document visits every view
// of its database, and one lookup per view was most of the index upkeep of a bulk import.
STATUS LoadEntriesByView(Conn* conn, NOTEID note, std::map<NOTEID, NoteEntries>* out) {
  STATUS st;
  sqlite3_stmt* s = conn->Prepare("SELECT view, sortkey, seq FROM view_entries WHERE note=?", &st);
  if (s == nullptr) return st;
  StmtScope scope(s);
  sqlite3_bind_int64(s, 1, note);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    (*out)[static_cast<NOTEID>(sqlite3_column_int64(s, 0))].emplace(SortKeyOf(s, 1),
                                                                   sqlite3_column_int64(s, 2));
  }
  return rc == SQLITE_DONE ? NOERROR : StatusFromSqlite(rc);
}

// Brings the entries of `note` in one view up to date. *was_in / *now_in tell whether the note
// had / has entries (the caller then revisits its responses). `known`, when given, holds the
// note's entries in this view as they stand (read by LoadEntriesByView); otherwise they are read.
STATUS UpdateNoteInView(Conn* conn, const ViewDef& def, NoteObject* note, bool deleted,
                        bool* was_in, bool* now_in, const NoteEntries* known = nullptr) {
  STATUS st;
  NoteEntries read;
  if (known == nullptr) {
    sqlite3_stmt* s =
        conn->Prepare("SELECT sortkey, seq FROM view_entries WHERE note=? AND view=?", &st);
    if (s == nullptr) return st;
    StmtScope scope(s);
    sqlite3_bind_int64(s, 1, note->id);
    sqlite3_bind_int64(s, 2, def.id);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      read.emplace(SortKeyOf(s, 0), sqlite3_column_int64(s, 1));
    }
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  const NoteEntries& old_seq = known != nullptr ? *known : read;
  *was_in = !old_seq.empty();
  *now_in = false;
  if (!old_seq.empty()) {
    sqlite3_stmt* d = conn->Prepare("DELETE FROM view_entries WHERE note=? AND view=?", &st);
    if (d == nullptr) return st;
    StmtScope scope(d);
    sqlite3_bind_int64(d, 1, note->id);
    sqlite3_bind_int64(d, 2, def.id);
    int rc = sqlite3_step(d);
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  if (deleted || (note->note_class & NOTE_CLASS_DOCUMENT) == 0) return NOERROR;

  bool selected = false;
  // Most views select one form: a document of another form is left out without running the
  // formula, which is most of the cost of storing a document in a database with many views.
  if (MayPassFormGate(def.form_gate, note)) Evaluate(def.selection, note, nullptr, &selected);
  if (!selected && note->parent != 0 && (def.descendants || def.children)) {
    bool parent_in = false;
    if ((st = ParentInView(conn, def.id, note->parent, &parent_in)) != NOERROR) return st;
    if (parent_in && def.children) {
      // Direct responses only: the parent must be in the view by its own selection.
      NoteObject parent;
      if (storage::LoadNote(conn, note->parent, 0, &parent) == NOERROR) {
        parent.magic = NoteObject::kMagic;
        parent.db = note->db;
        Evaluate(def.selection, &parent, nullptr, &parent_in);
        parent.magic = 0;
      }
    }
    selected = parent_in;
  }
  if (!selected) return NOERROR;
  *now_in = true;

  std::vector<EntryKey> keys;
  std::vector<std::vector<std::vector<BYTE>>> columns;
  MakeEntries(def, note, &keys, &columns);
  for (size_t i = 0; i < keys.size(); ++i) {
    int64_t seq = 0;
    auto it = old_seq.find(keys[i].sortkey);
    if (it != old_seq.end()) {
      seq = it->second;  // same key as before: keeps its place among equal keys
    } else if ((st = NextSeq(conn, def.id, &seq)) != NOERROR) {
      return st;
    }
    sqlite3_stmt* s = conn->Prepare(
        "INSERT OR IGNORE INTO view_entries(view, sortkey, seq, note, matchkey, columns) "
        "VALUES(?,?,?,?,?,?)",
        &st);
    if (s == nullptr) return st;
    StmtScope scope(s);
    std::vector<BYTE> blob = EncodeColumns(columns[i]);
    sqlite3_bind_int64(s, 1, def.id);
    storage::BindBlob(s, 2, keys[i].sortkey.data(), keys[i].sortkey.size());
    sqlite3_bind_int64(s, 3, seq);
    sqlite3_bind_int64(s, 4, note->id);
    storage::BindText(s, 5, keys[i].matchkey);
    storage::BindBlob(s, 6, blob.data(), blob.size());
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  return NOERROR;
}

// Updates a note in a view, then, for views that take in responses, its responses whenever the
// note came into or left the view.
STATUS UpdateWithResponses(Conn* conn, const ViewDef& def, NoteObject* note, bool deleted,
                           int depth, const NoteEntries* known = nullptr) {
  bool was_in = false, now_in = false;
  STATUS st = UpdateNoteInView(conn, def, note, deleted, &was_in, &now_in, known);
  if (st != NOERROR || !(def.descendants || def.children) || was_in == now_in || depth > 64)
    return st;
  std::vector<NOTEID> kids;
  if ((st = storage::ListResponseIds(conn, note->id, &kids)) != NOERROR) return st;
  for (NOTEID kid : kids) {
    NoteObject child;
    if (storage::LoadNote(conn, kid, 0, &child) != NOERROR) continue;
    child.magic = NoteObject::kMagic;
    child.db = note->db;
    st = UpdateWithResponses(conn, def, &child, false, depth + 1);
    child.magic = 0;
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

STATUS UpdateDesignNames(Conn* conn, const NoteObject& note, bool deleted) {
  STATUS st;
  sqlite3_stmt* d = conn->Prepare("DELETE FROM design_names WHERE note=?", &st);
  if (d == nullptr) return st;
  {
    StmtScope scope(d);
    sqlite3_bind_int64(d, 1, note.id);
    int rc = sqlite3_step(d);
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  if (deleted) return NOERROR;
  ViewDef names = BuildDef(note.id, note.items);
  for (const std::string& name : names.names) {
    sqlite3_stmt* s =
        conn->Prepare("INSERT INTO design_names(name, class, note) VALUES(?,?,?)", &st);
    if (s == nullptr) return st;
    StmtScope scope(s);
    storage::BindText(s, 1, name);
    sqlite3_bind_int(s, 2, note.note_class);
    sqlite3_bind_int64(s, 3, note.id);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  return NOERROR;
}

class IndexObserver : public storage::NoteObserver {
 public:
  // Compiling the seven statements cost a third of reading the schema, on every connection a
  // process opens. A file that has the last table has all of them: they are created in order,
  // each committed before the next.
  STATUS EnsureSchema(Conn* conn) override {
    return conn->HasTable(kLastSchemaTable) ? NOERROR : conn->Exec(kSchema);
  }

  STATUS OnWrite(Conn* conn, const NoteObject& note, bool deleted) override {
    const std::string& file = note.db->file;
    STATUS st;
    if ((note.note_class & (NOTE_CLASS_DOCUMENT | NOTE_CLASS_PROFILE)) == 0) {
      if ((st = UpdateDesignNames(conn, note, deleted)) != NOERROR) return st;
    }
    if (note.note_class == NOTE_CLASS_VIEW) {
      if ((st = BumpDesignGen(conn)) != NOERROR) return st;
      if (deleted) {
        sqlite3_stmt* d = conn->Prepare("DELETE FROM view_entries WHERE view=?", &st);
        if (d == nullptr) return st;
        StmtScope scope(d);
        sqlite3_bind_int64(d, 1, note.id);
        int rc = sqlite3_step(d);
        return rc == SQLITE_DONE ? NOERROR : StatusFromSqlite(rc);
      }
      return RebuildView(conn, note.db, note.id);
    }
    if ((note.note_class & NOTE_CLASS_DOCUMENT) == 0) return NOERROR;
    std::shared_ptr<const ViewSet> set;
    if ((st = LoadViews(conn, file, &set)) != NOERROR) return st;
    NoteObject& n = const_cast<NoteObject&>(note);  // view formulas only read (see Compile)
    std::map<NOTEID, NoteEntries> entries;
    if ((st = LoadEntriesByView(conn, note.id, &entries)) != NOERROR) return st;
    const NoteEntries none;
    for (const ViewDef& def : set->views) {
      auto it = entries.find(def.id);
      const NoteEntries* known = it != entries.end() ? &it->second : &none;
      if ((st = UpdateWithResponses(conn, def, &n, deleted, 0, known)) != NOERROR) return st;
    }
    return NOERROR;
  }
};

[[maybe_unused]] const bool kRegistered = [] {
  static IndexObserver observer;
  storage::RegisterNoteObserver(&observer);
  return true;
}();

}  // namespace

const ViewDef* ViewSet::Find(NOTEID id) const {
  for (const ViewDef& v : views) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

STATUS LoadViews(Conn* conn, const std::string& file, std::shared_ptr<const ViewSet>* out) {
  int64_t gen = 0;
  STATUS st = DesignGen(conn, &gen);
  if (st != NOERROR) return st;
  {
    std::lock_guard lock(TheCache().mu);
    auto it = TheCache().sets.find(file);
    if (it != TheCache().sets.end() && it->second->design_gen == gen) {
      *out = it->second;
      return NOERROR;
    }
  }
  auto set = std::make_shared<ViewSet>();
  set->design_gen = gen;
  sqlite3_stmt* s = conn->Prepare("SELECT id, items FROM notes WHERE class=? ORDER BY id", &st);
  if (s == nullptr) return st;
  {
    StmtScope scope(s);
    sqlite3_bind_int(s, 1, NOTE_CLASS_VIEW);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      storage::ItemList items;
      if (storage::DecodeItems(storage::ColumnBlob(s, 1), false, &items) != NOERROR) {
        continue;  // a damaged view design selects nothing
      }
      set->views.push_back(BuildDef(static_cast<NOTEID>(sqlite3_column_int64(s, 0)), items));
    }
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  std::lock_guard lock(TheCache().mu);
  TheCache().sets[file] = set;
  *out = set;
  return NOERROR;
}

std::vector<BYTE> EncodeColumns(const std::vector<std::vector<BYTE>>& columns) {
  std::vector<BYTE> out;
  OdsWriter w(&out);
  w.U16(static_cast<WORD>(columns.size()));
  for (const auto& c : columns) {
    w.U32(static_cast<DWORD>(c.size()));
    w.Bytes(c);
  }
  return out;
}

STATUS DecodeColumns(std::span<const BYTE> in, std::vector<std::vector<BYTE>>* out) {
  out->clear();
  OdsReader r(in);
  const WORD count = r.U16();
  for (WORD i = 0; i < count && r.ok(); ++i) {
    std::span<const BYTE> value = r.Bytes(r.U32());
    if (r.ok()) out->emplace_back(value.begin(), value.end());
  }
  return r.ok() ? NOERROR : STATUS{ERR_VIEW_CORRUPT};
}

STATUS RebuildView(Conn* conn, DbObject* db, NOTEID view_id) {
  const std::string& file = db->file;
  STATUS st;
  {
    sqlite3_stmt* d = conn->Prepare("DELETE FROM view_entries WHERE view=?", &st);
    if (d == nullptr) return st;
    StmtScope scope(d);
    sqlite3_bind_int64(d, 1, view_id);
    int rc = sqlite3_step(d);
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  std::shared_ptr<const ViewSet> set;
  if ((st = LoadViews(conn, file, &set)) != NOERROR) return st;
  const ViewDef* def = set->Find(view_id);
  if (def == nullptr) return NOERROR;
  std::vector<NOTEID> ids;
  if ((st = storage::ListNoteIds(conn, NOTE_CLASS_DOCUMENT, &ids)) != NOERROR) return st;
  // Main documents first, so that responses find their parents already in the view.
  for (int pass = 0; pass < 2; ++pass) {
    for (NOTEID id : ids) {
      NoteObject n;
      if (storage::LoadNote(conn, id, 0, &n) != NOERROR) continue;
      if ((pass == 0) != (n.parent == 0)) continue;
      n.magic = NoteObject::kMagic;
      n.db = db;
      bool was_in = false, now_in = false;
      st = pass == 0 ? UpdateWithResponses(conn, *def, &n, false, 0)
                     : UpdateNoteInView(conn, *def, &n, false, &was_in, &now_in);
      n.magic = 0;
      if (st != NOERROR) return st;
    }
  }
  return NOERROR;
}

}  // namespace platform::view
