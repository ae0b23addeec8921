// The configuration documents of one import, as read and checked from a file, before anything is
// written: every item already in its stored form, every referenced file read.
//
// Plain data; belongs to one caller.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/ods/cd_text.h"
#include "tools/admin/schema.h"

namespace zoza::admin {

struct Location {
  std::string file;
  int line = 0;
  int column = 0;
};

// One item as it will be stored. MIME signatures are several items of one name.
struct StoredItem {
  std::string name;
  platform::WORD flags = 0;
  std::vector<platform::BYTE> value;  // type word included
  friend bool operator==(const StoredItem&, const StoredItem&) = default;
};

struct Attachment {
  std::string name;  // the file name stored in the $FILE item
  std::string data;
  // A picture that an !image command shows: stored as shown in the document (FILE_FLAG_INDOC),
  // which keeps it from being sent as a file with the signature.
  bool picture = false;
  Location where;
};

// A secret given as a reference in the file; resolved against the database when writing, so
// that an unchanged secret keeps its stored form.
struct SecretItem {
  std::string item;
  std::string clear;       // from !env: the clear text
  std::string protected_;  // from !secret: the stored form as exported
  Location where;
};

// A picture named by an !image command of a signature: view, key and file of the command.
struct ImageReference {
  std::string view;
  std::string key;
  std::string file;
  std::string source_dir;  // folder of the signature file, where the picture file is looked for
  Location where;
};

struct ConfigDoc {
  const KindDef* kind = nullptr;
  std::string key;    // text of the key item (UTF-8); a number key in its text form
  std::string label;  // for messages: `configuration "DEFAULT"`
  Location where;
  std::vector<StoredItem> items;  // Form first, then the items in file order
  std::vector<SecretItem> secrets;
  std::vector<Attachment> attachments;
  std::vector<ImageReference> images;
  std::vector<ConfigDoc> children;
  // The faces of the document's rich-text items, shared by all of them; stored as $Fonts.
  std::vector<platform::CDFACE> fonts;
};

struct ConfigModel {
  std::string base_dir;         // the configuration file's folder: every file it names lies inside
  std::vector<ConfigDoc> docs;  // top-level documents in file order
  std::optional<std::vector<StoredItem>> profile;  // the ErrorRecipients profile, when given
  Location profile_where;
};

}  // namespace zoza::admin
