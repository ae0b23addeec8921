/*
 * Reads and writes item values, text lists, numbers, times and ranges through OdsReader and
 * OdsWriter. Readers decode into a local first and store to the caller's output only on success,
 * so a failed read leaves that output as it was. Writers check every count and length against the
 * 16-bit limit before appending anything. The list-editing calls decode the whole list, change it,
 * and encode it again.
 */
#include "platform/ods/values.h"

namespace platform {
namespace {

// The largest value a 16-bit count or length field can hold.
constexpr size_t kMaxCount = 0xFFFF;

// Reads the optional type word of a list; ERR_ITEM_TYPE for another type.
STATUS ReadListPrefix(OdsReader* r, bool prefix_data_type) {
  if (!prefix_data_type) return NOERROR;
  const WORD type = r->U16();
  if (!r->ok()) return ERR_ODS_SHORT;
  // Any type other than the text-list word is refused, TYPE_TEXT included.
  return type == TYPE_TEXT_LIST ? NOERROR : STATUS{ERR_ITEM_TYPE};
}

template <typename T>
STATUS ReadArray(OdsReader* r, size_t count, std::vector<T>* out) {
  out->clear();
  // Refuse before reserving: a damaged count must not make us allocate for it.
  if (count > r->remaining() / 8) return ERR_ODS_SHORT;
  out->reserve(count);
  for (size_t i = 0; i < count; ++i) {
    T v{};
    OdsVisit(*r, v);
    out->push_back(v);
  }
  // A count that passed the check above can still run short, for example 2 pairs in 20 bytes. The
  // reader's sticky failure reports that once, here.
  return r->status();
}

template <typename Value, typename Pair, typename Range>
STATUS ReadRange(std::span<const BYTE> data, Range* out) {
  OdsReader r(data);
  RANGE head;
  OdsVisit(r, head);
  Range tmp;
  // Values come before pairs, matching the stored order. Filling tmp keeps *out unchanged if
  // either array runs short.
  if (STATUS s = ReadArray<Value>(&r, head.ListEntries, &tmp.values); s != NOERROR) return s;
  if (STATUS s = ReadArray<Pair>(&r, head.RangeEntries, &tmp.pairs); s != NOERROR) return s;
  *out = std::move(tmp);
  return NOERROR;
}

template <typename Range>
STATUS AppendRange(const Range& range, std::vector<BYTE>* out) {
  // Checked before anything is written, so a refused range appends nothing and the WORD casts
  // below cannot truncate.
  if (range.values.size() > kMaxCount || range.pairs.size() > kMaxCount) return ERR_ODS_TOO_LARGE;
  OdsWriter w(out);
  RANGE head{static_cast<WORD>(range.values.size()), static_cast<WORD>(range.pairs.size())};
  OdsVisit(w, head);
  // Taken by value because OdsVisit needs a non-const reference, while range is const.
  for (auto v : range.values) OdsVisit(w, v);
  for (auto p : range.pairs) OdsVisit(w, p);
  return NOERROR;
}

}  // namespace

STATUS ItemValueSplit(std::span<const BYTE> value, WORD* type, std::span<const BYTE>* data) {
  OdsReader r(value);
  const WORD t = r.U16();
  if (!r.ok()) return ERR_ODS_SHORT;
  if (type != nullptr) *type = t;
  // Safe because the type word was read, so the value is at least 2 bytes long. Either output
  // pointer may be null.
  if (data != nullptr) *data = value.subspan(2);
  return NOERROR;
}

void AppendItemValue(WORD type, std::span<const BYTE> data, std::vector<BYTE>* out) {
  OdsWriter w(out);
  w.U16(type);
  w.Bytes(data);
}

std::vector<BYTE> MakeItemValue(WORD type, std::span<const BYTE> data) {
  std::vector<BYTE> out;
  out.reserve(data.size() + 2);
  AppendItemValue(type, data, &out);
  return out;
}

STATUS ReadNumber(std::span<const BYTE> data, NUMBER* out) {
  size_t pos = 0;
  return ODSReadMemory(data, &pos, out);
}

void AppendNumber(NUMBER value, std::vector<BYTE>* out) {
  // No size check is needed: a NUMBER always writes exactly 8 bytes.
  OdsWriter(out).F64(value);
}

STATUS ReadTimeDate(std::span<const BYTE> data, TIMEDATE* out) {
  size_t pos = 0;
  return ODSReadMemory(data, &pos, out);
}

void AppendTimeDate(const TIMEDATE& value, std::vector<BYTE>* out) {
  ODSWriteMemory(value, out);
}

STATUS ReadTextList(std::span<const BYTE> list, bool prefix_data_type,
                    std::vector<std::string_view>* out) {
  OdsReader r(list);
  if (STATUS s = ReadListPrefix(&r, prefix_data_type); s != NOERROR) return s;
  const WORD count = r.U16();
  // The 2N length bytes get a reader of their own, which leaves r at the first text. If the count
  // claims more length bytes than exist, r fails here, before the reserve. Count 0xFFFF with only
  // 2 bytes left is refused this way.
  OdsReader lengths(r.Bytes(size_t{count} * 2));
  if (!r.ok()) return ERR_ODS_SHORT;
  std::vector<std::string_view> texts;
  texts.reserve(count);
  // lengths spans exactly 2 * count bytes, so it cannot run short. Only r can fail, and one check
  // after the loop covers every text.
  for (WORD i = 0; i < count; ++i) texts.push_back(r.Text(lengths.U16()));
  if (!r.ok()) return ERR_ODS_SHORT;
  *out = std::move(texts);
  return NOERROR;
}

STATUS AppendTextList(std::span<const std::string_view> texts, bool prefix_data_type,
                      std::vector<BYTE>* out) {
  if (texts.size() > kMaxCount) return ERR_ODS_TOO_LARGE;
  // All sizes are checked before anything is written, so a failure appends nothing.
  for (std::string_view t : texts) {
    if (t.size() > kMaxCount) return ERR_ODS_TOO_LARGE;
  }
  OdsWriter w(out);
  if (prefix_data_type) w.U16(TYPE_TEXT_LIST);
  w.U16(static_cast<WORD>(texts.size()));
  // All the lengths first, then the texts back to back.
  for (std::string_view t : texts) w.U16(static_cast<WORD>(t.size()));
  for (std::string_view t : texts) w.Text(t);
  return NOERROR;
}

STATUS ListAllocate(WORD entries, bool prefix_data_type, std::vector<BYTE>* list) {
  if (list == nullptr) return ERR_INVALID_ARGUMENT;
  std::vector<BYTE> fresh;
  // A WORD count of empty texts always passes AppendTextList's limits. Encoding into fresh leaves
  // *list untouched until the end.
  const std::vector<std::string_view> empty(entries);
  if (STATUS s = AppendTextList(empty, prefix_data_type, &fresh); s != NOERROR) return s;
  *list = std::move(fresh);
  return NOERROR;
}

STATUS ListAddEntry(std::vector<BYTE>* list, bool prefix_data_type, WORD index,
                    std::string_view text) {
  if (list == nullptr) return ERR_INVALID_ARGUMENT;
  std::vector<std::string_view> texts;
  // The views in texts point into *list. That is why the new form is built in grown and only then
  // moved over *list.
  if (STATUS s = ReadTextList(*list, prefix_data_type, &texts); s != NOERROR) return s;
  // index equal to the count appends at the end.
  if (index > texts.size()) return ERR_LIST_INDEX;
  texts.insert(texts.begin() + index, text);
  std::vector<BYTE> grown;
  // The old size, plus the new text, plus its 2-byte length word.
  grown.reserve(list->size() + text.size() + 2);
  if (STATUS s = AppendTextList(texts, prefix_data_type, &grown); s != NOERROR) return s;
  *list = std::move(grown);
  return NOERROR;
}

STATUS ListGetText(std::span<const BYTE> list, bool prefix_data_type, WORD index,
                   std::string_view* text) {
  if (text == nullptr) return ERR_INVALID_ARGUMENT;
  OdsReader r(list);
  if (STATUS s = ReadListPrefix(&r, prefix_data_type); s != NOERROR) return s;
  const WORD count = r.U16();
  OdsReader lengths(r.Bytes(size_t{count} * 2));
  if (!r.ok()) return ERR_ODS_SHORT;
  // Checked after the lengths are read, so a cut list reports ERR_ODS_SHORT even when the index is
  // past its count.
  if (index >= count) return ERR_LIST_INDEX;
  size_t skip = 0;
  // Sums the lengths of the entries before index. For the texts "ab", "x", "cde" and index 2, skip
  // is 3 and the text read is 3 bytes long.
  for (WORD i = 0; i < index; ++i) skip += lengths.U16();
  r.Skip(skip);
  const std::string_view t = r.Text(lengths.U16());
  if (!r.ok()) return ERR_ODS_SHORT;
  *text = t;
  return NOERROR;
}

WORD ListGetNumEntries(std::span<const BYTE> list, bool prefix_data_type) {
  OdsReader r(list);
  if (ReadListPrefix(&r, prefix_data_type) != NOERROR) return 0;
  const WORD count = r.U16();
  // A wrong type word or a list too short for its count both give 0, the same as an empty list.
  return r.ok() ? count : 0;
}

STATUS ReadNumberRange(std::span<const BYTE> data, NumberRange* out) {
  return ReadRange<NUMBER, NUMBER_PAIR>(data, out);
}
STATUS AppendNumberRange(const NumberRange& range, std::vector<BYTE>* out) {
  return AppendRange(range, out);
}
STATUS ReadTimeRange(std::span<const BYTE> data, TimeRange* out) {
  return ReadRange<TIMEDATE, TIMEDATE_PAIR>(data, out);
}
STATUS AppendTimeRange(const TimeRange& range, std::vector<BYTE>* out) {
  return AppendRange(range, out);
}

}  // namespace platform
