// An index of the configuration documents of a database by kind and key, read in one pass.
// Belongs to one thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tools/admin/schema.h"

namespace zoza::admin {

struct IndexedDoc {
  const KindDef* kind = nullptr;
  platform::NOTEID id = 0;
  platform::NOTEID parent = 0;
  std::string key;  // as stored (UTF-8); numbers in their text form
};

class ConfigIndex {
 public:
  // Reads every document of the database. Documents of other forms are not indexed.
  platform::STATUS Load(platform::DBHANDLE db);

  // The first document (lowest note ID) of a top-level kind with that key, ignoring case; 0 when
  // there is none.
  platform::NOTEID Find(const KindDef& kind, const std::string& key) const;
  // Responses of `parent` that are of one of the configuration kinds.
  std::vector<const IndexedDoc*> Children(platform::NOTEID parent) const;
  // Every top-level document of a kind, ordered by key (ignoring case) then note ID.
  std::vector<const IndexedDoc*> OfKind(const KindDef& kind) const;
  size_t size() const { return docs_.size(); }

 private:
  std::vector<IndexedDoc> docs_;
  std::map<std::pair<const KindDef*, std::string>, platform::NOTEID> by_key_;
  std::multimap<platform::NOTEID, size_t> by_parent_;
};

// The key of a document as text (a number key in its file form).
std::string KeyText(platform::NOTEHANDLE note, const KindDef& kind);

}  // namespace zoza::admin
