// Import: resolving what needs the database, then writing every document in one transaction.
#include <filesystem>
#include <map>
#include <set>

#include "emailmime/image_info.h"
#include "platform/base/secret.h"
#include "platform/base/status.h"
#include "platform/storage/nsf.h"
#include "tools/admin/attachments.h"
#include "tools/admin/config_index.h"
#include "tools/admin/config_read.h"
#include "tools/admin/config_store.h"
#include "tools/admin/contained_file.h"
#include "tools/admin/item_value.h"
#include "tools/admin/text_util.h"

namespace zoza::admin {

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Adds one diagnostic placed at the file, line and column in at, naming the document label and the
// item it is about.
void AddDiag(Diagnostics* diags, const Location& at, const std::string& document,
             const std::string& item, std::string message) {
  diags->Add(Diagnostic{.file = at.file,
                        .line = at.line,
                        .column = at.column,
                        .document = document,
                        .item = item,
                        .message = std::move(message)});
}

// Which kind of document a view of the configuration database lists by which key: what an
// !image command's view= and key= can name.
const KindDef* KindOfView(std::string_view view) {
  // Several views can map to one form, as the three signature lookup views do. Names compare
  // regardless of case, and an unknown view gives nullptr.
  static const std::pair<std::string_view, std::string_view> kViews[] = {
      {"Images", "Image"},
      {"emailSigLookupALL", "EmailSignature"},
      {"emailSigLookup", "EmailSignature"},
      {"emailSigLookupLOCAL", "EmailSignature"},
      {"SubSignature", "SubSignature"},
      {"LinkGroups", "LinkGroup"},
      {"MailModiferLookup", "MailModifier"},
      {"Rules", "Rule"},
      {"Metadata", "Metadata"},
      {"LDAPLookup", "LDAPConfig"},
      {"ServerConfig", "ServerConfig"},
      {"UserConfig", "UserConfig"},
  };
  for (const auto& [name, form] : kViews)
    if (AsciiEqualsNoCase(name, view)) return KindByForm(form);
  return nullptr;
}

// Imports in two phases. Run first resolves !image references and secrets against the model and
// the database, collecting every problem as a diagnostic. Only if none were added does it write
// all documents, the profile and the optional pruning inside one transaction, rolling back on any
// failure. kept_ records every note written or left unchanged, so Prune can delete the top-level
// documents the file no longer lists.
class Importer {
 public:
  Importer(DBHANDLE db, ConfigModel& model, const ImportOptions& options, ImportStats* stats,
           Diagnostics* diags)
      : db_(db), model_(model), options_(options), stats_(stats), diags_(diags) {}

  STATUS Run();

 private:
  void ResolveImages();
  ConfigDoc* FindInModel(const KindDef& kind, const std::string& key);
  bool ExistingHasAttachment(const KindDef& kind, const std::string& key, const std::string& file);
  void ResolveSecrets(ConfigDoc& doc, NOTEID existing);
  STATUS WriteDoc(ConfigDoc& doc, NOTEID existing, NOTEID parent);
  STATUS WriteChildren(ConfigDoc& doc, NOTEID parent_id);
  STATUS DeleteWithResponses(NOTEID id);
  STATUS WriteProfile();
  STATUS Prune();
  // Progress is reported every 64 documents and once more at the last one. total_ counts each
  // top-level document plus its direct children.
  void Tick() {
    ++done_;
    if (options_.progress && (done_ % 64 == 0 || done_ == total_)) options_.progress(done_, total_);
  }

  DBHANDLE db_;
  ConfigModel& model_;
  const ImportOptions& options_;
  ImportStats* stats_;
  Diagnostics* diags_;
  ConfigIndex index_;
  // Set when a referenced file cannot be read, so that Run returns ERR_ADMIN_FILE rather than
  // ERR_ADMIN_CONTENT.
  bool file_error_ = false;
  size_t done_ = 0, total_ = 0;
  std::set<NOTEID> kept_;
};

// Searches only top-level documents and their direct children, comparing lower-cased keys; the
// first match wins.
ConfigDoc* Importer::FindInModel(const KindDef& kind, const std::string& key) {
  std::string k = AsciiLower(key);
  for (ConfigDoc& d : model_.docs) {
    if (d.kind == &kind && AsciiLower(d.key) == k) return &d;
    for (ConfigDoc& c : d.children)
      if (c.kind == &kind && AsciiLower(c.key) == k) return &c;
  }
  return nullptr;
}

// Used when the file has no target document, since the picture may already be attached to the
// stored one. Any failure to find, open or read the note counts as no attachment.
bool Importer::ExistingHasAttachment(const KindDef& kind, const std::string& key,
                                     const std::string& file) {
  NOTEID id = index_.Find(kind, key);
  if (id == 0) return false;
  UniqueNote note;
  if (NSFNoteOpen(db_, id, 0, note.out()) != NOERROR) return false;
  std::vector<AttachedFile> files;
  if (ReadAttachments(note.get(), &files) != NOERROR) return false;
  for (const AttachedFile& f : files)
    if (AsciiEqualsNoCase(f.name, file)) return true;
  return false;
}

void Importer::ResolveImages() {
  // For each reference, the view must map to a kind, the target must exist in the file or in the
  // database, and its kind must be able to hold attachments.
  auto resolve = [&](ConfigDoc& doc) {
    for (const ImageReference& ref : doc.images) {
      const std::string item = "!image " + ref.key + "/" + ref.file;
      const KindDef* kind = KindOfView(ref.view);
      if (kind == nullptr) {
        AddDiag(diags_, ref.where, doc.label, item,
                "view=" + ref.view + " is not a view of documents that can hold pictures");
        continue;
      }
      // A target that exists only in the database is checked but not changed.
      ConfigDoc* target = FindInModel(*kind, ref.key);
      if (target == nullptr) {
        if (!ExistingHasAttachment(*kind, ref.key, ref.file))
          AddDiag(diags_, ref.where, doc.label, item,
                  "no " + std::string(kind->label) + " \"" + ref.key + "\" with an attachment " +
                      ref.file + " is in this file or in the database");
        continue;
      }
      if (!target->kind->has_attachments) {
        AddDiag(diags_, ref.where, doc.label, item,
                "a " + std::string(target->kind->label) + " cannot hold pictures");
        continue;
      }
      // Every attachment of the same name already listed in the file is flagged as a picture
      // instead of being read again.
      bool attached = false;
      for (Attachment& a : target->attachments) {
        if (!AsciiEqualsNoCase(a.name, ref.file)) continue;
        a.picture = true;
        attached = true;
      }
      if (attached) continue;
      // Otherwise the file is read from beside the signature. A path that IsContainedRelativePath
      // refuses gets a diagnostic, and the attachment keeps only the last part of the path as its
      // name.
      if (!IsContainedRelativePath(ref.file)) {
        AddDiag(diags_, ref.where, doc.label, item, "file= must name a file beside the signature");
        continue;
      }
      Attachment a;
      a.name = fs::path(ref.file).filename().string();
      a.where = ref.where;
      a.picture = true;
      fs::path p = fs::path(ref.source_dir) / ref.file;
      std::string why;
      // The read is bounded by base_dir and kMaxReferencedFileBytes. The why text is shown, except
      // that "no such file" is reworded as a missing file with its path.
      if (!ReadRegularFile(model_.base_dir, p, kMaxReferencedFileBytes, &a.data, &why)) {
        AddDiag(diags_, ref.where, doc.label, item,
                why == "no such file" ? "missing file: " + p.string() : p.string() + ": " + why);
        file_error_ = true;
        continue;
      }
      // Signing tells a picture's type by its bytes, not by its name: a file that is none of the
      // four formats would be stored and then never shown.
      if (emailmime::DetectImageType(a.data) == emailmime::kImageUnknown) {
        AddDiag(diags_, ref.where, doc.label, item,
                p.string() + " is not a GIF, JPEG, PNG or BMP picture");
        continue;
      }
      // An added attachment joins the target's list, so a later reference to the same file finds
      // it there and only sets picture.
      target->attachments.push_back(std::move(a));
    }
  };
  // Each top-level document and its direct children are resolved.
  for (ConfigDoc& d : model_.docs) {
    resolve(d);
    for (ConfigDoc& c : d.children) resolve(c);
  }
}

// Turns each secret into a stored text item. A value given already protected is first checked to
// open on this server and is then stored as given; a clear value is protected here. secrets is
// cleared at the end, so a second call adds nothing.
void Importer::ResolveSecrets(ConfigDoc& doc, NOTEID existing) {
  for (const SecretItem& s : doc.secrets) {
    std::string stored;
    if (!s.protected_.empty()) {
      std::string clear;
      // A protected value that does not open gets a diagnostic, and no item is added for it.
      STATUS st = SECUnprotectText(s.protected_, s.item, &clear);
      if (st != NOERROR) {
        AddDiag(diags_, s.where, doc.label, s.item,
                std::string(StatusText(st)) +
                    " (a !secret value opens only on the server whose key made it; give the "
                    "password again with !env)");
        continue;
      }
      stored = s.protected_;
    } else {
      // An unchanged password keeps its stored form, so that importing again changes nothing.
      if (existing != 0) {
        UniqueNote note;
        std::string current, clear;
        if (NSFNoteOpen(db_, existing, 0, note.out()) == NOERROR) {
          current = NSFItemGetTextString(note.get(), s.item).value_or("");
          // If the note cannot be opened, the item is absent or unprotected, or its clear text
          // differs, stored stays empty and a new protected form is made below.
          if (SECIsProtected(current) && SECUnprotectText(current, s.item, &clear) == NOERROR &&
              clear == s.clear)
            stored = current;
        }
      }
      if (stored.empty()) {
        STATUS st = SECProtectText(s.clear, s.item, &stored);
        if (st != NOERROR) {
          AddDiag(diags_, s.where, doc.label, s.item, std::string(StatusText(st)));
          continue;
        }
      }
    }
    // The secret joins the document's items as a summary text item, so WriteDoc compares and
    // writes it like any other item.
    doc.items.push_back({s.item, ITEM_SUMMARY, EncodeValue(Value::Text(stored))});
  }
  doc.secrets.clear();
}

// The items of a note that the kind manages (Form and the kind's items), in note order.
std::vector<StoredItem> ManagedItems(NOTEHANDLE note, const KindDef& kind) {
  std::vector<StoredItem> out;
  (void)NSFItemScan(note, [&](const ItemInfo& info) {  // never stops the scan
    // The font table item counts as managed only for kinds with rich text items. Every copy is
    // tagged ITEM_SUMMARY whatever its stored flags, so flags play no part in SameItems.
    if (AsciiEqualsNoCase(info.name, "Form") || FindItem(kind, info.name) != nullptr ||
        (HasRichTextItems(kind) && AsciiEqualsNoCase(info.name, kFontsItem)))
      out.push_back({std::string(info.name), ITEM_SUMMARY,
                     std::vector<BYTE>(info.value.begin(), info.value.end())});
    return NOERROR;
  });
  return out;
}

// The parameters are taken by value so they can be sorted in place. Example: a = [B, A1, A2] and b
// = [A1, A2, B] sort alike and match. b = [A2, A1, B] does not match, because stable sorting keeps
// A2 before A1 and the values then differ.
bool SameItems(std::vector<StoredItem> a, std::vector<StoredItem> b) {
  // Order matters between items of one name (MIME parts), not between names.
  auto by_name = [](const StoredItem& x, const StoredItem& y) {
    return AsciiLower(x.name) < AsciiLower(y.name);
  };
  std::stable_sort(a.begin(), a.end(), by_name);
  std::stable_sort(b.begin(), b.end(), by_name);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!AsciiEqualsNoCase(a[i].name, b[i].name) || a[i].value != b[i].value) return false;
  return true;
}

// Opens the existing note or creates one, and rewrites the managed items only when they differ. It
// then syncs the attachments, sets the parent, and saves only if something changed.
STATUS Importer::WriteDoc(ConfigDoc& doc, NOTEID existing, NOTEID parent) {
  UniqueNote note;
  STATUS st =
      existing != 0 ? NSFNoteOpen(db_, existing, 0, note.out()) : NSFNoteCreate(db_, note.out());
  if (st != NOERROR) return st;
  bool changed = existing == 0;
  if (!SameItems(ManagedItems(note.get(), *doc.kind), doc.items)) {
    changed = true;
    std::set<std::string> names;
    // The managed items are read again only for their names. Each name is deleted once, and then
    // the document's items are appended in their order.
    for (const StoredItem& i : ManagedItems(note.get(), *doc.kind)) names.insert(i.name);
    for (const std::string& n : names) (void)NSFItemDelete(note.get(), n);  // read from it above
    for (const StoredItem& i : doc.items) {
      st = NSFItemAppendValue(note.get(), i.flags, i.name, i.value);
      if (st != NOERROR) return st;
    }
  }
  if (doc.kind->has_attachments) {
    std::vector<AttachedFile> files;
    for (const Attachment& a : doc.attachments) files.push_back({a.name, a.data, a.picture});
    bool files_changed = false;
    st = SyncAttachments(note.get(), files, &files_changed);
    if (st != NOERROR) return st;
    changed |= files_changed;
  }
  // A child becomes a response of parent when it is not one already. Top-level documents pass 0
  // and keep their current parent.
  if (parent != 0 && NSFNoteGetParent(note.get()) != parent) {
    st = NSFNoteMakeResponse(note.get(), parent);
    if (st != NOERROR) return st;
    changed = true;
  }
  if (changed) {
    st = NSFNoteUpdate(note.get(), 0);
    if (st != NOERROR) return st;
    // A new note counts as created, an existing one as updated.
    ++(existing == 0 ? stats_->created : stats_->updated);
  } else {
    ++stats_->unchanged;
  }
  // Unchanged notes are recorded too, so that Prune leaves them.
  kept_.insert(NSFNoteGetId(note.get()));
  Tick();
  // Children are written even when the file lists none, so that WriteChildren deletes the stored
  // responses the file no longer has.
  if (!doc.children.empty() || !doc.kind->children.empty())
    return WriteChildren(doc, NSFNoteGetId(note.get()));
  return NOERROR;
}

// Each child in the file is matched to an unused existing response with the same kind and key,
// regardless of case. Two children with one key therefore map to two different notes or to a new
// one; an unmatched child is created.
STATUS Importer::WriteChildren(ConfigDoc& doc, NOTEID parent_id) {
  std::vector<const IndexedDoc*> existing = index_.Children(parent_id);
  std::set<NOTEID> used;
  for (ConfigDoc& child : doc.children) {
    NOTEID match = 0;
    for (const IndexedDoc* e : existing) {
      if (e->kind == child.kind && !used.count(e->id) && AsciiEqualsNoCase(e->key, child.key)) {
        match = e->id;
        break;
      }
    }
    if (match != 0) used.insert(match);
    STATUS st = WriteDoc(child, match, parent_id);
    if (st != NOERROR) return st;
  }
  // Responses of configuration kinds that the file no longer lists go away with their parent's
  // new content.
  for (const IndexedDoc* e : existing) {
    if (used.count(e->id)) continue;
    STATUS st = DeleteWithResponses(e->id);
    if (st != NOERROR) return st;
    ++stats_->deleted;
  }
  return NOERROR;
}

// Deletes depth first, so responses of responses go before the note itself. The first failure
// stops the walk and is returned.
STATUS Importer::DeleteWithResponses(NOTEID id) {
  std::vector<NOTEID> responses;
  STATUS st = NSFDbGetResponses(db_, id, &responses);
  for (NOTEID r : responses) {
    if (st != NOERROR) break;
    st = DeleteWithResponses(r);
  }
  if (st == NOERROR) st = NSFNoteDelete(db_, id, 0);
  return st;
}

STATUS Importer::WriteProfile() {
  if (!model_.profile) return NOERROR;
  UniqueNote note;
  // An item is replaced only when its stored bytes differ from the file's, and NSFProfileUpdate
  // runs only when at least one item changed, so importing the same profile again writes nothing.
  STATUS st = NSFProfileOpen(db_, kProfileName, "", true, note.out());
  if (st != NOERROR) return st;
  bool changed = false;
  for (const StoredItem& i : *model_.profile) {
    std::span<const BYTE> v;
    if (NSFItemInfo(note.get(), i.name, nullptr, nullptr, &v) == NOERROR &&
        std::equal(v.begin(), v.end(), i.value.begin(), i.value.end()))
      continue;
    (void)NSFItemDelete(note.get(), i.name);  // absent is as good as deleted
    st = NSFItemAppendValue(note.get(), i.flags, i.name, i.value);
    if (st != NOERROR) return st;
    changed = true;
  }
  return changed ? NSFProfileUpdate(note.get()) : NOERROR;
}

STATUS Importer::Prune() {
  // Only top-level kinds are checked here; responses go with their parents or are handled by
  // WriteChildren.
  for (const KindDef* kind : TopLevelKinds()) {
    for (const IndexedDoc* d : index_.OfKind(*kind)) {
      if (kept_.count(d->id)) continue;
      STATUS st = DeleteWithResponses(d->id);
      if (st != NOERROR) return st;
      ++stats_->deleted;
    }
  }
  return NOERROR;
}

STATUS Importer::Run() {
  STATUS st = index_.Load(db_);
  if (st != NOERROR) return st;
  // Problems are counted by the growth of diags, so diagnostics added before this call do not
  // count.
  size_t before = diags_->size();
  ResolveImages();
  std::vector<NOTEID> existing;
  for (ConfigDoc& d : model_.docs) {
    // The existing note id is looked up once per top-level document and reused by the write loop;
    // 0 means there is none.
    existing.push_back(index_.Find(*d.kind, d.key));
    ResolveSecrets(d, existing.back());
    total_ += 1 + d.children.size();
  }
  // Nothing is written if resolving added any diagnostic: a file problem gives ERR_ADMIN_FILE,
  // anything else ERR_ADMIN_CONTENT.
  if (diags_->size() != before) return file_error_ ? ERR_ADMIN_FILE : ERR_ADMIN_CONTENT;

  // The documents, the profile and the pruning are written in one transaction and committed or
  // rolled back together.
  st = NSFDbTransactionBegin(db_);
  if (st != NOERROR) return st;
  for (size_t i = 0; st == NOERROR && i < model_.docs.size(); ++i)
    st = WriteDoc(model_.docs[i], existing[i], 0);
  if (st == NOERROR) st = WriteProfile();
  if (st == NOERROR && options_.prune) st = Prune();
  // On success the commit's status is returned. Otherwise the transaction is rolled back and the
  // counts are zeroed, so a failed import reports none.
  if (st == NOERROR) return NSFDbTransactionCommit(db_);
  (void)NSFDbTransactionRollback(db_);  // the failure in st is what the caller needs
  *stats_ = ImportStats();
  return st;
}

}  // namespace

// model is not const because resolving adds attachments and items to it and clears its secrets.
// Stats are reset first.
STATUS ImportConfig(DBHANDLE db, ConfigModel& model, const ImportOptions& options,
                    ImportStats* stats, Diagnostics* diags) {
  *stats = ImportStats();
  return Importer(db, model, options, stats, diags).Run();
}

}  // namespace zoza::admin
