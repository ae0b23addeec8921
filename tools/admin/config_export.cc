// Export: every configuration document into one YAML file and the files beside it.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "platform/base/status.h"
#include "platform/storage/nsf.h"
#include "tools/admin/attachments.h"
#include "tools/admin/config_index.h"
#include "tools/admin/config_store.h"
#include "tools/admin/item_value.h"
#include "tools/admin/signature_mime.h"
#include "tools/admin/text_util.h"
#include "tools/richtext/richtext.h"

namespace zoza::admin {

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Texts that a plain YAML scalar would read back as something else (null) or that need escapes.
bool NeedsQuotes(const std::string& s) {
  // Empty text and the YAML null spellings are quoted so that they read back as strings rather
  // than null. Control characters need double-quoted escapes, and leading or trailing blanks would
  // be lost in a plain scalar. Example: "~" and " a" are quoted, "a b" is not.
  if (s.empty()) return true;
  static const char* const kNullish[] = {"~", "null", "Null", "NULL"};
  for (const char* n : kNullish)
    if (s == n) return true;
  for (char c : s)
    if (c == '\n' || c == '\r' || c == '\t' || c == '\0') return true;
  return s.front() == ' ' || s.back() == ' ';
}

// Double quotes are used only when NeedsQuotes asks for them, so ordinary values stay plain in the
// file.
void EmitText(YAML::Emitter& out, const std::string& s) {
  if (NeedsQuotes(s))
    out << YAML::DoubleQuoted << s;
  else
    out << s;
}

// Writes the whole database in one pass. Run loads the index and walks the top-level kinds, and
// EmitDoc recurses into children; each document gets its own folder from FolderFor. Side files
// (rich text, signatures, attachments) are written at once through Write, while the YAML text
// builds up in the emitter and is written last. folders_ holds every folder handed out,
// lower-cased, so no two documents share one even on a case-blind disk.
class Exporter {
 public:
  Exporter(DBHANDLE db, const std::string& yaml_path, ExportStats* stats, Diagnostics* diags)
      : db_(db), yaml_path_(yaml_path), stats_(stats), diags_(diags) {
    // Side file paths are relative to the YAML file's folder, and base_ is the folder they are
    // written under.
    base_ = fs::path(yaml_path).parent_path();
  }
  STATUS Run();

 private:
  STATUS EmitDoc(YAML::Emitter& out, const IndexedDoc& d, const std::string& folder);
  STATUS EmitItem(YAML::Emitter& out, NOTEHANDLE note, const KindDef& kind, const ItemDef& def,
                  const std::string& folder, const std::string& label);
  // Writes a file under the base folder; returns its path relative to the YAML file.
  bool Write(const std::string& relative, std::string_view content);
  std::string FolderFor(const std::string& parent, const KindDef& kind, const std::string& key);

  DBHANDLE db_;
  std::string yaml_path_;
  fs::path base_;
  ExportStats* stats_;
  Diagnostics* diags_;
  ConfigIndex index_;
  std::set<std::string> folders_;
};

// A top-level document goes under its kind's YAML key and a child under its parent's folder. A
// name that clashes regardless of case gets -2, -3 and so on. Example: safe names Main and then
// main under k give k/Main and k/main-2.
std::string Exporter::FolderFor(const std::string& parent, const KindDef& kind,
                                const std::string& key) {
  std::string name = (parent.empty() ? std::string(kind.yaml_key) + "/" : parent + "/") +
                     SafeFileName(key.empty() ? "unnamed" : key);
  std::string folder = name;
  for (int n = 2; !folders_.insert(AsciiLower(folder)).second; ++n)
    folder = name + "-" + std::to_string(n);
  return folder;
}

// Errors from create_directories are not checked; only the result of WriteFileAtomic decides
// success. Each written file counts in stats_->files.
bool Exporter::Write(const std::string& relative, std::string_view content) {
  fs::path p = base_ / relative;
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (!WriteFileAtomic(p.string(), content)) {
    diags_->Add(Diagnostic{.file = p.string(), .message = "cannot write the file"});
    return false;
  }
  ++stats_->files;
  return true;
}

STATUS Exporter::EmitItem(YAML::Emitter& out, NOTEHANDLE note, const KindDef& kind,
                          const ItemDef& def, const std::string& folder, const std::string& label) {
  std::vector<std::vector<BYTE>> values;
  ITEMREF ref;
  std::span<const BYTE> v;
  // An absent item is left out of the YAML without a warning.
  if (NSFItemInfo(note, def.name, &ref, nullptr, &v) != NOERROR) return NOERROR;
  values.emplace_back(v.begin(), v.end());
  // Rich text becomes one HTML side file. If reading or converting fails, the item is skipped with
  // a warning and the export goes on.
  if (def.kind == ItemKind::kRichText) {
    rtconv::Document doc;
    rtconv::HtmlResult shown;
    if (rtconv::ReadRichTextItems(note, def.name, &doc) != NOERROR ||
        rtconv::RichTextToHtml(doc, rtconv::ImageLinks::kDataUri, &shown) != NOERROR) {
      stats_->warnings.push_back(label + ": " + std::string(def.name) +
                                 " left out: its rich text or font table is damaged");
      return NOERROR;
    }
    // Pictures stay in the file as data: URIs, so that the file alone imports again.
    std::string file = folder + "/" + std::string(def.name) + ".html";
    if (!Write(file, shown.html + "\n")) return ERR_IO;
    out << YAML::Key << std::string(def.name) << YAML::Value << file;
    return NOERROR;
  }
  // MIME signature items are several items of one name. All of them are collected in order,
  // starting from the one found above.
  if (def.kind == ItemKind::kHtmlMime || def.kind == ItemKind::kPlainMime) {
    while (NSFItemInfoNext(note, ref, def.name, &ref, nullptr, &v) == NOERROR)
      values.emplace_back(v.begin(), v.end());
  }
  const std::string name(def.name);
  auto warn = [&](const std::string& why) {
    stats_->warnings.push_back(label + ": " + name + " left out: " + why);
  };
  if (def.kind == ItemKind::kHtmlMime || def.kind == ItemKind::kPlainMime) {
    SignatureBody body;
    // The signature's pictures are written beside its text under their own file names, and the
    // YAML gets the path of the text file.
    STATUS st = ReadSignature(values, &body);
    if (st != NOERROR) {
      warn("its MIME parts hold no single text part");
      return NOERROR;
    }
    std::string file = folder + "/" + name + (body.is_html ? ".html" : ".txt");
    for (const SignatureImage& img : body.images)
      if (!Write(folder + "/" + img.file_name, img.data)) return ERR_IO;
    if (!Write(file, body.text)) return ERR_IO;
    out << YAML::Key << name << YAML::Value << file;
    return NOERROR;
  }
  Value value;
  // Other kinds use only the first value; one that does not decode is left out with a warning.
  if (DecodeValue(values[0], &value) != NOERROR) {
    warn("it is not a text, text list, number or time");
    return NOERROR;
  }
  if (def.kind == ItemKind::kTextFile) {
    // Text-file items get .txt, except EmailSigHTMLFile, which gets .html. Only the first text of
    // the value is written.
    std::string ext = AsciiEqualsNoCase(name, "EmailSigHTMLFile") ? ".html" : ".txt";
    std::string file = folder + "/" + name + ext;
    if (!Write(file, value.texts.empty() ? "" : value.texts[0])) return ERR_IO;
    out << YAML::Key << name << YAML::Value << file;
    return NOERROR;
  }
  if (def.kind == ItemKind::kSecret) {
    std::string stored = value.texts.empty() ? "" : value.texts[0];
    // Only a value with the zs1: prefix is written, under a local !secret tag. A value without the
    // prefix is never copied into the file; it only gets a warning.
    if (!stored.starts_with("zs1:")) {
      warn("it is stored in clear text; import it again with !env to protect it");
      return NOERROR;
    }
    out << YAML::Key << name << YAML::Value << YAML::LocalTag("secret") << stored;
    return NOERROR;
  }
  // Plain items are written as follows: texts are quoted only when needed, lists become sequences,
  // and numbers and times use FormatNumber and FormatTime, whose time form ParseTime reads back.
  out << YAML::Key << name << YAML::Value;
  switch (value.type) {
    case Value::Type::kText:
      EmitText(out, value.texts.empty() ? "" : value.texts[0]);
      break;
    case Value::Type::kTextList:
      out << YAML::BeginSeq;
      for (const std::string& t : value.texts) EmitText(out, t);
      out << YAML::EndSeq;
      break;
    case Value::Type::kNumber:
      out << FormatNumber(value.number);
      break;
    case Value::Type::kTime:
      out << FormatTime(value.time);
      break;
  }
  (void)kind;
  return NOERROR;
}

STATUS Exporter::EmitDoc(YAML::Emitter& out, const IndexedDoc& d, const std::string& folder) {
  UniqueNote note;
  // The note is opened in full because rich text, MIME parts and attachments are read from it.
  // label prefixes every warning for this document.
  STATUS st = NSFNoteOpen(db_, d.id, 0, note.out());
  if (st != NOERROR) return st;
  const KindDef& kind = *d.kind;
  const std::string label = std::string(kind.label) + " \"" + d.key + "\"";
  out << YAML::BeginMap;
  // The key first, then the other items in the order of the kind's table.
  const ItemDef* key_def = FindItem(kind, kind.key_item);
  if (key_def != nullptr) st = EmitItem(out, note.get(), kind, *key_def, folder, label);
  for (const ItemDef& def : kind.items) {
    if (st != NOERROR) break;
    if (&def == key_def) continue;
    st = EmitItem(out, note.get(), kind, def, folder, label);
  }
  if (st != NOERROR) return st;
  // Items the file format does not know are reported, not lost silently.
  (void)NSFItemScan(note.get(), [&](const ItemInfo& info) {  // never stops the scan
    std::string n(info.name);
    bool known = AsciiEqualsNoCase(n, "Form") || AsciiEqualsNoCase(n, "$FILE") ||
                 FindItem(kind, n) != nullptr;
    for (std::string_view r : kind.runtime_items) known |= AsciiEqualsNoCase(r, n);
    if (!known)
      stats_->warnings.push_back(label + ": item " + n + " is not part of the file format");
    return NOERROR;
  });
  if (kind.has_attachments) {
    std::vector<AttachedFile> files;
    st = ReadAttachments(note.get(), &files);
    if (st != NOERROR) return st;
    if (!files.empty()) {
      out << YAML::Key << std::string(kAttachmentsKey) << YAML::Value << YAML::BeginSeq;
      // The files get names that are safe on any disk; an attachment whose own name differs
      // (letters beyond ASCII, blanks) keeps it as text beside its file.
      std::set<std::string> taken;
      for (const AttachedFile& f : files) {
        const std::string safe = SafeFileName(f.name);
        std::string disk = safe;
        // A file whose safe name is already taken, regardless of case, gets a 2-, 3- prefix.
        // Example: if SafeFileName keeps them as they are, a.gif and A.GIF give files/a.gif and
        // files/2-A.GIF.
        for (int n = 2; !taken.insert(AsciiLower(disk)).second; ++n)
          disk = std::to_string(n) + "-" + safe;
        const std::string rel = folder + "/files/" + disk;
        if (!Write(rel, f.data)) return ERR_IO;
        // A plain path is written when the disk name equals the stored name; otherwise a flow map
        // keeps both.
        if (disk == f.name) {
          out << rel;
        } else {
          out << YAML::Flow << YAML::BeginMap << YAML::Key << "file" << YAML::Value << rel
              << YAML::Key << "name" << YAML::Value << f.name << YAML::EndMap;
        }
      }
      out << YAML::EndSeq;
    }
  }
  // The document is counted before its children are written, so it stays counted even if a child
  // fails.
  ++stats_->documents;
  for (const ChildDef& child : kind.children) {
    // Children of each declared child kind sort by LinkNumber and then by lower-cased key. link
    // stays 0 when the summary cannot be opened. stable_sort keeps index order among equal pairs.
    std::vector<std::pair<std::pair<double, std::string>, const IndexedDoc*>> kids;
    for (const IndexedDoc* c : index_.Children(d.id)) {
      if (c->kind != child.kind) continue;
      UniqueNote cn;
      NUMBER link = 0;
      if (NSFNoteOpen(db_, c->id, OPEN_SUMMARY, cn.out()) == NOERROR)
        NSFItemGetNumber(cn.get(), "LinkNumber", &link);
      kids.push_back({{link, AsciiLower(c->key)}, c});
    }
    if (kids.empty()) continue;
    std::stable_sort(kids.begin(), kids.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out << YAML::Key << std::string(child.yaml_key) << YAML::Value << YAML::BeginSeq;
    for (const auto& k : kids) {
      // Each child gets a folder under its parent's folder from FolderFor, which also keeps it
      // distinct from every other folder.
      st = EmitDoc(out, *k.second, FolderFor(folder, *child.kind, k.second->key));
      if (st != NOERROR) return st;
    }
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
  return NOERROR;
}

STATUS Exporter::Run() {
  // The index supplies the documents of each kind and the parent-child links that EmitDoc follows.
  STATUS st = index_.Load(db_);
  if (st != NOERROR) return st;
  YAML::Emitter out;
  out.SetIndent(2);
  out << YAML::BeginMap;
  // version: 1 is the first key of the file.
  out << YAML::Key << "version" << YAML::Value << 1;
  for (const KindDef* kind : TopLevelKinds()) {
    std::vector<const IndexedDoc*> docs = index_.OfKind(*kind);
    if (docs.empty()) continue;
    out << YAML::Key << std::string(kind->yaml_key) << YAML::Value << YAML::BeginSeq;
    for (const IndexedDoc* d : docs) {
      st = EmitDoc(out, *d, FolderFor("", *kind, d->key));
      if (st != NOERROR) return st;
    }
    out << YAML::EndSeq;
  }
  // If the profile cannot be opened, no profile map is written. The map is opened at the first
  // item with a text value, so a profile without any writes nothing.
  UniqueNote profile;
  if (NSFProfileOpen(db_, kProfileName, "", false, profile.out()) == NOERROR) {
    bool any = false;
    for (const ItemDef& def : ProfileItems()) {
      std::optional<std::string> v = NSFItemGetTextString(profile.get(), def.name);
      if (!v) continue;
      if (!any) out << YAML::Key << std::string(kProfileYamlKey) << YAML::Value << YAML::BeginMap;
      any = true;
      out << YAML::Key << std::string(def.name) << YAML::Value;
      // The stored text is converted with TextFromStored before it is written.
      EmitText(out, TextFromStored(*v));
    }
    if (any) out << YAML::EndMap;
  }
  out << YAML::EndMap;
  // An emitter error is reported before the YAML file is written, but side files already written
  // stay on disk.
  if (!out.good()) {
    diags_->Add("cannot write YAML: " + out.GetLastError());
    return ERR_INTERNAL;
  }
  // A final newline is added to the emitter's text.
  std::string text = std::string(out.c_str()) + "\n";
  if (!WriteFileAtomic(yaml_path_, text)) {
    diags_->Add(Diagnostic{.file = yaml_path_, .message = "cannot write the file"});
    return ERR_IO;
  }
  return NOERROR;
}

}  // namespace

// Stats are reset so that the counts reflect only this export, including when the run fails
// partway.
STATUS ExportConfig(DBHANDLE db, const std::string& yaml_path, ExportStats* stats,
                    Diagnostics* diags) {
  *stats = ExportStats();
  return Exporter(db, yaml_path, stats, diags).Run();
}

}  // namespace zoza::admin
