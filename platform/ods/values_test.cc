/*
 * Tests the little-endian structure codec and the item value, text list and range helpers. Each
 * test builds bytes by hand or by writing, reads them back, and checks several things: the exact
 * stored bytes, a round trip through the helpers, that every truncated prefix fails with
 * ERR_ODS_SHORT, and that failed calls leave their outputs unchanged.
 */
#include "platform/ods/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/ods/cd_records.h"
#include "platform/ods/fileobject.h"
#include "platform/ods/mime.h"

namespace platform {
namespace {

using Bytes = std::vector<BYTE>;

// Makes byte literals from ints, each narrowed to a BYTE.
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<BYTE>(b));
  return out;
}

// The encoded size of a default T, to hold against ODSLength.
template <typename T>
size_t EncodedSize() {
  Bytes out;
  ODSWriteMemory(T{}, &out);
  return out.size();
}

// Ties the ODSLength table to the code: every enum value's table entry must equal what its
// OdsVisit actually writes.
TEST(OdsTest, EveryStructureWritesItsStatedLength) {
  const std::pair<OdsType, size_t> sizes[] = {
      {ODS_WORD, EncodedSize<WORD>()},
      {ODS_DWORD, EncodedSize<DWORD>()},
      {ODS_NUMBER, EncodedSize<NUMBER>()},
      {ODS_TIMEDATE, EncodedSize<TIMEDATE>()},
      {ODS_NUMBER_PAIR, EncodedSize<NUMBER_PAIR>()},
      {ODS_TIMEDATE_PAIR, EncodedSize<TIMEDATE_PAIR>()},
      {ODS_LIST, EncodedSize<LIST>()},
      {ODS_RANGE, EncodedSize<RANGE>()},
      {ODS_BSIG, EncodedSize<BSIG>()},
      {ODS_WSIG, EncodedSize<WSIG>()},
      {ODS_LSIG, EncodedSize<LSIG>()},
      {ODS_MIME_PART, EncodedSize<MIME_PART>()},
      {ODS_CDTEXT, EncodedSize<CDTEXT>()},
      {ODS_CDPARAGRAPH, EncodedSize<CDPARAGRAPH>()},
      {ODS_CDPABDEFINITION, EncodedSize<CDPABDEFINITION>()},
      {ODS_CDPABREFERENCE, EncodedSize<CDPABREFERENCE>()},
      {ODS_CDFONTTABLE, EncodedSize<CDFONTTABLE>()},
      {ODS_CDFACE, EncodedSize<CDFACE>()},
      {ODS_CDBEGINRECORD, EncodedSize<CDBEGINRECORD>()},
      {ODS_CDENDRECORD, EncodedSize<CDENDRECORD>()},
      {ODS_CDHOTSPOTBEGIN, EncodedSize<CDHOTSPOTBEGIN>()},
      {ODS_CDHOTSPOTEND, EncodedSize<CDHOTSPOTEND>()},
      {ODS_CDRESOURCE, EncodedSize<CDRESOURCE>()},
      {ODS_CDBAR, EncodedSize<CDBAR>()},
      {ODS_CDGRAPHIC, EncodedSize<CDGRAPHIC>()},
      {ODS_CDIMAGEHEADER, EncodedSize<CDIMAGEHEADER>()},
      {ODS_CDIMAGESEGMENT, EncodedSize<CDIMAGESEGMENT>()},
      {ODS_CDTABLEBEGIN, EncodedSize<CDTABLEBEGIN>()},
      {ODS_CDTABLECELL, EncodedSize<CDTABLECELL>()},
      {ODS_CDTABLEEND, EncodedSize<CDTABLEEND>()},
      {ODS_OBJECT_DESCRIPTOR, EncodedSize<OBJECT_DESCRIPTOR>()},
      {ODS_FILEOBJECT, EncodedSize<FILEOBJECT>()},
      {ODS_UNID, EncodedSize<UNID>()},
  };
  // Fails if an enum value was added without a row here.
  ASSERT_EQ(std::size(sizes), size_t{ODS_TYPE_COUNT});
  for (size_t i = 0; i < std::size(sizes); ++i) {
    // The rows must follow the enum order, so row i names the enum value i.
    EXPECT_EQ(sizes[i].first, static_cast<OdsType>(i));
    EXPECT_EQ(ODSLength(sizes[i].first), sizes[i].second) << i;
  }
  // Values outside the enum give 0 rather than reading past the table.
  EXPECT_EQ(ODSLength(ODS_TYPE_COUNT), 0);
  EXPECT_EQ(ODSLength(static_cast<OdsType>(0xFFFF)), 0);
  // The default CD structures carry their own length in their header.
  EXPECT_EQ(CDPABDEFINITION{}.Header.Length, ODSLength(ODS_CDPABDEFINITION));
  EXPECT_EQ(CDGRAPHIC{}.Header.Length, ODSLength(ODS_CDGRAPHIC));
  EXPECT_EQ(CDRESOURCE{}.Header.Length, ODSLength(ODS_CDRESOURCE));
}

TEST(OdsTest, ReadMemoryAdvancesAndShortReadsChangeNothing) {
  // With pos at 1, the WORD is read from 0x02 0x03, and the DWORD that follows from 0x04 to 0x07.
  const Bytes in = B({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
  size_t pos = 1;
  WORD w = 0;
  ASSERT_EQ(ODSReadMemory(in, &pos, &w), NOERROR);
  EXPECT_EQ(w, 0x0302);
  EXPECT_EQ(pos, 3u);
  DWORD d = 0;
  ASSERT_EQ(ODSReadMemory(in, &pos, &d), NOERROR);
  EXPECT_EQ(d, 0x07060504u);
  // Only one byte remains at pos 7, so the read fails. Both w and pos keep their earlier values.
  EXPECT_EQ(ODSReadMemory(in, &pos, &w), ERR_ODS_SHORT);
  EXPECT_EQ(w, 0x0302);
  EXPECT_EQ(pos, 7u);
  // The reader clamps the start to the span's end and fails instead of indexing past it.
  pos = 100;  // a cursor past the end is short, not a crash
  EXPECT_EQ(ODSReadMemory(in, &pos, &w), ERR_ODS_SHORT);
  EXPECT_EQ(ODSReadMemory<WORD>(in, nullptr, &w), ERR_INVALID_ARGUMENT);

  // From pos 4, 8 bytes would need 12, but the buffer holds 10, so nothing is written. From pos 2
  // the value fits exactly, ending at 10.
  BYTE buf[10] = {};
  pos = 4;
  const TIMEDATE td{{0x11223344, 0x00556677}};
  ASSERT_EQ(ODSWriteMemory(td, std::span<BYTE>(buf), &pos), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(buf[4], 0);
  pos = 2;
  ASSERT_EQ(ODSWriteMemory(td, std::span<BYTE>(buf), &pos), NOERROR);
  EXPECT_EQ(pos, 10u);
  // Each DWORD is stored low byte first: 0x11223344 becomes 44 33 22 11.
  EXPECT_EQ(Bytes(buf + 2, buf + 10), B({0x44, 0x33, 0x22, 0x11, 0x77, 0x66, 0x55, 0x00}));
}

TEST(ItemValueTest, TypeWordAndDataSplit) {
  // TYPE_TEXT is 1280, which is 0x0500, so its little-endian type word is 0x00 0x05.
  const Bytes value = MakeItemValue(TYPE_TEXT, AsBytes("hi"));
  EXPECT_EQ(value, B({0x00, 0x05, 'h', 'i'}));
  WORD type = 0;
  std::span<const BYTE> data;
  ASSERT_EQ(ItemValueSplit(value, &type, &data), NOERROR);
  EXPECT_EQ(type, TYPE_TEXT);
  EXPECT_EQ(AsText(data), "hi");
  // A single byte cannot hold the type word. A value of exactly the type word splits into empty
  // data.
  EXPECT_EQ(ItemValueSplit(B({0x05}), &type, &data), ERR_ODS_SHORT);
  ASSERT_EQ(ItemValueSplit(B({0x00, 0x05}), &type, &data), NOERROR);
  EXPECT_TRUE(data.empty());
}

TEST(ItemValueTest, NumbersKeepEveryBit) {
  // Includes -0.0, the smallest denormal, infinity and NaN. The bits are compared with memcmp
  // because NaN never equals itself and -0.0 equals 0.0.
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -2.5,
                           1e308,
                           5e-324,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) {
    Bytes out;
    AppendNumber(v, &out);
    ASSERT_EQ(out.size(), 8u);
    double back = 42;
    ASSERT_EQ(ReadNumber(out, &back), NOERROR);
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << v;
    // Every prefix shorter than 8 bytes must be refused.
    for (size_t n = 0; n < out.size(); ++n) {
      EXPECT_EQ(ReadNumber(std::span<const BYTE>(out).first(n), &back), ERR_ODS_SHORT);
    }
  }
  Bytes one;
  AppendNumber(1.0, &one);
  // 1.0 has bits 0x3FF0000000000000, so only the last two stored bytes are non-zero.
  EXPECT_EQ(one, B({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

  Bytes td_bytes;
  AppendTimeDate(TIMEDATE{{8639999, 2461387}}, &td_bytes);
  // Innards[0] is written first: 8639999 is 0x0083D5FF, stored FF D5 83 00.
  EXPECT_EQ(td_bytes, B({0xFF, 0xD5, 0x83, 0x00, 0xCB, 0x8E, 0x25, 0x00}));
  TIMEDATE td;
  ASSERT_EQ(ReadTimeDate(td_bytes, &td), NOERROR);
  EXPECT_EQ(td, (TIMEDATE{{8639999, 2461387}}));
  EXPECT_EQ(ReadTimeDate(std::span<const BYTE>(td_bytes).first(7), &td), ERR_ODS_SHORT);
}

TEST(TextListTest, WritesCountThenLengthsThenTexts) {
  const std::string_view texts[] = {"ab", "", "cde"};
  Bytes out;
  ASSERT_EQ(AppendTextList(texts, true, &out), NOERROR);
  // 01 05 is TYPE_TEXT_LIST (1281), then the count 3, then the lengths 2, 0 and 3, then "ab" and
  // "cde" back to back. The empty text adds a length but no bytes.
  EXPECT_EQ(out, B({0x01, 0x05, 3, 0, 2, 0, 0, 0, 3, 0, 'a', 'b', 'c', 'd', 'e'}));
  std::vector<std::string_view> back;
  ASSERT_EQ(ReadTextList(out, true, &back), NOERROR);
  EXPECT_EQ(back, std::vector<std::string_view>(std::begin(texts), std::end(texts)));
  // Dropping the 2-byte type word leaves the unprefixed form.
  ASSERT_EQ(ReadTextList(std::span<const BYTE>(out).subspan(2), false, &back), NOERROR);
  EXPECT_EQ(back.size(), 3u);
  EXPECT_EQ(ListGetNumEntries(out, true), 3);
  std::string_view t;
  ASSERT_EQ(ListGetText(out, true, 2, &t), NOERROR);
  EXPECT_EQ(t, "cde");
  ASSERT_EQ(ListGetText(out, true, 1, &t), NOERROR);
  EXPECT_EQ(t, "");
  EXPECT_EQ(ListGetText(out, true, 3, &t), ERR_LIST_INDEX);
  // A prefixed list must be a text list.
  out[0] = 0x00;
  EXPECT_EQ(ReadTextList(out, true, &back), ERR_ITEM_TYPE);
  EXPECT_EQ(ListGetText(out, true, 0, &t), ERR_ITEM_TYPE);
  EXPECT_EQ(ListGetNumEntries(out, true), 0);
}

TEST(TextListTest, CutListsAreShortAtEveryLength) {
  const std::string_view texts[] = {"ab", "x", "cde"};
  for (bool prefix : {false, true}) {
    Bytes out;
    ASSERT_EQ(AppendTextList(texts, prefix, &out), NOERROR);
    // Tries every truncation of the list, with and without the prefix. back still holding its one
    // sentinel shows that a failed read leaves it alone.
    for (size_t n = 0; n < out.size(); ++n) {
      const std::span<const BYTE> cut = std::span<const BYTE>(out).first(n);
      std::vector<std::string_view> back{"sentinel"};
      EXPECT_EQ(ReadTextList(cut, prefix, &back), ERR_ODS_SHORT) << n;
      EXPECT_EQ(back.size(), 1u);
      std::string_view t;
      EXPECT_EQ(ListGetText(cut, prefix, 2, &t), ERR_ODS_SHORT) << n;
    }
  }
  // A count that claims far more than there is fails without allocating for it.
  std::vector<std::string_view> back;
  // The count 0xFFFF needs 131070 length bytes but only 2 follow, so the read fails before
  // reserving.
  EXPECT_EQ(ReadTextList(B({0xFF, 0xFF, 1, 0}), false, &back), ERR_ODS_SHORT);
}

TEST(TextListTest, GrowsOneEntryAtATime) {
  Bytes list;
  ASSERT_EQ(ListAllocate(0, true, &list), NOERROR);
  EXPECT_EQ(list, B({0x01, 0x05, 0, 0}));
  // The list goes from [b] to [b, d] to [a, b, d], then c goes in at 2, giving a, b, c, d.
  ASSERT_EQ(ListAddEntry(&list, true, 0, "b"), NOERROR);
  ASSERT_EQ(ListAddEntry(&list, true, 1, "d"), NOERROR);
  ASSERT_EQ(ListAddEntry(&list, true, 0, "a"), NOERROR);
  ASSERT_EQ(ListAddEntry(&list, true, 2, "c"), NOERROR);
  const Bytes before = list;
  // Index 5 is past the four entries. A 70000-byte text exceeds 65535. Neither failure may change
  // the list.
  EXPECT_EQ(ListAddEntry(&list, true, 5, "x"), ERR_LIST_INDEX);
  EXPECT_EQ(ListAddEntry(&list, true, 0, std::string(70000, 'x')), ERR_ODS_TOO_LARGE);
  EXPECT_EQ(list, before);
  std::vector<std::string_view> back;
  ASSERT_EQ(ReadTextList(list, true, &back), NOERROR);
  EXPECT_EQ(back, (std::vector<std::string_view>{"a", "b", "c", "d"}));

  ASSERT_EQ(ListAllocate(2, false, &list), NOERROR);
  // Index 2 equals the count, so "z" goes after the two empty texts.
  ASSERT_EQ(ListAddEntry(&list, false, 2, "z"), NOERROR);
  ASSERT_EQ(ReadTextList(list, false, &back), NOERROR);
  EXPECT_EQ(back, (std::vector<std::string_view>{"", "", "z"}));

  ASSERT_EQ(ListAllocate(0xFFFF, false, &list), NOERROR);
  EXPECT_EQ(ListGetNumEntries(list, false), 0xFFFF);
  // The list is already at the 0xFFFF limit, and one more entry would make 65536.
  EXPECT_EQ(ListAddEntry(&list, false, 0, "one too many"), ERR_ODS_TOO_LARGE);
  EXPECT_EQ(ListAddEntry(nullptr, false, 0, "x"), ERR_INVALID_ARGUMENT);
}

TEST(RangeTest, NumberAndTimeRangesRoundTrip) {
  NumberRange numbers;
  numbers.values = {1.5, -3};
  numbers.pairs = {{0, 10}};
  Bytes out;
  ASSERT_EQ(AppendNumberRange(numbers, &out), NOERROR);
  // A 4-byte header, then two 8-byte values, then one 16-byte pair: 36 bytes.
  ASSERT_EQ(out.size(), 4u + 2 * 8 + 16);
  // ListEntries 2 and RangeEntries 1, each low byte first.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), B({2, 0, 1, 0}));
  NumberRange back;
  ASSERT_EQ(ReadNumberRange(out, &back), NOERROR);
  EXPECT_EQ(back.values, numbers.values);
  ASSERT_EQ(back.pairs.size(), 1u);
  EXPECT_EQ(back.pairs[0].Upper, 10);
  Bytes again;
  ASSERT_EQ(AppendNumberRange(back, &again), NOERROR);
  // Writing what was read must give back the same bytes.
  EXPECT_EQ(again, out);
  for (size_t n = 0; n < out.size(); ++n) {
    EXPECT_EQ(ReadNumberRange(std::span<const BYTE>(out).first(n), &back), ERR_ODS_SHORT) << n;
  }

  TimeRange times;
  times.values = {TIMEDATE{{1, 2461387}}};
  times.pairs = {{TIMEDATE{{0, 2461387}}, TIMEDATE{{100, 2461388}}},
                 {TIMEDATE{{5, 5}}, TIMEDATE{{6, 6}}}};
  out.clear();
  ASSERT_EQ(AppendTimeRange(times, &out), NOERROR);
  TimeRange tback;
  ASSERT_EQ(ReadTimeRange(out, &tback), NOERROR);
  EXPECT_EQ(tback.values, times.values);
  EXPECT_EQ(tback.pairs, times.pairs);
  for (size_t n = 0; n < out.size(); ++n) {
    EXPECT_EQ(ReadTimeRange(std::span<const BYTE>(out).first(n), &tback), ERR_ODS_SHORT) << n;
  }
  // Counts of 0xFFFF each, with no data after them, must fail before any allocation for those
  // counts.
  EXPECT_EQ(ReadTimeRange(B({0xFF, 0xFF, 0xFF, 0xFF}), &tback), ERR_ODS_SHORT);

  // 0x10000 values is one more than a 16-bit count can hold.
  times.values.resize(0x10000);
  EXPECT_EQ(AppendTimeRange(times, &out), ERR_ODS_TOO_LARGE);
}

}  // namespace
}  // namespace platform
