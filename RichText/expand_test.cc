// Expansion of signature records against a real message: text runs, hotspot texts and links, data
// percent-encoded in URLs, the trailing data of a record kept, image placeholders that message
// text cannot forge, and the image records.
#include "RichText/expand.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RichText/rt_testing.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/translate.h"
#include "tests/support/databases.h"

namespace richtext {
namespace {
using namespace platform;
using testing::Rec;
using testing::RecordsOf;

TEST(SplitAtImagePlaceholders, EveryPictureIsKeptInTheOrderTheTextNamesThem) {
  const RtImage one{AsBytes("1"), CDIMAGETYPE_GIF, 1, 1}, two{AsBytes("2"), CDIMAGETYPE_GIF, 2, 2};
  const RtImageLookup images = [&](int n) -> const RtImage* {
    return n == 1 ? &one : n == 2 ? &two : nullptr;
  };
  struct Case {
    const char16_t* text;
    std::vector<std::pair<size_t, size_t>> data;
    const char* pieces;  // text pieces as written, pictures as #n
  };
  const Case cases[] = {
      {u"A<<image2>>B<<image1>>C", {}, "A|#2|B|#1|C"},
      {u"<<image1>><<image1>>", {}, "#1|#1"},
      {u"<<image3>> <<image>> <<image1>", {}, "<<image3>> <<image>> <<image1>"},
      // The same text where the message put it is text.
      {u"x<<image1>>y<<image2>>", {{1, 11}}, "x<<image1>>y|#2"},
      {u"x<<image1>>", {{10, 11}}, "x<<image1>>"},
  };
  for (const Case& c : cases) {
    parser::LiteralSpans data;
    for (auto [b, e] : c.data) data.Add(b, e);
    std::string got;
    for (const RunPiece& p : SplitAtImagePlaceholders(c.text, data, images)) {
      if (!got.empty()) got += "|";
      if (p.image != nullptr) {
        got += "#" + std::string(AsText(p.image->data));
      } else {
        p.text.toUTF8String(got);
      }
    }
    EXPECT_EQ(got, c.pieces) << "case " << (&c - cases);
  }
  // Without pictures nothing is a placeholder.
  EXPECT_EQ(SplitAtImagePlaceholders(u"a<<image1>>", {}, nullptr).size(), 1u);
}

TEST(InsertImageIntoRichTextStream, SegmentsOfAtMost10240Bytes) {
  struct Case {
    size_t size;
    std::vector<std::pair<WORD, WORD>> segments;  // data size, segment size
  };
  for (const Case& c : {Case{25000, {{10240, 10240}, {10240, 10240}, {4520, 4520}}},
                        Case{3, {{3, 4}}}, Case{10240, {{10240, 10240}}}}) {
    std::vector<BYTE> data(c.size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
    RichText rt;
    InsertImageIntoRichTextStream(&rt, {data, CDIMAGETYPE_JPEG, 640, 480});
    const std::vector<Rec> records = RecordsOf(rt.buffer());
    ASSERT_EQ(records.size(), 2 + c.segments.size());
    CDGRAPHIC graphic;
    ASSERT_EQ(CdReadFixed(records[0].bytes, &graphic), NOERROR);
    EXPECT_EQ(graphic.Version, 2);
    CDIMAGEHEADER header;
    ASSERT_EQ(CdReadFixed(records[1].bytes, &header), NOERROR);
    EXPECT_EQ(header.ImageType, CDIMAGETYPE_JPEG);
    EXPECT_EQ(header.Width, 640);
    EXPECT_EQ(header.Height, 480);
    EXPECT_EQ(header.ImageDataSize, c.size);
    EXPECT_EQ(header.SegCount, c.segments.size());
    std::vector<BYTE> back;
    for (size_t i = 0; i < c.segments.size(); ++i) {
      CdImageSegmentRecord seg;
      ASSERT_EQ(ReadCdImageSegment(records[2 + i].bytes, &seg), NOERROR);
      EXPECT_EQ(seg.cd.DataSize, c.segments[i].first);
      EXPECT_EQ(seg.cd.SegSize, c.segments[i].second);
      back.insert(back.end(), seg.data.begin(), seg.data.end());
    }
    EXPECT_EQ(back, data);
  }
  RichText rt;
  InsertImageIntoRichTextStream(&rt, {});
  EXPECT_EQ(rt.used(), 0u);
}

class ExpandTest : public testing::MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    copy_.note = message_.get();
    copy_.fonts.Set(5, 12);
  }
  void Set(const char* item, const std::string& utf8) {
    EXPECT_EQ(NSFItemSetText(message_.get(), item, Utf8ToLmbcs(utf8)), NOERROR);
  }
  // The records written for one signature record.
  template <class Parse>
  std::vector<Rec> Run(Parse parse, const testing::Records& in) {
    RichText rt;
    const std::vector<Rec> records = RecordsOf(in.bytes());
    EXPECT_EQ(records.size(), 1u);
    parse(&rt, copy_, std::span<const BYTE>(records[0].bytes));
    EXPECT_FALSE(rt.error());
    return RecordsOf(rt.buffer());
  }

  SignatureCopy copy_;
};

TEST_F(ExpandTest, TextRunsExpandInTheirOwnFont) {
  Set("Subject", "Offer (!field name=\"Secret\"!) \r\nnext");
  struct Case {
    std::string tpl;
    std::vector<std::string> runs;  // texts of the runs written
  };
  const Case cases[] = {
      {"no command here", {"no command here"}},
      {"Re: (!field name=\"Subject\"!)!", {"Re: Offer (!field name=\"Secret\"!) \nnext!"}},
      {"line(!crlf!)two", {"line\ntwo"}},
      {"(!field name=\"Nothing\"!)", {"name field not present"}},
  };
  for (const Case& c : cases) {
    const std::vector<Rec> out = Run(&ParseCDText, testing::Records().Text(c.tpl, 5));
    ASSERT_EQ(out.size(), c.runs.size()) << c.tpl;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].text(), c.runs[i]) << c.tpl;
      EXPECT_EQ(out[i].face(), 12) << c.tpl;
    }
  }
  // An expansion to nothing leaves an empty run in the run's font (a lookup that found nothing).
  const std::vector<Rec> out = Run(&ParseCDText, testing::Records().Text("(!rule name=r !)", 5));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes.size(), 8u);
  EXPECT_EQ(out[0].face(), 12);
}

TEST_F(ExpandTest, OnlyTheHotspotTextIsExpandedAndItsTrailingDataKept) {
  Set("Subject", "Q3");
  const std::vector<Rec> out =
      Run(&ParseHotSpotText,
          testing::Records().Hotspot(HOTSPOTREC_TYPE_POPUP, "About (!field name=\"Subject\"!)",
                                     "\x01\x02"));
  ASSERT_EQ(out.size(), 1u);
  CdHotspotBeginRecord h;
  ASSERT_EQ(ReadCdHotspotBegin(out[0].bytes, &h), NOERROR);
  EXPECT_EQ(h.data, "About Q3");
  EXPECT_EQ(AsText(h.rest), "\x01\x02");
  // Without a command the record is copied as it is.
  const testing::Records plain =
      testing::Records().Hotspot(HOTSPOTREC_TYPE_POPUP, "About", "\x01\x02");
  EXPECT_EQ(Run(&ParseHotSpotText, plain)[0].bytes, RecordsOf(plain.bytes())[0].bytes);
}

TEST_F(ExpandTest, DataInALinkIsPercentEncodedAndTheHintsKept) {
  Set("Subject", "a&b=c d/é#x");
  Set("Site", "https://evil.example/");
  struct Case {
    std::string url, expanded;
  };
  const Case cases[] = {
      {"https://acme.example/?s=(!field name=\"Subject\"!)&x=1",
       "https://acme.example/?s=a%26b%3Dc%20d%2F%C3%A9%23x&x=1"},
      {"(!field name=\"Site\"!)", "https%3A%2F%2Fevil.example%2F"},
      // The template's own text is the administrator's: only data is encoded.
      {"https://acme.example/a(!space!)b", "https://acme.example/a b"},
  };
  for (const Case& c : cases) {
    const std::vector<Rec> out =
        Run(&ParseURLText, testing::Records().Link(c.url, "srv-hint", "file-hint"));
    ASSERT_EQ(out.size(), 1u);
    CdResourceRecord link;
    ASSERT_EQ(ReadCdResource(out[0].bytes, &link), NOERROR);
    EXPECT_EQ(LmbcsToUtf8(link.first), c.expanded);
    EXPECT_EQ(link.server_hint, "srv-hint");
    EXPECT_EQ(link.file_hint, "file-hint");
  }
  // A URL hotspot is a link too.
  const std::vector<Rec> out =
      Run(&ParseHotSpotText,
          testing::Records().Hotspot(HOTSPOTREC_TYPE_URL, "https://x/(!field name=\"Subject\"!)"));
  CdHotspotBeginRecord h;
  ASSERT_EQ(ReadCdHotspotBegin(out[0].bytes, &h), NOERROR);
  EXPECT_EQ(h.data, "https://x/a%26b%3Dc%20d%2F%C3%A9%23x");
}

TEST_F(ExpandTest, ADamagedSignatureRecordSetsTheErrorFlag) {
  // A text run shorter than its fixed part, a hotspot whose data length passes its end, a link
  // whose string lengths do not fit.
  const std::vector<BYTE> records[] = {
      {0x85, 0xFF, 6, 0, 1, 0},
      {0xAD, 0xFF, 14, 0, 1, 0, 0, 0, 0, 0, 9, 0, 'a', 'b'},
      {0xF6, 0xFF, 27, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'u'},
  };
  const std::function<void(RichText*, const SignatureCopy&, std::span<const BYTE>)> parsers[] = {
      ParseCDText, ParseHotSpotText, ParseURLText};
  for (size_t i = 0; i < 3; ++i) {
    RichText rt;
    parsers[i](&rt, copy_, records[i]);
    EXPECT_TRUE(rt.error()) << i;
  }
}

// `!image` in a signature run: the picture of an Image document becomes image records where the
// run names it; a picture rich text cannot hold (PNG) or whose size cannot be read leaves neither
// a record nor its placeholder.
TEST_F(ExpandTest, PicturesOfImageCommandsBecomeImageRecords) {
  const std::string gif("GIF89a\x02\x00\x01\x00\x80\x00\x00", 13);
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x03\0\0\0\x04\x08\x02\0\0\0", 29);
  const std::string cut_gif("GIF89a\x02", 7);
  UniqueDb config;
  ASSERT_EQ(NSFDbOpen("zoza.nsf", config.out()), NOERROR);
  UniqueNote doc;
  ASSERT_EQ(NSFNoteCreate(config.get(), doc.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(doc.get(), "Form", "Image"), NOERROR);
  EXPECT_EQ(NSFItemSetText(doc.get(), "ImageName", "logo"), NOERROR);
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"logo.gif", gif},
                                    {"logo.png", png},
                                    {"cut.gif", cut_gif}}) {
    testing::AttachFile(config.get(), doc.get(), name, bytes);
  }
  ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
  auto image = [](const char* file) {
    return std::string("(!image db=\"zoza.nsf\" view=\"Images\" key=\"logo\" file=\"") + file +
           "\"!)";
  };
  const std::vector<Rec> out =
      Run(&ParseCDText,
          testing::Records().Text(
              "A" + image("logo.gif") + "B" + image("logo.png") + "C" + image("cut.gif") + "D", 5));
  CDIMAGEHEADER header;
  std::string data;
  EXPECT_EQ(testing::TextAndPictures(out, &header, &data), "A[graphic][header][segment]BCD");
  EXPECT_EQ(header.ImageType, CDIMAGETYPE_GIF);
  EXPECT_EQ(header.Width, 2);
  EXPECT_EQ(header.Height, 1);
  EXPECT_EQ(header.ImageDataSize, gif.size());
  EXPECT_EQ(data, gif);
}

}  // namespace
}  // namespace richtext
