/*
 * Reads an import configuration file into a ConfigModel, reporting each problem as a Diagnostic
 * instead of stopping at the first. ReadConfigFile reads and parses the YAML, then a Reader walks
 * the root mapping: the version, the profile, and one list per top-level kind. Each entry goes
 * through ReadDoc, which reads the key first, hands each item to ReadItem by its kind and recurses
 * into child lists. File-valued items pass through ReadReferencedFile, which confines paths to the
 * configuration's folder and caches contents, and signature texts are scanned for !image commands.
 * Sub-signature names and file contents are shared across all documents of one import.
 */
#include "tools/admin/config_read.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <span>

#include "emailmime/regex_rule.h"
#include "parser/template_scan.h"
#include "platform/base/status.h"
#include "platform/ods/cd_records.h"
#include "platform/storage/nsf.h"
#include "tools/admin/contained_file.h"
#include "tools/admin/formula_check.h"
#include "tools/admin/item_value.h"
#include "tools/admin/signature_mime.h"
#include "tools/admin/text_util.h"
#include "tools/admin/yaml_tree.h"
#include "tools/richtext/richtext.h"

namespace zoza::admin {

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Reads a parameter of a template command exactly as the signing code reads it; on failure
// *problem says why, as a phrase ("has no file= value").
bool ReadParam(const parser::TemplateText<char>& command, std::string_view key, std::string* value,
               std::string* problem) {
  // why starts as kNone, so a failure that sets no reason falls to the default branch and is
  // reported as a missing value.
  parser::ParamProblem why = parser::ParamProblem::kNone;
  if (parser::GETNAMEDPARAM(key, command, value, &why)) return true;
  const std::string k(key);
  switch (why) {
    case parser::ParamProblem::kNoEndQuote:
      *problem = "has no closing quote after " + k;
      break;
    case parser::ParamProblem::kEmpty:
      *problem = "has an empty " + k + " value";
      break;
    case parser::ParamProblem::kUnterminated:
      *problem = "has an unquoted " + k +
                 " value that runs into the end of the command; quote it or follow it by a blank";
      break;
    default:
      *problem = "has no " + k + " value";
      break;
  }
  return false;
}

// Holds the state of one import. ReadConfigFile creates one per file, so the name and file caches
// below never outlive that file.
class Reader {
 public:
  Reader(std::string path, const ReadOptions& options, Diagnostics* diags)
      : path_(std::move(path)), options_(options), diags_(diags) {
    base_ = fs::path(path_).parent_path();
    // A bare file name such as "config.yaml" has an empty parent path; "." keeps later joins
    // relative to the current directory.
    if (base_.empty()) base_ = ".";
  }

  void Read(const yaml::Node& root, ConfigModel* model);

  // True once any referenced file failed to read; ReadConfigFile uses it to return ERR_ADMIN_FILE
  // instead of ERR_ADMIN_CONTENT.
  bool file_error() const { return file_error_; }

 private:
  Location At(const yaml::Node& n) const {
    // The marks are counted from zero, while messages give lines and columns from one.
    return Location{path_, n.Mark().line + 1, n.Mark().column + 1};
  }
  void Error(const yaml::Node& at, const std::string& document, const std::string& item,
             std::string message) {
    Diagnostic d;
    d.file = path_;
    d.line = at.Mark().line + 1;
    d.column = at.Mark().column + 1;
    d.document = document;
    d.item = item;
    d.message = std::move(message);
    diags_->Add(std::move(d));
  }

  void ReadDoc(const KindDef& kind, const yaml::Node& node, const std::string& parent_label,
               ConfigDoc* doc);
  void ReadItem(const ItemDef& def, const yaml::Node& value, ConfigDoc* doc);
  void CheckModifierRule(const yaml::Node& node, const ConfigDoc& doc);
  void ReadRichText(const yaml::Node& value, ConfigDoc* doc, const std::string& name,
                    const std::string& relative, const std::string& html);
  void ReadAttachments(const yaml::Node& value, ConfigDoc* doc);
  bool ReadReferencedFile(const yaml::Node& at, const ConfigDoc& doc, const std::string& item,
                          const std::string& relative, std::string* content);
  void ScanImageCommands(const yaml::Node& at, ConfigDoc* doc, const std::string& item,
                         std::string_view text, const std::string& source_dir);
  void CheckDuplicates(const KindDef& kind, std::span<const ConfigDoc> docs);

  std::string path_;
  fs::path base_;
  ReadOptions options_;
  // The caller's diagnostic list; the Reader only appends to it.
  Diagnostics* diags_;
  bool file_error_ = false;
  // Sub-signatures are found by name across all configurations, so names must be unique.
  std::map<std::string, Location> subsig_names_;
  // Keyed by the lexically normalized joined path, so different spellings of one file share an
  // entry.
  std::map<std::string, std::string> files_read_;  // path -> content
};

bool IsNumberText(const std::string& s, double* out) {
  // Empty text must be refused first: strtod would consume nothing and leave end at the start,
  // which for an empty string is also the end, so it would pass as 0.
  if (s.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The whole text must be consumed: "12" gives 12, while "12abc" stops at 'a' and is refused.
  // Leading blanks are skipped by strtod, but trailing ones are refused.
  if (end != s.c_str() + s.size()) return false;
  *out = v;
  return true;
}

void Reader::Read(const yaml::Node& root, ConfigModel* model) {
  // A null root means there is nothing to read, so no diagnostic is added and the import succeeds
  // with an empty model.
  if (root.IsNull()) return;  // an empty file imports nothing
  if (!root.IsMap()) {
    Error(root, "", "", "a configuration file is a mapping of document kinds");
    return;
  }
  for (const auto& kv : root.Entries()) {
    const std::string key = kv.first.Scalar();
    if (key == "version") {
      // The version must be the scalar "1" exactly; "1.0" or a list is refused.
      if (!kv.second.IsScalar() || kv.second.Scalar() != "1")
        Error(kv.second, "", "version", "only version 1 of the format is known");
      continue;
    }
    if (key == kProfileYamlKey) {
      if (!kv.second.IsMap()) {
        Error(kv.second, "profile", "", "the profile is a mapping of items");
        continue;
      }
      std::vector<StoredItem> items;
      for (const auto& item : kv.second.Entries()) {
        const std::string name = item.first.Scalar();
        const ItemDef* def = nullptr;
        for (const ItemDef& s : ProfileItems())
          if (AsciiEqualsNoCase(s.name, name)) def = &s;
        if (def == nullptr) {
          Error(item.first, "profile", name, "unknown item of the profile");
          continue;
        }
        if (!item.second.IsScalar()) {
          Error(item.second, "profile", name, "expects text");
          continue;
        }
        items.push_back(
            {std::string(def->name), ITEM_SUMMARY, EncodeValue(Value::Text(item.second.Scalar()))});
      }
      model->profile = std::move(items);
      model->profile_where = At(kv.second);
      continue;
    }
    const KindDef* kind = nullptr;
    // Kind keys match exactly, with case.
    for (const KindDef* k : TopLevelKinds())
      if (k->yaml_key == key) kind = k;
    if (kind == nullptr) {
      std::string known;
      for (const KindDef* k : TopLevelKinds())
        known += std::string(known.empty() ? "" : ", ") + std::string(k->yaml_key);
      Error(kv.first, "", "",
            "unknown document kind '" + key + "' (known: " + known + ", profile)");
      continue;
    }
    if (!kv.second.IsSequence()) {
      Error(kv.second, "", "", "'" + key + "' is a list of documents");
      continue;
    }
    // Marks where this kind's documents begin, so CheckDuplicates looks only at this list; the
    // same key under two different kinds is not reported.
    size_t first = model->docs.size();
    for (const yaml::Node& d : kv.second.Items()) {
      ConfigDoc doc;
      ReadDoc(*kind, d, "", &doc);
      model->docs.push_back(std::move(doc));
    }
    CheckDuplicates(*kind, std::span<const ConfigDoc>(model->docs).subspan(first));
  }
}

void Reader::CheckDuplicates(const KindDef& kind, std::span<const ConfigDoc> docs) {
  std::map<std::string, const ConfigDoc*> seen;
  for (const ConfigDoc& d : docs) {
    if (d.key.empty()) continue;
    auto [it, fresh] = seen.emplace(AsciiLower(d.key), &d);
    if (!fresh) {
      Diagnostic diag;
      diag.file = d.where.file;
      diag.line = d.where.line;
      diag.column = d.where.column;
      diag.document = d.label;
      diag.item = std::string(kind.key_item);
      diag.message = "the same " + std::string(kind.key_item) + " is used at line " +
                     std::to_string(it->second->where.line) + "; each " + std::string(kind.label) +
                     " needs its own";
      diags_->Add(std::move(diag));
    }
  }
}

void Reader::ReadDoc(const KindDef& kind, const yaml::Node& node, const std::string& parent_label,
                     ConfigDoc* doc) {
  doc->kind = &kind;
  doc->where = At(node);
  // A provisional label built from the line, used in messages until the key is found.
  doc->label = std::string(kind.label) + " at line " + std::to_string(doc->where.line);
  if (!node.IsMap()) {
    Error(node, doc->label, "", "a document is a mapping of items");
    return;
  }
  // The key first, so that every message about this document can name it.
  for (const auto& kv : node.Entries()) {
    // For a child, the label also names its parent, as in a document "x" of another document "y".
    // A key that is not a scalar leaves the line-based label.
    if (AsciiEqualsNoCase(kv.first.Scalar(), kind.key_item) && kv.second.IsScalar()) {
      doc->key = kv.second.Scalar();
      doc->label = std::string(kind.label) + " \"" + doc->key + "\"" +
                   (parent_label.empty() ? "" : " of " + parent_label);
    }
  }
  // A Form given in the file is refused below, so this item is the only Form stored.
  doc->items.push_back({"Form", ITEM_SUMMARY, EncodeValue(Value::Text(std::string(kind.form)))});
  std::set<std::string> given;
  for (const auto& kv : node.Entries()) {
    const std::string name = kv.first.Scalar();
    // Names are compared lowercased, so "Subject" after "subject" is reported, and the second
    // entry is skipped.
    if (!given.insert(AsciiLower(name)).second) {
      Error(kv.first, doc->label, name, "given twice");
      continue;
    }
    if (name == kAttachmentsKey) {
      if (!kind.has_attachments)
        Error(kv.first, doc->label, name, "a " + std::string(kind.label) + " has no attachments");
      else
        ReadAttachments(kv.second, doc);
      continue;
    }
    const ChildDef* child = nullptr;
    for (const ChildDef& c : kind.children)
      if (c.yaml_key == name) child = &c;
    if (child != nullptr) {
      if (!kv.second.IsSequence()) {
        Error(kv.second, doc->label, name, "is a list of documents");
        continue;
      }
      size_t first = doc->children.size();
      for (const yaml::Node& c : kv.second.Items()) {
        ConfigDoc cd;
        ReadDoc(*child->kind, c, doc->label, &cd);
        doc->children.push_back(std::move(cd));
      }
      // Only children with number keys or of the SubSignatureLink form are checked for repeated
      // keys; other child kinds may repeat them.
      if (child->kind->key_is_number || child->kind->form == "SubSignatureLink") {
        CheckDuplicates(*child->kind, std::span<const ConfigDoc>(doc->children).subspan(first));
      }
      continue;
    }
    if (AsciiEqualsNoCase(name, "Form")) {
      Error(kv.first, doc->label, name,
            "the form is set by the document kind ('" + std::string(kind.yaml_key) + "')");
      continue;
    }
    const ItemDef* def = FindItem(kind, name);
    if (def == nullptr) {
      Error(kv.first, doc->label, name, "unknown item of a " + std::string(kind.label));
      continue;
    }
    ReadItem(*def, kv.second, doc);
  }
  if (!doc->fonts.empty()) {
    // The stored value starts with the item's type word, low byte first, followed by the font
    // table.
    std::vector<BYTE> fonts{static_cast<BYTE>(TYPE_COMPOSITE & 0xFF),
                            static_cast<BYTE>(TYPE_COMPOSITE >> 8)};
    if (AppendCdFontTable(doc->fonts, {}, &fonts) == NOERROR)  // at most 250 faces: it fits
      doc->items.push_back({std::string(kFontsItem), ITEM_SUMMARY, std::move(fonts)});
  }
  for (const ItemDef& def : kind.items) {
    // given holds every name present, including entries that failed to read, so an invalid
    // required item gets its own message but not "is required".
    if (def.required && !given.count(AsciiLower(def.name)))
      Error(node, doc->label, std::string(def.name), "is required");
  }
  // The rule check reads the YAML node, not the stored items, so it still runs when ReadItem
  // refused one of them.
  if (kind.form == "MailModifierItem") CheckModifierRule(node, *doc);
  if (kind.form == "SubSignature" && !doc->key.empty()) {
    // subsig_names_ spans the whole import and keeps the first definition's location; names are
    // compared lowercased.
    auto [it, fresh] = subsig_names_.emplace(AsciiLower(doc->key), doc->where);
    if (!fresh)
      Error(node, doc->label, "SubSigName",
            "a sub-signature of this name is already defined at line " +
                std::to_string(it->second.line) +
                "; sub-signatures are found by name, so "
                "each needs its own (use 'links' to link one from another configuration)");
  }
}

// A modifier rule's expressions are compiled as the extension compiles them: one that does not
// compile, or whose replacement names a group it lacks, would import without a word and then
// rewrite nothing on every message.
void Reader::CheckModifierRule(const yaml::Node& node, const ConfigDoc& doc) {
  yaml::Node expressions, replacement, type, field_type;
  for (const auto& kv : node.Entries()) {
    const std::string name = kv.first.Scalar();
    if (AsciiEqualsNoCase(name, "MailModifierItemRegExp")) expressions = kv.second;
    if (AsciiEqualsNoCase(name, "MailModifierItemReplaceText")) replacement = kv.second;
    if (AsciiEqualsNoCase(name, "MailModifierItemType")) type = kv.second;
    if (AsciiEqualsNoCase(name, "MailModifierItemTypeField")) field_type = kv.second;
  }
  // A name-lookup rule (a field rule of field type 2) has no expressions.
  const bool body = type && type.IsScalar() && type.Scalar() == "1";
  // The type is compared exactly against "1", while the field type is trimmed before it is
  // compared with "2".
  if (!body && field_type && field_type.IsScalar() && Trim(field_type.Scalar()) == "2") return;
  const icu::UnicodeString replace = icu::UnicodeString::fromUTF8(
      replacement && replacement.IsScalar() ? replacement.Scalar() : std::string());
  std::vector<yaml::Node> list;
  // Expressions may be a single scalar or a list; anything else counts as none.
  if (expressions && expressions.IsScalar()) list.push_back(expressions);
  if (expressions && expressions.IsSequence())
    for (const yaml::Node& e : expressions.Items()) list.push_back(e);
  if (list.empty()) {
    Error(node, doc.label, "MailModifierItemRegExp", "a rule needs at least one expression");
    return;
  }
  for (const yaml::Node& e : list) {
    if (!e.IsScalar()) continue;  // reported by ReadItem
    std::string problem;
    // Each expression is compiled against the same replacement text.
    if (!emailmime::CompileRuleExpression(icu::UnicodeString::fromUTF8(e.Scalar()), replace,
                                          &problem))
      Error(e, doc.label, "MailModifierItemRegExp",
            "expression '" + e.Scalar() + "' is refused: " + problem);
  }
}

void Reader::ReadItem(const ItemDef& def, const yaml::Node& value, ConfigDoc* doc) {
  const std::string name(def.name);
  auto store = [&](const Value& v) {
    if (std::string why = ValueTooLarge(v); !why.empty())
      return Error(value, doc->label, name, why);
    doc->items.push_back({name, ITEM_SUMMARY, EncodeValue(v)});
  };
  switch (def.kind) {
    case ItemKind::kText:
      // "Item:" with nothing after it is an empty text.
      if (value.IsNull() && !AsciiEqualsNoCase(name, doc->kind->key_item))
        return store(Value::Text(""));
      if (!value.IsScalar()) return Error(value, doc->label, name, "expects text");
      // A key made only of blanks is refused.
      if (AsciiEqualsNoCase(name, doc->kind->key_item) && Trim(value.Scalar()).empty())
        return Error(value, doc->label, name, "must not be empty");
      if (std::string problem; def.formula && !CheckFormula(value.Scalar(), &problem))
        return Error(value, doc->label, name, problem);
      return store(Value::Text(value.Scalar()));
    case ItemKind::kTextList: {
      // A single text becomes a one-entry list.
      if (value.IsScalar()) return store(Value::TextList({value.Scalar()}));
      if (!value.IsSequence()) return Error(value, doc->label, name, "expects a list of texts");
      std::vector<std::string> texts;
      for (const yaml::Node& e : value.Items()) {
        if (!e.IsScalar()) return Error(e, doc->label, name, "list entries must be texts");
        texts.push_back(e.Scalar());
      }
      return store(Value::TextList(std::move(texts)));
    }
    case ItemKind::kNumber: {
      double n = 0;
      if (!value.IsScalar() || !IsNumberText(value.Scalar(), &n))
        return Error(value, doc->label, name,
                     "expects a number" +
                         (value.IsScalar() ? ", found '" + value.Scalar() + "'" : std::string()));
      // The key is rewritten by FormatNumber, the formatting KeyText applies to a stored number,
      // so "1" and "1.0" give the same key text when duplicates are checked. The label set in
      // ReadDoc keeps the spelling from the file.
      if (AsciiEqualsNoCase(name, doc->kind->key_item)) doc->key = FormatNumber(n);
      return store(Value::Number(n));
    }
    case ItemKind::kTime: {
      TIMEDATE t;
      if (!value.IsScalar() || !ParseTime(value.Scalar(), &t))
        return Error(value, doc->label, name,
                     "expects a time such as 2024-05-01T10:20:30Z, 2024-05-01 or 10:20:30");
      return store(Value::Time(t));
    }
    case ItemKind::kSecret: {
      SecretItem s;
      s.item = name;
      s.where = At(value);
      if (value.IsScalar() && value.Tag() == "!env") {
        // The variable is read at import time; only the SecretItem holds the clear text, and
        // nothing goes into items.
        const char* env = std::getenv(value.Scalar().c_str());
        if (env == nullptr)
          return Error(value, doc->label, name,
                       "environment variable " + value.Scalar() + " is not set");
        s.clear = env;
      } else if (value.IsScalar() && value.Tag() == "!secret") {
        // The exported form is kept as written; only its prefix is checked.
        if (!value.Scalar().starts_with("zs1:"))
          return Error(value, doc->label, name, "a !secret value starts with zs1:");
        s.protected_ = value.Scalar();
      } else {
        // An untagged scalar, a scalar with another tag, or a non-scalar value ends here, and no
        // secret is recorded.
        return Error(value, doc->label, name,
                     "a password is not accepted in clear text: write !env VARIABLE to take it "
                     "from the environment, or the !secret value that an export wrote");
      }
      doc->secrets.push_back(std::move(s));
      return;
    }
    case ItemKind::kTextFile:
    case ItemKind::kHtmlMime:
    case ItemKind::kPlainMime:
    case ItemKind::kRichText:
      // The file kinds leave the switch and share the path below.
      break;
  }
  // The file kinds: the value names a file beside the configuration file.
  if (!value.IsScalar() || value.Scalar().empty())
    return Error(value, doc->label, name, "expects the path of a file");
  const std::string relative = value.Scalar();
  std::string content;
  if (!ReadReferencedFile(value, *doc, name, relative, &content)) return;
  // The referenced file's folder relative to the base: for "sigs/a.html" it is "sigs", so !image
  // pictures are looked for in base_/sigs.
  const fs::path rel_dir = fs::path(relative).parent_path();
  // Runs for every file kind, including plain text files, before the content is stored or
  // converted.
  ScanImageCommands(value, doc, name, content, (base_ / rel_dir).string());
  if (def.kind == ItemKind::kTextFile) return store(Value::Text(content));
  if (def.kind == ItemKind::kRichText) return ReadRichText(value, doc, name, relative, content);

  std::vector<std::vector<BYTE>> items;
  STATUS st;
  if (def.kind == ItemKind::kPlainMime) {
    st = BuildPlainSignature(content, &items);
  } else {
    std::vector<SignatureImage> images;
    for (const std::string& ref : LocalImageReferences(content)) {
      // Picture references are taken relative to the HTML file and normalized: "img/logo.png" in
      // "sigs/a.html" becomes "sigs/img/logo.png". ReadReferencedFile then checks that the result
      // stays inside the base folder.
      std::string joined = (rel_dir / ref).lexically_normal().generic_string();
      SignatureImage img;
      img.file_name = ref;
      img.content_type = ImageContentType(ref);
      if (img.content_type.empty()) {
        Error(value, doc->label, name,
              relative + " shows '" + ref + "', which is not a GIF, JPEG, PNG or BMP picture");
        // A picture of an unknown type is reported and left out, and the signature is still built
        // without it.
        continue;
      }
      // A picture that cannot be read has already been reported and is left out.
      if (!ReadReferencedFile(value, *doc, name, joined, &img.data)) continue;
      images.push_back(std::move(img));
    }
    st = BuildHtmlSignature(content, images, &items);
  }
  if (st == ERR_ODS_TOO_LARGE)
    return Error(value, doc->label, name,
                 relative +
                     ": a signature part (the text, or one picture in base64) holds at most "
                     "65535 bytes");
  if (st != NOERROR) return Error(value, doc->label, name, std::string(StatusText(st)));
  // Each built part becomes its own item under the same name, in the order the builder returned
  // them.
  for (auto& v : items) doc->items.push_back({name, ITEM_SUMMARY, std::move(v)});
}

// An HTML file converted to one rich-text item: its pictures are files beside it (or data: URIs),
// its faces go to the document's font table, shared with its other rich-text items.
void Reader::ReadRichText(const yaml::Node& value, ConfigDoc* doc, const std::string& name,
                          const std::string& relative, const std::string& html) {
  const fs::path rel_dir = fs::path(relative).parent_path();
  rtconv::HtmlOptions options;
  // Called only while HtmlToRichText runs, so the captured references remain valid.
  options.load_image = [&](std::string_view src, std::string* bytes) {
    // Only pictures beside the file; a remote one (or one outside the folder) keeps its alt text.
    if (src.find(':') != std::string_view::npos || !IsContainedRelativePath(src)) return false;
    return ReadReferencedFile(
        value, *doc, name, (rel_dir / std::string(src)).lexically_normal().generic_string(), bytes);
  };
  rtconv::Document rt;
  // The faces are moved into the converter and back, even on failure, so faces of earlier
  // rich-text items of the document are reused and new ones are added.
  rt.fonts = std::move(doc->fonts);
  STATUS st = rtconv::HtmlToRichText(html, options, &rt);
  doc->fonts = std::move(rt.fonts);
  // The two bytes are the type word added below; records exactly one byte under the limit
  // therefore still fail.
  if (st == NOERROR && rt.records.size() + 2 > kMaxRichTextItemBytes) st = ERR_ODS_TOO_LARGE;
  if (st == ERR_ODS_TOO_LARGE)
    return Error(value, doc->label, name,
                 relative + ": a rich-text signature (its text and pictures) holds at most " +
                     std::to_string(kMaxRichTextItemBytes) + " bytes, its markup nested at most " +
                     std::to_string(rtconv::kMaxHtmlNesting) + " deep");
  if (st != NOERROR) return Error(value, doc->label, name, std::string(StatusText(st)));
  std::vector<BYTE> item{static_cast<BYTE>(TYPE_COMPOSITE & 0xFF),
                         static_cast<BYTE>(TYPE_COMPOSITE >> 8)};
  item.insert(item.end(), rt.records.begin(), rt.records.end());
  doc->items.push_back({name, ITEM_SUMMARY, std::move(item)});
}

bool Reader::ReadReferencedFile(const yaml::Node& at, const ConfigDoc& doc, const std::string& item,
                                const std::string& relative, std::string* content) {
  // The containment check comes before any disk access.
  if (!IsContainedRelativePath(relative)) {
    Error(at, doc.label, item,
          "'" + relative +
              "': files are named relative to the configuration file and must lie "
              "in its folder or below");
    return false;
  }
  fs::path p = base_ / relative;
  // Many documents name the same signature file: it is read (and checked) once per import.
  const std::string key = p.lexically_normal().string();
  if (auto it = files_read_.find(key); it != files_read_.end()) {
    *content = it->second;
    return true;
  }
  std::string why;
  // The base folder and kMaxReferencedFileBytes are both passed, so the file is read within that
  // folder and only up to that size.
  if (!ReadRegularFile(base_, p, kMaxReferencedFileBytes, content, &why)) {
    Error(at, doc.label, item,
          why == "no such file" ? "missing file: " + p.string() : p.string() + ": " + why);
    file_error_ = true;
    return false;
  }
  files_read_.emplace(key, *content);
  return true;
}

void Reader::ReadAttachments(const yaml::Node& value, ConfigDoc* doc) {
  std::vector<yaml::Node> entries;
  // A single path or a single file/name mapping is treated as a one-entry list.
  if (value.IsScalar() || value.IsMap()) {
    entries.push_back(value);
  } else if (value.IsSequence()) {
    for (const yaml::Node& e : value.Items()) entries.push_back(e);
  } else {
    return Error(value, doc->label, std::string(kAttachmentsKey), "expects a list of files");
  }
  const std::string item(kAttachmentsKey);
  for (const yaml::Node& e : entries) {
    // A file path (the attachment is named as the file), or {file: path, name: name} for a name
    // that a file on disk should not carry (the name is kept as text and never used as a path).
    yaml::Node file = e, name_node;
    if (e.IsMap()) {
      // Reset, so a mapping without file: is refused as "expects file paths".
      file = yaml::Node();
      for (const auto& [key, v] : e.Entries()) {
        if (key.Scalar() == "file") {
          file = v;
        } else if (key.Scalar() == "name") {
          name_node = v;
        } else {
          // Any other key is reported, but the entry is still read.
          Error(key, doc->label, item, "an attachment has only file: and name:");
        }
      }
      // A name that is not a scalar, is empty or holds control characters is reported, and the
      // whole entry is skipped.
      if (name_node && (!name_node.IsScalar() || name_node.Scalar().empty() ||
                        HasControlCharacter(name_node.Scalar()))) {
        Error(name_node, doc->label, item, "name: expects a file name without control characters");
        continue;
      }
    }
    if (!file || !file.IsScalar()) {
      Error(e, doc->label, item, "expects file paths");
      continue;
    }
    Attachment a;
    // Without name:, the attachment takes the last part of the path: "docs/terms.pdf" gives
    // "terms.pdf".
    a.name = name_node ? name_node.Scalar() : fs::path(file.Scalar()).filename().string();
    a.where = At(e);
    if (!ReadReferencedFile(file, *doc, item, file.Scalar(), &a.data)) continue;
    for (const Attachment& o : doc->attachments) {
      // Names are compared ignoring case; a repeated name is reported, but the attachment is still
      // added.
      if (AsciiEqualsNoCase(o.name, a.name))
        Error(e, doc->label, item, "two attachments are named " + a.name);
    }
    doc->attachments.push_back(std::move(a));
  }
}

void Reader::ScanImageCommands(const yaml::Node& at, ConfigDoc* doc, const std::string& item,
                               std::string_view text, const std::string& source_dir) {
  // The commands are met as the signing code meets them: inner ones first, each replaced by a
  // stand-in result. An !image command that holds another command depends on what that gives
  // when a message is signed, so it cannot be checked here.
  std::string scanned(text);
  parser::LiteralSpans results;
  auto check = [&](const parser::TemplateText<char>& cmd, std::string* result) {
    *result = "?";
    // Commands other than !image, and commands for which IsData holds over their whole text, are
    // passed over.
    if (parser::GETCOMMAND(cmd) != parser::kCmdImage || cmd.IsData(0, cmd.text.size())) {
      return true;
    }
    const std::string command(cmd.text);
    std::string db, view, key, file, problem;
    bool ok = ReadParam(cmd, "db=", &db, &problem) && ReadParam(cmd, "view=", &view, &problem) &&
              ReadParam(cmd, "key=", &key, &problem) && ReadParam(cmd, "file=", &file, &problem);
    if (!ok) {
      Error(at, doc->label, item, "the command " + command + " " + problem);
      return true;
    }
    // Only pictures from the configuration database named in the options (compared ignoring case)
    // are recorded; commands naming other databases are left alone.
    if (!AsciiEqualsNoCase(db, options_.config_db)) return true;
    // The extension is lowercased: "Logo.PNG" gives ".png" and is accepted, while "logo.svg" is
    // refused.
    std::string type = AsciiLower(fs::path(file).extension().string());
    if (type != ".gif" && type != ".jpg" && type != ".jpeg" && type != ".png" && type != ".bmp") {
      Error(at, doc->label, item,
            "the command " + command + " names " + file +
                "; the !image command shows GIF, JPEG, PNG and BMP pictures only");
      return true;
    }
    ImageReference ref;
    ref.view = view;
    ref.key = key;
    ref.file = file;
    ref.source_dir = source_dir;
    // The location is that of the YAML value naming the signature file, since the command itself
    // has no position in the configuration file.
    ref.where = At(at);
    doc->images.push_back(std::move(ref));
    return true;
  };
  // Reaching the pass limit is reported once for the whole text; the references found up to then
  // are kept.
  if (parser::ExpandCommands(&scanned, &results, check) == parser::ScanResult::kPassLimit) {
    Error(at, doc->label, item,
          "holds more than " + std::to_string(parser::kMaxScanPasses) +
              " commands; signing stops expanding a text after that many");
  }
}

}  // namespace

STATUS ReadConfigFile(const std::string& path, const ReadOptions& options, ConfigModel* model,
                      Diagnostics* diags) {
  *model = ConfigModel();
  std::string text, why;
  // The configuration file itself is read with an empty base, so it is not confined to any folder,
  // only limited to kMaxConfigFileBytes.
  if (!ReadRegularFile({}, path, kMaxConfigFileBytes, &text, &why)) {
    diags->Add(Diagnostic{.file = path, .message = "cannot read the file: " + why});
    return ERR_ADMIN_FILE;
  }
  model->base_dir = fs::path(path).parent_path().string();
  // The same rule as the Reader's base folder: a bare file name gives ".".
  if (model->base_dir.empty()) model->base_dir = ".";
  yaml::Tree tree;
  yaml::SyntaxError error;
  if (!tree.Parse(text, &error)) {
    diags->Add(Diagnostic{.file = path,
                          .line = error.mark.line + 1,
                          .column = error.mark.column + 1,
                          .message = error.message});
    return ERR_ADMIN_SYNTAX;
  }
  // Counts are compared rather than checking for an empty list, because diags may already hold the
  // caller's entries. Any entry added by the Reader makes the import fail.
  size_t before = diags->size();
  Reader reader(path, options, diags);
  reader.Read(tree.Root(), model);
  if (diags->size() == before) return NOERROR;
  return reader.file_error() ? ERR_ADMIN_FILE : ERR_ADMIN_CONTENT;
}

}  // namespace zoza::admin
