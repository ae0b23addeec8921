/*
 * Turns YAML design templates into DatabaseDesign values and writes them into a database as design
 * notes. ParseDesign loads the text, reports a syntax error as a single diagnostic and hands the
 * tree to DesignReader. DesignReader records every problem it meets instead of stopping at the
 * first, so success is judged by whether the diagnostics count grew. ApplyDesign indexes the
 * existing view, form and agent notes by lower-cased first title, then empties and rewrites the
 * matching note or creates a new one; running it again therefore replaces notes instead of
 * duplicating them. Profiles are written only when they are missing.
 */
#include "tools/admin/design.h"

#include <yaml-cpp/yaml.h>

#include <map>

#include "platform/base/status.h"
#include "platform/storage/nsf.h"
#include "tools/admin/item_value.h"
#include "tools/admin/text_util.h"

namespace zoza::admin {

using namespace platform;

namespace {

// Each helper that meets a bad value records a diagnostic at that node and returns an empty value,
// so that reading continues and one run reports all problems.
class DesignReader {
 public:
  DesignReader(std::string_view source, Diagnostics* diags) : source_(source), diags_(diags) {}

  // yaml-cpp marks count from 0, hence the +1 to give 1-based line and column. `element` names the
  // design element in the message, for example view "By name".
  void Error(const YAML::Node& at, std::string element, std::string message) {
    Diagnostic d;
    d.file = source_;
    d.line = at.Mark().line + 1;
    d.column = at.Mark().column + 1;
    d.document = std::move(element);
    d.message = std::move(message);
    diags_->Add(std::move(d));
  }

  // A missing key is reported only when `required` is set, and it is reported at the position of
  // the enclosing map. A non-scalar value, such as a list or a mapping, is always reported. Both
  // cases return an empty string.
  std::string Text(const YAML::Node& map, const char* key, const std::string& element,
                   bool required) {
    YAML::Node n = map[key];
    if (!n) {
      if (required) Error(map, element, std::string("'") + key + "' is missing");
      return {};
    }
    if (!n.IsScalar()) {
      Error(n, element, std::string("'") + key + "' must be text");
      return {};
    }
    return n.Scalar();
  }

  // A missing key gives an empty list with no diagnostic. Each entry that is not text is reported
  // and skipped, while the other entries are kept.
  std::vector<std::string> List(const YAML::Node& map, const char* key,
                                const std::string& element) {
    std::vector<std::string> out;
    YAML::Node n = map[key];
    if (!n) return out;
    if (!n.IsSequence()) {
      Error(n, element, std::string("'") + key + "' must be a list");
      return out;
    }
    for (const YAML::Node& e : n) {
      if (!e.IsScalar()) {
        Error(e, element, std::string("'") + key + "' entries must be text");
        continue;
      }
      out.push_back(e.Scalar());
    }
    return out;
  }

  // A root that is not a mapping stops the read. Unknown top-level keys are reported, but the
  // known ones are still read.
  void Read(const YAML::Node& root, DatabaseDesign* out) {
    if (!root.IsMap()) {
      Error(root, "", "a design is a mapping with 'database', 'views', ...");
      return;
    }
    static const char* const kKeys[] = {"database", "views", "forms", "agents", "profiles"};
    for (const auto& kv : root) {
      std::string key = kv.first.Scalar();
      if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
        Error(kv.first, "", "unknown key '" + key + "'");
    }
    if (YAML::Node db = root["database"]) {
      out->title = Text(db, "title", "database", true);
      out->template_name = Text(db, "template", "database", false);
    } else {
      Error(root, "", "'database' is missing");
    }
    for (const YAML::Node& v : Seq(root, "views")) {
      ViewDesign view;
      view.title = Text(v, "title", "view", true);
      // The label includes the title, so a view without one is reported as view "".
      std::string element = "view \"" + view.title + "\"";
      view.selection = Text(v, "selection", element, true);
      view.columns = List(v, "columns", element);
      view.sort = List(v, "sort", element);
      // The view is still added, but this diagnostic makes ParseDesign return ERR_ADMIN_CONTENT.
      if (view.columns.empty()) Error(v, element, "a view needs at least one column");
      out->views.push_back(std::move(view));
    }
    for (const YAML::Node& f : Seq(root, "forms")) {
      out->forms.push_back(FormDesign{Text(f, "title", "form", true)});
    }
    for (const YAML::Node& a : Seq(root, "agents")) {
      AgentDesign agent;
      agent.title = Text(a, "title", "agent", true);
      agent.selection = Text(a, "selection", "agent \"" + agent.title + "\"", false);
      agent.formula = Text(a, "formula", "agent \"" + agent.title + "\"", true);
      out->agents.push_back(std::move(agent));
    }
    for (const YAML::Node& p : Seq(root, "profiles")) {
      ProfileDesign profile;
      profile.name = Text(p, "name", "profile", true);
      // An item whose value is not a scalar is stored as empty text, and no diagnostic is recorded
      // for it.
      if (YAML::Node items = p["items"]) {
        for (const auto& kv : items) {
          profile.items.emplace_back(kv.first.Scalar(),
                                     kv.second.IsScalar() ? kv.second.Scalar() : "");
        }
      }
      out->profiles.push_back(std::move(profile));
    }
  }

 private:
  // Entries that are not mappings are reported and dropped, so the loops in Read see only
  // mappings.
  std::vector<YAML::Node> Seq(const YAML::Node& root, const char* key) {
    std::vector<YAML::Node> out;
    YAML::Node n = root[key];
    if (!n) return out;
    if (!n.IsSequence()) {
      Error(n, "", std::string("'") + key + "' must be a list");
      return out;
    }
    for (const YAML::Node& e : n) {
      if (!e.IsMap())
        Error(e, "", std::string("each entry of '") + key + "' is a mapping");
      else
        out.push_back(e);
    }
    return out;
  }

  std::string source_;
  Diagnostics* diags_;
};

// Design notes of one class by lower-cased first title.
STATUS IndexDesignNotes(DBHANDLE db, WORD note_class, std::map<std::string, NOTEID>* out) {
  // Notes are keyed by AsciiLower(TitleName(title)), so "By Name|byname" is keyed as "by name".
  // emplace keeps the first id when two notes share a key, and a note without $TITLE is keyed as
  // "". A failure of NSFDbGetNoteIds is returned unchanged, because the loop checks st before each
  // note.
  std::vector<NOTEID> ids;
  STATUS st = NSFDbGetNoteIds(db, note_class, &ids);
  for (NOTEID id : ids) {
    if (st != NOERROR) break;
    UniqueNote note;
    st = NSFNoteOpen(db, id, 0, note.out());
    if (st != NOERROR) break;
    std::string title = NSFItemGetTextString(note.get(), "$TITLE").value_or("");
    out->emplace(AsciiLower(TitleName(title)), id);
  }
  return st;
}

// Opens the design note of that title (or creates one) and empties it.
STATUS OpenDesignNote(DBHANDLE db, WORD note_class, const std::string& title,
                      const std::map<std::string, NOTEID>& existing, UniqueNote* note) {
  // The note is looked up with the same lower-cased first-title key that IndexDesignNotes uses.
  auto it = existing.find(AsciiLower(TitleName(title)));
  STATUS st = it != existing.end() ? NSFNoteOpen(db, it->second, 0, note->out())
                                   : NSFNoteCreate(db, note->out());
  if (st != NOERROR) return st;
  NSFNoteSetClass(note->get(), note_class);
  // Item names are collected first and deleted afterwards, so that no item is removed while the
  // scan is still walking the items. The full title, aliases included, is then written back into
  // the emptied note.
  std::vector<std::string> names;
  (void)NSFItemScan(note->get(), [&](const ItemInfo& info) {  // never stops the scan
    names.emplace_back(info.name);
    return NOERROR;
  });
  for (const std::string& n : names) (void)NSFItemDelete(note->get(), n);  // read from it above
  return NSFItemSetText(note->get(), "$TITLE", title);
}

}  // namespace

// With no '|' present, find returns npos and the whole title is kept. For example,
// "Inbox|($Inbox)" gives "Inbox".
std::string_view TitleName(std::string_view title) {
  return title.substr(0, title.find('|'));
}

STATUS ParseDesign(std::string_view yaml, std::string_view source_name, DatabaseDesign* out,
                   Diagnostics* diags) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& e) {
    Diagnostic d;
    d.file = source_name;
    d.line = e.mark.line + 1;
    d.column = e.mark.column + 1;
    d.message = e.msg;
    diags->Add(std::move(d));
    return ERR_ADMIN_SYNTAX;
  }
  // Only diagnostics added by this parse count, so entries already in a shared `diags` do not make
  // it fail.
  size_t before = diags->size();
  DesignReader(source_name, diags).Read(root, out);
  return diags->size() == before ? NOERROR : ERR_ADMIN_CONTENT;
}

// Reads the current info first, so that fields other than the title and template name keep their
// values.
STATUS ApplyDesign(DBHANDLE db, const DatabaseDesign& design) {
  DbInfo info;
  STATUS st = NSFDbInfoGet(db, &info);
  if (st != NOERROR) return st;
  info.title = design.title;
  info.template_name = design.template_name;
  st = NSFDbInfoSet(db, info);
  if (st != NOERROR) return st;

  // Each index is built once, before any note is written.
  std::map<std::string, NOTEID> views, forms, agents;
  if ((st = IndexDesignNotes(db, NOTE_CLASS_VIEW, &views)) != NOERROR) return st;
  if ((st = IndexDesignNotes(db, NOTE_CLASS_FORM, &forms)) != NOERROR) return st;
  if ((st = IndexDesignNotes(db, NOTE_CLASS_FILTER, &agents)) != NOERROR) return st;

  for (const ViewDesign& v : design.views) {
    UniqueNote note;
    st = OpenDesignNote(db, NOTE_CLASS_VIEW, v.title, views, &note);
    if (st == NOERROR) st = NSFItemSetText(note.get(), "$Formula", v.selection);
    if (st == NOERROR) st = NSFItemSetTextList(note.get(), "$ColumnFormulas", v.columns);
    // $ColumnSort is written only when the sort list is non-empty. Because OpenDesignNote has
    // emptied the note, an empty list leaves the view with no $ColumnSort item at all.
    if (st == NOERROR && !v.sort.empty())
      st = NSFItemSetTextList(note.get(), "$ColumnSort", v.sort);
    if (st == NOERROR) st = NSFNoteUpdate(note.get(), 0);
    if (st != NOERROR) return st;
  }
  for (const FormDesign& f : design.forms) {
    UniqueNote note;
    st = OpenDesignNote(db, NOTE_CLASS_FORM, f.title, forms, &note);
    if (st == NOERROR) st = NSFNoteUpdate(note.get(), 0);
    if (st != NOERROR) return st;
  }
  for (const AgentDesign& a : design.agents) {
    UniqueNote note;
    st = OpenDesignNote(db, NOTE_CLASS_FILTER, a.title, agents, &note);
    if (st == NOERROR && !a.selection.empty())
      st = NSFItemSetText(note.get(), "$AgentSelection", a.selection);
    if (st == NOERROR) st = NSFItemSetText(note.get(), "$AgentFormula", a.formula);
    if (st == NOERROR) st = NSFNoteUpdate(note.get(), 0);
    if (st != NOERROR) return st;
  }
  for (const ProfileDesign& p : design.profiles) {
    UniqueNote note;
    // Success here means the profile exists, and it is then left untouched. On any failure a
    // second open creates the profile, and its items are set in their listed order.
    st = NSFProfileOpen(db, p.name, "", /*create_if_missing=*/false, note.out());
    if (st == NOERROR) continue;  // administrators' values are kept
    st = NSFProfileOpen(db, p.name, "", /*create_if_missing=*/true, note.out());
    for (const auto& [name, text] : p.items) {
      if (st == NOERROR) st = SetItem(note.get(), name, Value::Text(text));
    }
    if (st == NOERROR) st = NSFProfileUpdate(note.get());
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

}  // namespace zoza::admin
