// The document kinds of the signature configuration database that `zoza config` imports and
// exports, and every item of each kind with its type. The table is the one place that says which
// items the system reads; importers refuse anything else, so that a misspelt item name is an
// error instead of a setting that silently does nothing.
//
// Constant data; thread-safe.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace zoza::admin {

enum class ItemKind {
  kText,       // text
  kTextList,   // text list (a single text is taken as a one-entry list)
  kNumber,     // number
  kTime,       // time
  kHtmlMime,   // an HTML file (with its images) stored as MIME part items
  kPlainMime,  // a plain-text file stored as one MIME part item
  kTextFile,   // a file whose content is stored as a text item
  kRichText,   // an HTML file (with its images) converted to one rich-text item; the document's
               // $Fonts holds the faces of all its rich-text items
  kSecret,     // text stored protected with the server's key (see platform/base/secret.h)
};

struct ItemDef {
  std::string_view name;
  ItemKind kind;
  bool required = false;
  bool formula = false;  // a formula (template commands allowed): checked by compiling it
};

struct KindDef;

struct ChildDef {
  std::string_view yaml_key;  // key under the parent document ("subSignatures")
  const KindDef* kind;
};

struct KindDef {
  std::string_view yaml_key;  // top-level key of the file ("configurations")
  std::string_view label;     // for messages ("configuration")
  std::string_view form;      // Form item of its documents
  std::string_view key_item;  // the item that identifies a document of the kind
  bool key_is_number = false;
  bool is_child = false;         // a response document of a parent
  bool has_attachments = false;  // may carry $FILE attachments
  std::vector<ItemDef> items;
  std::vector<ChildDef> children;
  // Items that the server writes on these documents; kept by imports, left out of exports.
  std::vector<std::string_view> runtime_items;
};

// Top-level kinds in file order.
std::span<const KindDef* const> TopLevelKinds();
// Every kind, children included.
std::span<const KindDef* const> AllKinds();
const KindDef* KindByForm(std::string_view form);
const ItemDef* FindItem(const KindDef& kind, std::string_view name);
// Whether the kind has rich-text items, whose faces its documents keep in kFontsItem.
bool HasRichTextItems(const KindDef& kind);
inline constexpr std::string_view kFontsItem = "$Fonts";

// The database profile that holds ErrorRecipients, and its items.
inline constexpr std::string_view kProfileName = "ZozaProfile";
inline constexpr std::string_view kProfileYamlKey = "profile";
std::span<const ItemDef> ProfileItems();

inline constexpr std::string_view kAttachmentsKey = "$FILE";

}  // namespace zoza::admin
