// The copy operations of RichText: text written as runs (line breaks, long text, characters whose
// LMBCS form holds 0x0D), faces moved without wrapping, and the cutting of the buffer into items.
#include "RichText/rich_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RichText/rt_testing.h"
#include "platform/text/translate.h"

namespace richtext {
namespace {
using namespace platform;
using testing::Rec;
using testing::RecordsOf;

FONTID Font(BYTE face) {
  FONTID f;
  f.Face = face;
  f.PointSize = 12;
  return f;
}

TEST(WriteNewContents, LineBreaksBecomeNulInTheUnicodeText) {
  struct Case {
    const char16_t* text;
    std::string lmbcs;  // the run's text as written
  };
  // U+0D15 is written by LMBCS as 0x14 0x0D 0x15: a line-break rule applied to the LMBCS bytes
  // would eat it.
  const std::string ka = UnicodeToLmbcs(icu::UnicodeString(u"\u0D15"));
  ASSERT_NE(ka.find('\x0D'), std::string::npos);
  const Case cases[] = {
      {u"a\r\nb", std::string("a\0b", 3)},
      {u"a\rb\nc", std::string("a\0b\0c", 5)},
      {u"\r\n\r\n", std::string("\0\0", 2)},
      {u"x\u0D15\r\ny", "x" + ka + std::string("\0y", 2)},
      {u"", ""},
  };
  for (const Case& c : cases) {
    RichText rt;
    rt.WriteNewContents(Font(7), icu::UnicodeString(c.text));
    ASSERT_FALSE(rt.error());
    const std::vector<Rec> runs = RecordsOf(rt.buffer());
    ASSERT_EQ(runs.size(), 1u);
    CdTextRecord run;
    ASSERT_EQ(ReadCdText(runs[0].bytes, &run), NOERROR);
    EXPECT_EQ(run.text, c.lmbcs);
    EXPECT_EQ(run.cd.FontID, Font(7));
    EXPECT_EQ(rt.used(), 8 + c.lmbcs.size() + c.lmbcs.size() % 2);  // padded to even
  }
}

TEST(WriteNewContents, LongTextBecomesSeveralRunsOfTheSameFontWithNothingLost) {
  // 40000 three-byte characters and ASCII around them: 16-bit lengths would wrap several times.
  icu::UnicodeString text;
  for (int i = 0; i < 40000; ++i) text.append(i % 7 == 0 ? u'a' : u'\u65E5');
  text.append(u"\r\nend");
  RichText rt;
  rt.WriteNewContents(Font(9), text);
  ASSERT_FALSE(rt.error());
  icu::UnicodeString back;
  const std::vector<Rec> runs = RecordsOf(rt.buffer());
  EXPECT_GT(runs.size(), 2u);
  for (const Rec& r : runs) {
    CdTextRecord run;
    ASSERT_EQ(ReadCdText(r.bytes, &run), NOERROR);
    EXPECT_LE(run.text.size(), kMaxRunTextBytes);
    EXPECT_EQ(run.cd.FontID, Font(9));
    back.append(LmbcsToUnicode(run.text));  // each run holds whole characters
  }
  text.findAndReplace(u"\r\n", icu::UnicodeString(char16_t{0}));
  EXPECT_EQ(back, text);
}

TEST(CopyCDTextRecord, FacesOfTheTableMoveAndFixedFacesStay) {
  FontMap fonts;
  fonts.Set(5, 8);
  fonts.Set(254, 200);  // far from any wrap
  fonts.Set(4, 9);      // never applied: 0..4 are the fixed faces
  for (auto [from, to] : {std::pair<BYTE, BYTE>{4, 4}, {5, 8}, {254, 200}, {6, 6}}) {
    testing::Records in;
    in.Text("x", from);  // a 9-byte run, padded
    RichText rt;
    rt.CopyCDTextRecord(std::span(in.bytes()).first(9), fonts);
    ASSERT_EQ(rt.used(), 10u);
    EXPECT_EQ(rt.buffer()[4], to) << int{from};
    std::vector<BYTE> expected = in.bytes();
    expected[4] = to;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rt.buffer().begin()));
  }
}

TEST(Items, WholeRecordsOfAtMostASegmentAndNoEmptyItem) {
  RichText rt;
  rt.StartNewSegment();
  rt.StartNewSegment();  // nothing in between: no item
  testing::Records small;
  small.Text(std::string(991, 'a'));  // 999 bytes, 1000 with the pad
  for (int i = 0; i < 100; ++i) rt.CopyCDRecord(std::span(small.bytes()).first(999));
  rt.StartNewSegment();
  testing::Records one;
  one.Text("one");
  rt.CopyCDRecord(one.bytes());
  rt.StartNewSegment();  // at the end: no item
  const std::vector<std::span<const BYTE>> items = rt.Items();
  ASSERT_EQ(items.size(), 4u);  // 40 + 40 + 20 records, then the segment of its own
  size_t total = 0;
  for (std::span<const BYTE> item : items) {
    EXPECT_GT(item.size(), 0u);
    EXPECT_LE(item.size(), kSegmentSize);
    EXPECT_FALSE(RecordsOf(item).empty());  // walks: whole records only
    EXPECT_EQ(item.data(), rt.buffer().data() + total);
    total += item.size();
  }
  EXPECT_EQ(total, rt.used());
  EXPECT_EQ(items[3].size(), one.bytes().size());
}

TEST(Items, ARecordLargerThanASegmentGetsAnItemOfItsOwn) {
  RichText rt;
  testing::Records big, small;
  big.Hotspot(HOTSPOTREC_TYPE_POPUP, std::string(50000, 'p'));
  small.Paragraph();
  rt.CopyCDRecord(small.bytes());
  rt.CopyCDRecord(big.bytes());
  rt.CopyCDRecord(small.bytes());
  const std::vector<std::span<const BYTE>> items = rt.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].size(), big.bytes().size());
}

TEST(RichText, TheErrorFlagStopsEveryFurtherWrite) {
  RichText rt;
  rt.Append([](std::vector<BYTE>* out) {
    return AppendCdHotspotBegin(CDHOTSPOTBEGIN{}, std::string(70000, 'x'), {}, out);
  });
  EXPECT_TRUE(rt.error());
  rt.WriteNewContents(Font(1), u"more");
  rt.CopyCDRecord(testing::Records().Paragraph().bytes());
  EXPECT_EQ(rt.used(), 0u);
}

}  // namespace
}  // namespace richtext
