#include "tools/mailconv/export_headers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "emailmime/header_block.h"
#include "platform/base/ascii.h"
#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "tools/mailconv/header_items.h"

namespace mailconv {

using emailmime::FindField;
using emailmime::HeaderBlock;
using emailmime::HeaderField;
using emailmime::IsMimeField;
using emailmime::LineEndOf;
using emailmime::SplitHeaderBlock;

namespace {

using namespace platform;

// An item's value as export reads it: views of the note's bytes (the note does not change while
// its header block is built).
struct NoteValue {
  bool present = false;
  bool readable = false;  // text, text list or time
  WORD type = 0;
  std::vector<std::string_view> texts;
  TIMEDATE time;
};

// The first item of a name as the note holds it (views of the note's bytes).
struct StoredItem {
  bool present = false;
  WORD type = 0;
  std::span<const BYTE> value;  // type word included
};

// Reads into *v, whose list keeps its room from one item to the next.
void ReadNoteValue(const StoredItem& item, NoteValue* v) {
  v->present = item.present;
  v->readable = false;
  v->type = item.type;
  v->texts.clear();
  if (!item.present) return;
  const std::span<const BYTE> data = item.value.size() >= 2 ? item.value.subspan(2) : item.value;
  if (v->type == TYPE_TEXT) {
    v->texts.emplace_back(AsText(data));
    v->readable = true;
  } else if (v->type == TYPE_TEXT_LIST) {
    v->readable = ReadTextList(data, false, &v->texts) == NOERROR;
  } else if (v->type == TYPE_TIME) {
    v->readable = ReadTimeDate(data, &v->time) == NOERROR;
  }
}

bool SameValue(const HeaderItem& h, const NoteValue& v) {
  if (!v.present || !v.readable) return false;
  if (h.kind == ItemKind::kTime) return v.type == TYPE_TIME && v.time == h.time;
  return v.type != TYPE_TIME &&
         std::equal(v.texts.begin(), v.texts.end(), h.texts.begin(), h.texts.end());
}

// What happens to each field of the raw block.
struct FieldPlan {
  bool drop = false;
  std::string insert_before;  // lines written in its place (before it when it is kept)
};

// Item and header names compare without regard to ASCII case: sets and maps of them hash and
// compare the names as they are, with no lower-cased copy of each name.
struct NoCaseHash {
  size_t operator()(std::string_view s) const {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(AsciiToLower(c))) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};
struct NoCaseEqual {
  bool operator()(std::string_view a, std::string_view b) const { return AsciiEqualsNoCase(a, b); }
};

// Up to this many names are searched one by one (a message's few header fields and items, where
// hashing each name costs more than the search); more are hashed, so that a message with many
// distinct fields or items is handled in linear time.
constexpr size_t kFewNames = 16;

// Names (views the caller keeps alive) to numbers, without regard to ASCII case.
class NoCaseIndex {
 public:
  static constexpr size_t kNone = SIZE_MAX;
  // Adds name -> number unless the name is there already; true when it was added.
  bool Insert(std::string_view name, size_t number) {
    if (Find(name) != kNone) return false;
    if (!many_.empty()) {
      many_.emplace(name, number);
    } else if (count_ < kFewNames) {
      few_[count_++] = {name, number};
    } else {
      many_.insert(few_.begin(), few_.end());
      many_.emplace(name, number);
    }
    return true;
  }
  size_t Find(std::string_view name) const {
    if (!many_.empty()) {
      auto it = many_.find(name);
      return it == many_.end() ? kNone : it->second;
    }
    for (size_t i = 0; i < count_; ++i) {
      if (AsciiEqualsNoCase(few_[i].first, name)) return few_[i].second;
    }
    return kNone;
  }

 private:
  std::array<std::pair<std::string_view, size_t>, kFewNames> few_;  // while many_ is empty
  size_t count_ = 0;
  std::unordered_map<std::string_view, size_t, NoCaseHash, NoCaseEqual> many_;
};

// An item of the note that may become a header field. Views of the note's name and value.
struct NewItem {
  std::string_view name;
  std::string header;
  ItemKind kind;
  StoredItem stored;
};

// The note's items as export reads them, in one pass over the note (rather than a search of the
// note for each name): the first item of each name the block gave, by its number in `known`, and
// in item order the first item of each other name whose HeaderNameForNewItem is not empty.
struct NoteItems {
  std::vector<StoredItem> known;
  std::vector<NewItem> candidates;
};
NoteItems ReadNoteItems(NOTEHANDLE note, const NoCaseIndex& known, size_t known_count) {
  NoteItems out;
  out.known.resize(known_count);
  out.candidates.reserve(kFewNames);
  NoCaseIndex seen;
  std::string_view previous;  // the name of the item before: a run of items of one name (the
                              // Body parts) is looked at once, as only its first item counts
  (void)NSFItemScan(note, [&](const ItemInfo& info) -> STATUS {  // never stops the scan
    if (!previous.empty() && AsciiEqualsNoCase(info.name, previous)) return NOERROR;
    previous = info.name;
    const StoredItem stored{true, info.type, info.value};
    if (size_t k = known.Find(info.name); k != NoCaseIndex::kNone) {
      if (!out.known[k].present) out.known[k] = stored;
      return NOERROR;
    }
    ItemKind kind;
    std::string header = HeaderNameForNewItem(info.name, &kind);
    if (!header.empty() && seen.Insert(info.name, 0))
      out.candidates.push_back({info.name, std::move(header), kind, stored});
    return NOERROR;
  });
  return out;
}

}  // namespace

void AppendHeaderBlock(NOTEHANDLE note, std::string_view raw, std::string_view root_headers,
                       std::string* out) {
  // Split and derived once for import and export (DeriveHeadersOf): the views point into
  // `headers`, which holds bytes equal to `raw`.
  const std::shared_ptr<const DerivedHeaders> headers = DeriveHeadersOf(raw);
  const HeaderBlock& block = headers->block;
  const std::vector<HeaderItem>& derived = headers->items;
  const std::string_view le = LineEndOf(block);
  std::vector<FieldPlan> plan(block.fields.size());
  std::string appended;
  bool changed = false;

  std::vector<const HeaderItem*> owner(block.fields.size(), nullptr);
  for (const HeaderItem& h : derived) {
    for (size_t i : h.fields) owner[i] = &h;
  }

  NoCaseIndex known;  // item names the block gave, by their number in `derived`
  for (size_t k = 0; k < derived.size(); ++k) known.Insert(derived[k].item, k);
  const NoteItems items = ReadNoteItems(note, known, derived.size());

  // Items the block gave: unchanged, rewritten or deleted.
  NoteValue v;
  for (size_t k = 0; k < derived.size(); ++k) {
    const HeaderItem& h = derived[k];
    if (!h.write_back) continue;
    ReadNoteValue(items.known[k], &v);
    if (SameValue(h, v)) continue;
    bool deleted =
        !v.present || !v.readable || (h.kind == ItemKind::kTime) != (v.type == TYPE_TIME);
    if (deleted && h.keep_when_deleted) continue;
    changed = true;
    for (size_t i : h.fields) plan[i].drop = true;
    if (!deleted) {
      AppendHeaderLines(h.header, h.kind, v.texts, v.time, le,
                        &plan[h.fields.front()].insert_before);
    }
  }

  // The root part's headers replace the top-level MIME fields when they changed. Empty root
  // headers mean the import kept none (a header block past its limits): nothing to replace.
  if (!root_headers.empty() && root_headers != headers->root_headers) {
    changed = true;
    // Its fields without its empty line (the block keeps its own), MIME-Version first if absent.
    HeaderBlock root = SplitHeaderBlock(root_headers);
    std::string lines;
    for (const HeaderField& f : root.fields) {
      lines.append(f.raw);
      if (!f.raw.ends_with("\n") && !f.raw.ends_with("\r")) lines.append(le);
    }
    if (FindField(root, "MIME-Version") == nullptr) {
      lines.insert(0, "MIME-Version: 1.0" + std::string(le));
    }
    size_t first = block.fields.size();
    for (size_t i = 0; i < block.fields.size(); ++i) {
      if (!block.fields[i].name.empty() && IsMimeField(block.fields[i].name)) {
        plan[i].drop = true;
        first = std::min(first, i);
      }
    }
    if (first < block.fields.size()) {
      plan[first].insert_before += lines;
    } else {
      appended += lines;
    }
  }

  // Items the block did not give: stamps, X_ items, fixed items added since.
  // The fields of one name, in block order: found one by one in a block of a few fields, from a
  // map made on first use in a larger one.
  std::unordered_map<std::string_view, std::vector<size_t>, NoCaseHash, NoCaseEqual> fields_named;
  std::vector<size_t> same;
  auto find_fields = [&](std::string_view header) {
    same.clear();
    if (block.fields.size() <= kFewNames) {
      for (size_t i = 0; i < block.fields.size(); ++i) {
        if (AsciiEqualsNoCase(block.fields[i].name, header)) same.push_back(i);
      }
      return;
    }
    if (fields_named.empty()) {
      for (size_t i = 0; i < block.fields.size(); ++i) {
        fields_named[block.fields[i].name].push_back(i);
      }
    }
    if (auto named = fields_named.find(header); named != fields_named.end()) same = named->second;
  };
  NoCaseIndex written;  // header names added here (views of the candidates' headers)
  for (const NewItem& c : items.candidates) {
    const std::string& header = c.header;
    const ItemKind kind = c.kind;
    if (written.Find(header) != NoCaseIndex::kNone) continue;
    ReadNoteValue(c.stored, &v);
    if (!v.readable || (kind == ItemKind::kTime) != (v.type == TYPE_TIME)) continue;
    // A field of that name that a present item stands for (X-VXeSigProcessed for the stamp)
    // stays as it is. So does a Date that no item stands for because it could not be read: the
    // PostedDate a store gives such a message is the time of its deposit, not the author's date.
    // Another field that no item stands for is replaced.
    find_fields(header);
    bool owned = false;
    for (size_t i : same) {
      if (owner[i] != nullptr &&
          (!plan[i].drop || items.known[owner[i] - derived.data()].present)) {
        owned = true;
      }
    }
    if (owned || (kind == ItemKind::kTime && !same.empty())) continue;
    changed = true;
    written.Insert(header, 0);
    if (same.empty()) {
      AppendHeaderLines(header, kind, v.texts, v.time, le, &appended);
    } else {
      for (size_t i : same) plan[i].drop = true;
      AppendHeaderLines(header, kind, v.texts, v.time, le, &plan[same.front()].insert_before);
    }
  }

  if (!changed) {
    out->append(raw);
    return;
  }
  // A block that ended without its empty line (a line that is no header line, the size limit, the
  // end of the message) gets none: what followed stays where it was. Lines added to it go first
  // (after an envelope "From " line), never next to what follows the block.
  if (block.separator.empty() && !appended.empty()) {
    size_t at = !block.fields.empty() && block.fields[0].name.empty() ? 1 : 0;
    if (at < block.fields.size()) {
      plan[at].insert_before.insert(0, appended);
      appended.clear();
    }
  }
  const size_t start = out->size();
  out->reserve(start + raw.size() + appended.size() + 256);
  // Every piece starts a line. A bare CR that ends the text so far would, before a piece that
  // starts with LF (an empty line ending in LF), read as one CR LF line end together with it, and
  // the empty line that ends the block would be gone: such a CR gets its LF.
  // A last field cut off by the end of the message gets a line end only when something follows.
  bool open_line = false;
  auto add = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (open_line) out->append(le);
    if (piece.front() == '\n' && out->size() > start && out->back() == '\r') out->push_back('\n');
    out->append(piece);
    open_line = !piece.ends_with("\n") && !piece.ends_with("\r");
  };
  for (size_t i = 0; i < block.fields.size(); ++i) {
    add(plan[i].insert_before);
    if (!plan[i].drop) add(block.fields[i].raw);
  }
  add(appended);
  add(block.separator);
}

}  // namespace mailconv
