#include "tools/mailconv/export_headers.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
using emailmime::RootPartHeaders;
using emailmime::SplitHeaderBlock;

namespace {

using namespace platform;

// An item's value as export reads it.
struct NoteValue {
  bool present = false;
  bool readable = false;  // text, text list or time
  WORD type = 0;
  std::vector<std::string> texts;
  TIMEDATE time;
};

NoteValue ReadNoteValue(NOTEHANDLE note, std::string_view name) {
  NoteValue v;
  std::span<const BYTE> value;
  if (NSFItemInfo(note, name, nullptr, &v.type, &value) != NOERROR) return v;
  v.present = true;
  std::span<const BYTE> data = value.size() >= 2 ? value.subspan(2) : value;
  if (v.type == TYPE_TEXT) {
    v.texts.emplace_back(AsText(data));
    v.readable = true;
  } else if (v.type == TYPE_TEXT_LIST) {
    std::vector<std::string_view> views;
    v.readable = ReadTextList(data, false, &views) == NOERROR;
    for (std::string_view t : views) v.texts.emplace_back(t);
  } else if (v.type == TYPE_TIME) {
    v.readable = ReadTimeDate(data, &v.time) == NOERROR;
  }
  return v;
}

bool SameValue(const HeaderItem& h, const NoteValue& v) {
  if (!v.present || !v.readable) return false;
  if (h.kind == ItemKind::kTime) return v.type == TYPE_TIME && v.time == h.time;
  return v.type != TYPE_TIME && v.texts == h.texts;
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
template <typename T>
using NoCaseSet = std::unordered_set<T, NoCaseHash, NoCaseEqual>;

// The distinct item names of the note, in item order: views of the note's names (the note does
// not change while its header block is built).
std::vector<std::string_view> ItemNames(NOTEHANDLE note) {
  std::vector<std::string_view> names;
  NoCaseSet<std::string_view> seen;
  (void)NSFItemScan(note, [&](const ItemInfo& info) -> STATUS {  // never stops the scan
    if (seen.insert(info.name).second) names.push_back(info.name);
    return NOERROR;
  });
  return names;
}

}  // namespace

std::string BuildHeaderBlock(NOTEHANDLE note, std::string_view raw, std::string_view root_headers) {
  HeaderBlock block = SplitHeaderBlock(raw);
  uint32_t ignored = 0;
  const std::shared_ptr<const std::vector<HeaderItem>> derived_items =
      DeriveHeaderItemsOf(raw, block, &ignored);
  const std::vector<HeaderItem>& derived = *derived_items;
  const std::string_view le = LineEndOf(block);
  std::vector<FieldPlan> plan(block.fields.size());
  std::string appended;
  bool changed = false;

  std::vector<const HeaderItem*> owner(block.fields.size(), nullptr);
  for (const HeaderItem& h : derived) {
    for (size_t i : h.fields) owner[i] = &h;
  }

  // Items the block gave: unchanged, rewritten or deleted.
  for (const HeaderItem& h : derived) {
    if (!h.write_back) continue;
    NoteValue v = ReadNoteValue(note, h.item);
    if (SameValue(h, v)) continue;
    bool deleted =
        !v.present || !v.readable || (h.kind == ItemKind::kTime) != (v.type == TYPE_TIME);
    if (deleted && h.keep_when_deleted) continue;
    changed = true;
    for (size_t i : h.fields) plan[i].drop = true;
    if (!deleted) {
      plan[h.fields.front()].insert_before =
          RenderHeaderLines(h.header, h.kind, v.texts, v.time, le);
    }
  }

  // The root part's headers replace the top-level MIME fields when they changed. Empty root
  // headers mean the import kept none (a header block past its limits): nothing to replace.
  if (!root_headers.empty() && root_headers != RootPartHeaders(block)) {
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
  // Hashed sets of names, so that a message with many distinct fields is handled in linear time.
  NoCaseSet<std::string_view> known;  // item names the block gave
  for (const HeaderItem& h : derived) known.insert(h.item);
  std::unordered_map<std::string_view, std::vector<size_t>, NoCaseHash, NoCaseEqual>
      fields_named;  // in block order
  for (size_t i = 0; i < block.fields.size(); ++i) {
    fields_named[block.fields[i].name].push_back(i);
  }
  NoCaseSet<std::string> written;  // header names added here
  for (std::string_view name : ItemNames(note)) {
    if (known.count(name) != 0) continue;
    ItemKind kind;
    std::string header = HeaderNameForNewItem(name, &kind);
    if (header.empty()) continue;
    if (written.count(header) != 0) continue;
    NoteValue v = ReadNoteValue(note, name);
    if (!v.readable || (kind == ItemKind::kTime) != (v.type == TYPE_TIME)) continue;
    // A field of that name that a present item stands for (X-VXeSigProcessed for the stamp)
    // stays as it is. So does a Date that no item stands for because it could not be read: the
    // PostedDate a store gives such a message is the time of its deposit, not the author's date.
    // Another field that no item stands for is replaced.
    auto named = fields_named.find(header);
    static const std::vector<size_t> kNoFields;
    const std::vector<size_t>& same = named == fields_named.end() ? kNoFields : named->second;
    bool owned = false;
    for (size_t i : same) {
      if (owner[i] != nullptr && (!plan[i].drop || NSFItemIsPresent(note, owner[i]->item))) {
        owned = true;
      }
    }
    if (owned || (kind == ItemKind::kTime && !same.empty())) continue;
    std::string lines = RenderHeaderLines(header, kind, v.texts, v.time, le);
    changed = true;
    written.insert(header);
    if (same.empty()) {
      appended += lines;
    } else {
      for (size_t i : same) plan[i].drop = true;
      plan[same.front()].insert_before += lines;
    }
  }

  if (!changed) return std::string(raw);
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
  std::string out;
  out.reserve(raw.size() + appended.size() + 256);
  // Every piece starts a line. A bare CR that ends the text so far would, before a piece that
  // starts with LF (an empty line ending in LF), read as one CR LF line end together with it, and
  // the empty line that ends the block would be gone: such a CR gets its LF.
  // A last field cut off by the end of the message gets a line end only when something follows.
  bool open_line = false;
  auto add = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (open_line) out.append(le);
    if (piece.front() == '\n' && !out.empty() && out.back() == '\r') out.push_back('\n');
    out.append(piece);
    open_line = !piece.ends_with("\n") && !piece.ends_with("\r");
  };
  for (size_t i = 0; i < block.fields.size(); ++i) {
    add(plan[i].insert_before);
    if (!plan[i].drop) add(block.fields[i].raw);
  }
  add(appended);
  add(block.separator);
  return out;
}

}  // namespace mailconv
