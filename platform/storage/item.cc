// Items of an open note.
#include <algorithm>
#include <cstring>

#include "platform/base/ascii.h"
#include "platform/ods/values.h"
#include "platform/storage/internal.h"
#include "platform/text/translate.h"

namespace platform {
namespace storage {
namespace {

// Item names are at most this long; longer names are refused rather than cut.
constexpr size_t kMaxItemName = 255;
// A single value may not exceed what the stored form and SQLite hold comfortably; attachment
// bodies belong in database objects.
constexpr size_t kMaxValue = 64u * 1024 * 1024;

// Reads and changes the items of an open note, all in memory: nothing here touches the database,
// and the changes reach the file only when the note is written (NSFNoteUpdate). Every public call
// first validates its handle through CheckNote, which may load a deferred note's items, then works
// on the note's ItemList either by name or by ITEMREF. An ITEMREF carries an item's serial, not
// its position, so it keeps pointing at the same item while others are added or erased. The
// setters leave one item of a name, at the first one's position; the appenders add another item of
// the name at the end.
STATUS CheckName(std::string_view name) {
  // An empty name or one longer than 255 bytes is refused, not cut: a 256-byte name gives
  // ERR_ITEM_NAME.
  if (name.empty() || name.size() > kMaxItemName) return ERR_ITEM_NAME;
  // A NUL anywhere inside the name is refused too, whatever its length.
  if (name.find('\0') != std::string_view::npos) return ERR_ITEM_NAME;
  return NOERROR;
}

// The first item of the name in list order; Find answers size() when there is none, which becomes
// nullptr here.
Item* FindFirst(NoteObject* n, std::string_view name) {
  size_t i = n->items.Find(name);
  return i < n->items.size() ? &n->items[i] : nullptr;
}

// The item's current position, found by serial; size() once the item has been erased, which every
// caller turns into ERR_ITEM_NOT_FOUND.
size_t IndexOf(NoteObject* n, ITEMREF ref) {
  return n->items.PositionOf(ref.serial);
}

// Fills only the outputs the caller asked for (non-null); the span views the item's own bytes.
void Report(const Item& it, ITEMREF* item, WORD* type, std::span<const BYTE>* value) {
  if (item != nullptr) item->serial = it.serial;
  if (type != nullptr) *type = it.type();
  if (value != nullptr) *value = std::span<const BYTE>(it.value);
}

// The first entry of a text or text list value; empty for an empty list. A text, the usual item,
// is read in place without a list of its entries made first.
STATUS FirstTextEntry(std::span<const BYTE> value, std::string_view* out) {
  WORD type = 0;
  std::span<const BYTE> data;
  // A plain TYPE_TEXT is read in place; anything else, including a value whose type cannot be
  // split off, goes to DecodeTextEntries, which supplies the error status.
  if (ItemValueSplit(value, &type, &data) == NOERROR && type == TYPE_TEXT) {
    *out = AsText(data);
    return NOERROR;
  }
  std::vector<std::string_view> entries;
  if (STATUS st = DecodeTextEntries(value, &entries)) return st;
  *out = entries.empty() ? std::string_view() : entries[0];
  return NOERROR;
}

// Copies at most size - 1 bytes, as cut by LmbcsCutLength, and always ends with a NUL; for
// "abcdefg" into size 5 a plain ASCII cut gives "abcd" and returns 4. A null buffer or size 0
// writes nothing and returns 0.
WORD CopyBounded(std::string_view text, char* buf, WORD size) {
  if (buf == nullptr || size == 0) return 0;
  size_t n = LmbcsCutLength(text, size - 1u);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return static_cast<WORD>(n);
}

STATUS AppendItem(NoteObject* n, WORD flags, std::string_view name, ItemValue value,
                  ITEMREF* item) {
  if (STATUS st = CheckName(name)) return st;
  // A value shorter than two bytes cannot even hold its type WORD.
  if (value.size() < 2) return ERR_BAD_VALUE;
  if (value.size() > kMaxValue) return ERR_ITEM_TOO_LARGE;
  // Always appended at the end; the new item's serial is what the caller's ITEMREF receives.
  Item& it = n->items.Append(name, flags, std::move(value));
  if (item != nullptr) item->serial = it.serial;
  return NOERROR;
}

STATUS ReplaceAll(NoteObject* n, WORD flags, std::string_view name, std::vector<BYTE> value) {
  if (STATUS st = CheckName(name)) return st;
  // Keep the position of the first item of the name so that rewriting a field does not move it.
  const size_t first = n->items.Find(name);
  // No item of the name yet: AppendItem makes one and runs its own size checks.
  if (first == n->items.size()) return AppendItem(n, flags, name, std::move(value), nullptr);
  if (value.size() > kMaxValue) return ERR_ITEM_TOO_LARGE;
  // Rewritten in place, so the first item keeps its serial and position and an ITEMREF to it stays
  // valid.
  n->items[first].flags = flags;
  n->items[first].value = std::move(value);
  // A single item of the name: nothing to remove, and no scan of the list.
  if (n->items.FindNext(first, name) == n->items.size()) return NOERROR;
  const DWORD keep = n->items[first].serial;
  // Every later item of the name is dropped, matched without case: items A, B, a become A (new
  // value), B.
  n->items.EraseIf(
      [&](const Item& it) { return it.serial != keep && AsciiEqualsNoCase(it.name, name); });
  return NOERROR;
}

}  // namespace
}  // namespace storage

using namespace storage;

STATUS NSFItemInfo(NOTEHANDLE h, std::string_view name, ITEMREF* item, WORD* type,
                   std::span<const BYTE>* value) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  Item* it = FindFirst(n, name);
  if (it == nullptr) return ERR_ITEM_NOT_FOUND;
  Report(*it, item, type, value);
  return NOERROR;
}

// Continues after `prev`; when `prev` has been erased the answer is ERR_ITEM_NOT_FOUND rather than
// a restart from the first item.
STATUS NSFItemInfoNext(NOTEHANDLE h, ITEMREF prev, std::string_view name, ITEMREF* item, WORD* type,
                       std::span<const BYTE>* value) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  size_t i = IndexOf(n, prev);
  if (i == n->items.size()) return ERR_ITEM_NOT_FOUND;
  i = n->items.FindNext(i, name);
  if (i == n->items.size()) return ERR_ITEM_NOT_FOUND;
  Report(n->items[i], item, type, value);
  return NOERROR;
}

STATUS NSFItemQuery(NOTEHANDLE h, ITEMREF ref, ItemInfo* info) {
  NoteObject* n = CheckNote(h);
  // A null `info` is reported as ERR_INVALID_HANDLE, the same as a bad handle.
  if (n == nullptr || info == nullptr) return ERR_INVALID_HANDLE;
  size_t i = IndexOf(n, ref);
  if (i == n->items.size()) return ERR_ITEM_NOT_FOUND;
  const Item& it = n->items[i];
  info->ref.serial = it.serial;
  info->name = it.name;
  info->flags = it.flags;
  info->type = it.type();
  info->value = it.value;
  return NOERROR;
}

STATUS NSFItemScan(NOTEHANDLE h, const std::function<STATUS(const ItemInfo&)>& fn) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  for (size_t i = 0; i < n->items.size(); ++i) {
    const Item& it = n->items[i];
    ItemInfo info;
    info.ref.serial = it.serial;
    info.name = it.name;
    info.flags = it.flags;
    info.type = it.type();
    info.value = it.value;
    // The first status other than NOERROR from `fn` stops the scan and is returned as it is.
    if (STATUS st = fn(info)) return st;
  }
  return NOERROR;
}

STATUS NSFItemShareValue(NOTEHANDLE h, ITEMREF ref, std::shared_ptr<const std::vector<BYTE>>* out) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  size_t i = IndexOf(n, ref);
  if (i == n->items.size()) return ERR_ITEM_NOT_FOUND;
  *out = n->items[i].value.Share();
  return NOERROR;
}

bool NSFItemIsPresent(NOTEHANDLE h, std::string_view name) {
  NoteObject* n = CheckNote(h);
  // False both for a bad handle and for a missing item.
  return n != nullptr && FindFirst(n, name) != nullptr;
}

DWORD NSFItemCount(NOTEHANDLE h) {
  NoteObject* n = CheckNote(h);
  return n ? static_cast<DWORD>(n->items.size()) : 0;
}

WORD NSFItemGetText(NOTEHANDLE h, std::string_view name, char* buf, WORD size) {
  // Cleared first, so every failure leaves an empty string; 0 means failure or empty text alike.
  if (buf != nullptr && size > 0) buf[0] = '\0';
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return 0;
  Item* it = FindFirst(n, name);
  if (it == nullptr) return 0;
  if (it->type() == TYPE_TEXT || it->type() == TYPE_TEXT_LIST) {
    std::string_view first;
    if (FirstTextEntry(it->value, &first) != NOERROR) return 0;
    // A text list gives only its first entry here.
    return CopyBounded(first, buf, size);
  }
  std::string text;
  // Other types are converted whole, list entries joined by ';'.
  if (ValueToText(it->value, ';', &text) != NOERROR) return 0;
  return CopyBounded(text, buf, size);
}

WORD NSFItemGetTextListEntries(NOTEHANDLE h, std::string_view name) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return 0;
  Item* it = FindFirst(n, name);
  if (it == nullptr) return 0;
  std::vector<std::string_view> entries;
  // A TYPE_TEXT counts as one entry; a type other than text gives 0, as DecodeTextEntries refuses
  // it.
  if (DecodeTextEntries(it->value, &entries) != NOERROR) return 0;
  return static_cast<WORD>(entries.size());
}

WORD NSFItemGetTextListEntry(NOTEHANDLE h, std::string_view name, WORD index, char* buf,
                             WORD size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return 0;
  Item* it = FindFirst(n, name);
  if (it == nullptr) return 0;
  std::vector<std::string_view> entries;
  // An index past the last entry leaves the buffer empty and returns 0.
  if (DecodeTextEntries(it->value, &entries) != NOERROR || index >= entries.size()) return 0;
  return CopyBounded(entries[index], buf, size);
}

WORD NSFItemConvertToText(NOTEHANDLE h, std::string_view name, char* buf, WORD size,
                          char separator) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return 0;
  Item* it = FindFirst(n, name);
  if (it == nullptr) return 0;
  std::string text;
  // Unlike NSFItemGetText, a text list is returned whole, joined by the caller's separator.
  if (ValueToText(it->value, separator, &text) != NOERROR) return 0;
  return CopyBounded(text, buf, size);
}

namespace {

// A number or time item; a range of them yields its first value.
template <class T, class Range>
bool GetFirstValue(NOTEHANDLE h, std::string_view name, WORD scalar_type, WORD range_type,
                   STATUS (*read)(std::span<const BYTE>, T*),
                   STATUS (*read_range)(std::span<const BYTE>, Range*), T* out) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr || out == nullptr) return false;
  Item* it = FindFirst(n, name);
  if (it == nullptr) return false;
  WORD type = 0;
  std::span<const BYTE> data;
  if (ItemValueSplit(it->value, &type, &data) != NOERROR) return false;
  // A single value is read directly; otherwise only the matching range type is accepted, and an
  // empty range is false.
  if (type == scalar_type) return read(data, out) == NOERROR;
  Range r;
  if (type != range_type || read_range(data, &r) != NOERROR || r.values.empty()) return false;
  *out = r.values[0];
  return true;
}

}  // namespace

bool NSFItemGetNumber(NOTEHANDLE h, std::string_view name, NUMBER* out) {
  return GetFirstValue<NUMBER, NumberRange>(h, name, TYPE_NUMBER, TYPE_NUMBER_RANGE, ReadNumber,
                                            ReadNumberRange, out);
}

bool NSFItemGetTime(NOTEHANDLE h, std::string_view name, TIMEDATE* out) {
  return GetFirstValue<TIMEDATE, TimeRange>(h, name, TYPE_TIME, TYPE_TIME_RANGE, ReadTimeDate,
                                            ReadTimeRange, out);
}

// Like NSFItemGetText but unbounded, and nullopt tells a missing or unreadable item apart from
// empty text.
std::optional<std::string> NSFItemGetTextString(NOTEHANDLE h, std::string_view name) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return std::nullopt;
  Item* it = FindFirst(n, name);
  if (it == nullptr) return std::nullopt;
  if (it->type() == TYPE_TEXT || it->type() == TYPE_TEXT_LIST) {
    std::string_view first;
    if (FirstTextEntry(it->value, &first) != NOERROR) return std::nullopt;
    return std::string(first);
  }
  std::string text;
  if (ValueToText(it->value, ';', &text) != NOERROR) return std::nullopt;
  return text;
}

std::vector<std::string> NSFItemGetTextList(NOTEHANDLE h, std::string_view name) {
  std::vector<std::string> out;
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return out;
  Item* it = FindFirst(n, name);
  if (it == nullptr) return out;
  std::vector<std::string_view> entries;
  // Missing item, bad handle and a type other than text all give an empty list.
  if (DecodeTextEntries(it->value, &entries) != NOERROR) return out;
  out.assign(entries.begin(), entries.end());
  return out;
}

STATUS NSFItemSetText(NOTEHANDLE h, std::string_view name, std::string_view text) {
  // Plain text items are summary items.
  return NSFItemSetTextSummary(h, name, text, true);
}

STATUS NSFItemSetTextSummary(NOTEHANDLE h, std::string_view name, std::string_view text,
                             bool summary) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  if (text.size() > 0xFFFF) return ERR_ITEM_TOO_LARGE;  // text items keep 16-bit lengths
  return ReplaceAll(n, summary ? ITEM_SUMMARY : 0, name, TextValue(text));
}

STATUS NSFItemSetNumber(NOTEHANDLE h, std::string_view name, NUMBER value) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  return ReplaceAll(n, ITEM_SUMMARY, name, NumberValue(value));
}

STATUS NSFItemSetTime(NOTEHANDLE h, std::string_view name, const TIMEDATE& value) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  return ReplaceAll(n, ITEM_SUMMARY, name, TimeValue(value));
}

STATUS NSFItemSetTextList(NOTEHANDLE h, std::string_view name,
                          const std::vector<std::string>& entries, WORD flags) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  // Both the entry count and each entry must fit 16 bits, as the stored list keeps 16-bit counts
  // and lengths.
  if (entries.size() > 0xFFFF) return ERR_ITEM_TOO_LARGE;
  for (const std::string& e : entries) {
    if (e.size() > 0xFFFF) return ERR_ITEM_TOO_LARGE;
  }
  return ReplaceAll(n, flags, name, TextListValue(entries));
}

STATUS NSFItemAppendTextList(NOTEHANDLE h, std::string_view name, std::string_view entry,
                             bool allow_duplicates) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  if (entry.size() > 0xFFFF) return ERR_ITEM_TOO_LARGE;
  Item* it = FindFirst(n, name);
  if (it == nullptr) {
    // No item yet: a one-entry list, always flagged as summary.
    return AppendItem(n, ITEM_SUMMARY, name, TextListValue({std::string(entry)}), nullptr);
  }
  std::vector<std::string_view> entries;
  if (STATUS st = DecodeTextEntries(it->value, &entries)) return st;
  // Duplicates are matched exactly, with case; a duplicate is a success with no change.
  if (!allow_duplicates && std::find(entries.begin(), entries.end(), entry) != entries.end()) {
    return NOERROR;
  }
  if (entries.size() >= 0xFFFF) return ERR_ITEM_TOO_LARGE;
  std::vector<std::string> copy(entries.begin(), entries.end());
  copy.emplace_back(entry);
  // Only the first item of the name changes, and it becomes a text list even if it was a plain
  // text; its flags stay.
  it->value = TextListValue(copy);
  return NOERROR;
}

STATUS NSFItemAppend(NOTEHANDLE h, WORD flags, std::string_view name, WORD type,
                     std::span<const BYTE> data, ITEMREF* item) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  // MakeValue puts `type` in front of the raw data.
  return AppendItem(n, flags, name, MakeValue(type, data), item);
}

STATUS NSFItemAppendValue(NOTEHANDLE h, WORD flags, std::string_view name,
                          std::span<const BYTE> value, ITEMREF* item) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  // `value` is already in stored form, its type included.
  return AppendItem(n, flags, name, std::vector<BYTE>(value.begin(), value.end()), item);
}

STATUS NSFItemAppendValue(NOTEHANDLE h, WORD flags, std::string_view name,
                          std::vector<BYTE>&& value, ITEMREF* item) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  return AppendItem(n, flags, name, std::move(value), item);
}

STATUS NSFItemAppendShared(NOTEHANDLE h, WORD flags, std::string_view name,
                           std::shared_ptr<const std::vector<BYTE>> value, ITEMREF* item) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  if (value == nullptr) return ERR_BAD_VALUE;
  // A null shared value is refused before AppendItem.
  return AppendItem(n, flags, name, ItemValue(std::move(value)), item);
}

STATUS NSFItemAppendObject(NOTEHANDLE h, WORD flags, std::string_view name,
                           std::span<const BYTE> descriptor, ITEMREF* item) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  return AppendItem(n, flags, name, MakeValue(TYPE_OBJECT, descriptor), item);
}

STATUS NSFItemCopy(NOTEHANDLE dst_h, NOTEHANDLE src_h, ITEMREF ref) {
  NoteObject* dst = CheckNote(dst_h);
  NoteObject* src = CheckNote(src_h);
  if (dst == nullptr || src == nullptr) return ERR_INVALID_HANDLE;
  size_t i = IndexOf(src, ref);
  if (i == src->items.size()) return ERR_ITEM_NOT_FOUND;
  Item copy = src->items[i];  // copy first: src and dst may be the same note
  // The copy gets a new serial in `dst`; copied within one note it becomes a second item of the
  // same name.
  return AppendItem(dst, copy.flags, copy.name, std::move(copy.value), nullptr);
}

STATUS NSFItemReplaceValue(NOTEHANDLE h, ITEMREF ref, std::span<const BYTE> value) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  // Same limits as AppendItem; the type comes from the new value's own prefix, so it may change,
  // while flags and serial stay.
  if (value.size() < 2) return ERR_BAD_VALUE;
  if (value.size() > kMaxValue) return ERR_ITEM_TOO_LARGE;
  size_t i = IndexOf(n, ref);
  if (i == n->items.size()) return ERR_ITEM_NOT_FOUND;
  n->items[i].value.assign(value.begin(), value.end());
  return NOERROR;
}

STATUS NSFItemSetFlags(NOTEHANDLE h, ITEMREF ref, WORD flags) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  size_t i = IndexOf(n, ref);
  if (i == n->items.size()) return ERR_ITEM_NOT_FOUND;
  n->items[i].flags = flags;
  return NOERROR;
}

STATUS NSFItemDelete(NOTEHANDLE h, std::string_view name) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  if (n->items.Find(name) == n->items.size()) return ERR_ITEM_NOT_FOUND;
  // Every item of the name goes, matched without case.
  n->items.EraseIf([&](const Item& it) { return AsciiEqualsNoCase(it.name, name); });
  return NOERROR;
}

STATUS NSFItemDeleteByRef(NOTEHANDLE h, ITEMREF ref) {
  NoteObject* n = CheckNote(h);
  if (n == nullptr) return ERR_INVALID_HANDLE;
  size_t i = IndexOf(n, ref);
  if (i == n->items.size()) return ERR_ITEM_NOT_FOUND;
  // Only the referenced item goes; others of the same name stay.
  n->items.Erase(i);
  return NOERROR;
}

}  // namespace platform
