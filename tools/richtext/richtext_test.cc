// HTML <-> rich text: round trips over small fixtures, the records written for each construct,
// hostile HTML, and the note items.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ods/cd_records.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/translate.h"
#include "tools/richtext/richtext.h"

namespace rtconv {
namespace {

using namespace platform;

// Converts and flags any non-NOERROR status as a non-fatal test failure, but still returns
// whatever the document holds so the caller goes on. The default options have no loader, so only
// data: URIs give pictures.
Document FromHtml(std::string_view html, HtmlReport* report = nullptr,
                  const HtmlOptions& options = {}) {
  Document doc;
  EXPECT_EQ(HtmlToRichText(html, options, &doc, report), NOERROR);
  return doc;
}

// Renders with data: URIs unless asked otherwise. A failing status is reported through EXPECT_EQ,
// and the result is returned anyway.
HtmlResult Render(const Document& doc, ImageLinks links = ImageLinks::kDataUri) {
  HtmlResult r;
  EXPECT_EQ(RichTextToHtml(doc, links, &r), NOERROR);
  return r;
}

// Walks the stream into a vector so that tests can pick records by index. A stream that cannot be
// walked to its end fails the test here.
std::vector<CdRecord> Records(const Document& doc) {
  std::vector<CdRecord> out;
  EXPECT_EQ(EnumCdRecords(doc.records,
                          [&](const CdRecord& r) {
                            out.push_back(r);
                            return NOERROR;
                          }),
            NOERROR);
  return out;
}

// The record types in stream order, so that a test can compare a whole sequence against a vector
// literal.
std::vector<WORD> Signatures(const Document& doc) {
  std::vector<WORD> out;
  for (const CdRecord& r : Records(doc)) out.push_back(r.header.signature);
  return out;
}

// A 1x1 GIF.
const std::string kGif =
    std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) +
    std::string("\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00\x00", 14) +
    std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 16);
// Used only as the payload of a data: URI picture. The viewing check looks for this exact text in
// the rendered HTML.
constexpr std::string_view kGifBase64 =
    "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";

// One round-trip case. `html` is converted and rendered and must match both expectations exactly.
// The expected HTML must then convert back to the same records.
struct Fixture {
  const char* name;
  const char* html;
  const char* expected_html;  // what the records render as
  const char* expected_text;
};

// Worked cases: "One  two\n three" collapses to "One two three". Nested b/i come back as
// "<b>a</b><b><i>b</i></b>" because each run carries its full attribute set. 'Courier New' becomes
// monospace and red becomes #ff0000. A link's plain text puts the URL in angle brackets after its
// text. Table cells are joined by a tab in the text.
const Fixture kFixtures[] = {
    {"paragraphs", "<p>One  two\n three</p><p>Four</p>", "<p>One two three</p><p>Four</p>",
     "One two three\nFour\n"},
    {"line break", "<div>a<br>b</div>", "<p>a<br>b</p>", "a\nb\n"},
    {"attributes", "<p>x <b>bold</b> <i>it</i> <u>un</u> <s>st</s></p>",
     "<p>x <b>bold</b> <i>it</i> <u>un</u> <s>st</s></p>", "x bold it un st\n"},
    {"nested attributes", "<p><b>a<i>b</i></b></p>", "<p><b>a</b><b><i>b</i></b></p>", "ab\n"},
    {"font tag", "<p><font face=\"Verdana\" size=\"4\" color=\"#0000ff\">v</font></p>",
     "<p><span style=\"font-family:Verdana;font-size:14pt;color:#0000ff;\">v</span></p>", "v\n"},
    {"css",
     "<p style=\"text-align:center\"><span style=\"font-family:'Courier "
     "New';color:red\">c</span></p>",
     "<p style=\"text-align:center;\"><span "
     "style=\"font-family:monospace;color:#ff0000;\">c</span></p>",
     "c\n"},
    {"link", "<p>see <a href=\"https://example.com/?a=1&amp;b=2\">the site</a>.</p>",
     "<p>see <a href=\"https://example.com/?a=1&amp;b=2\">the site</a>.</p>",
     "see the site <https://example.com/?a=1&b=2>.\n"},
    {"table",
     "<table border=\"1\"><tr><td colspan=\"2\">a</td></tr><tr><td>b</td><td>c</td></tr></table>",
     "<table border=\"1\"><tr><td colspan=\"2\"><p>a</p></td></tr><tr><td><p>b</p></td><td><p>c</p>"
     "</td></tr></table>",
     "a\nb\tc\n"},
    {"escaping", "<p>&lt;script&gt; &amp; \"q\"</p>", "<p>&lt;script&gt; &amp; &quot;q&quot;</p>",
     "<script> & \"q\"\n"},
    {"section", "<p>Thanks</p><details><summary>Jane Doe/Acme</summary><p>old text</p></details>",
     "<p>Thanks</p><details><summary>Jane Doe/Acme</summary><p>old text</p></details>",
     "Thanks\nJane Doe/Acme\nold text\n"},
    {"forward header",
     "<p>fyi</p><div class=\"forward-header\">----- Forwarded by Jo/Acme on 01/02/2026 -----</div>"
     "<p>body</p>",
     "<p>fyi</p><div class=\"forward-header\">----- Forwarded by Jo/Acme on 01/02/2026 -----</div>"
     "<p>body</p>",
     "fyi\n----- Forwarded by Jo/Acme on 01/02/2026 -----\nbody\n"},
    {"template command", "<p>!image db=\"sig.nsf\" key=\"logo\" file=\"logo.gif\"</p>",
     "<p>!image db=&quot;sig.nsf&quot; key=&quot;logo&quot; file=&quot;logo.gif&quot;</p>",
     "!image db=\"sig.nsf\" key=\"logo\" file=\"logo.gif\"\n"},
    {"non-ASCII", "<p>Grüße – €</p>", "<p>Grüße – €</p>", "Grüße – €\n"},
};

// Three checks per fixture: the first render matches, the rendered HTML gives the same records as
// the source, and a second render equals the first. This is the one-pass stability the header
// promises. SCOPED_TRACE names the failing fixture.
TEST(RtConvTest, FixturesRenderAndRoundTrip) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    HtmlResult once = Render(FromHtml(f.html));
    EXPECT_EQ(once.html, f.expected_html);
    EXPECT_EQ(once.text, f.expected_text);
    // What was rendered converts to the same records again.
    EXPECT_EQ(FromHtml(once.html).records, FromHtml(f.html).records);
    EXPECT_EQ(Render(FromHtml(once.html)).html, once.html);
  }
}

TEST(RtConvTest, ConstructsWriteTheirRecords) {
  // A link: begin, hotspot (URL), resource, the run, hotspot end, end.
  Document link = FromHtml("<a href=\"http://x/\">x</a>");
  EXPECT_EQ(Signatures(link),
            (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE,
                               SIG_CD_BEGIN, SIG_CD_V4HOTSPOTBEGIN, SIG_CD_HREF, SIG_CD_TEXT,
                               SIG_CD_V4HOTSPOTEND, SIG_CD_END}));
  CdResourceRecord res;
  // Index 5 counts PARAGRAPH, PABDEFINITION, PABREFERENCE, BEGIN and HOTSPOTBEGIN before it, so it
  // is the SIG_CD_HREF record. It is read as a CDRESOURCE whose first string is the URL.
  ASSERT_EQ(ReadCdResource(Records(link)[5].bytes, &res), NOERROR);
  EXPECT_EQ(res.cd.Type, CDRESOURCE_TYPE_URL);
  EXPECT_EQ(res.first, "http://x/");

  // The reply section, in the order a client writes it above quoted history.
  Document section = FromHtml("<details><summary>Jane</summary>old</details>");
  std::vector<CdRecord> r = Records(section);
  std::vector<WORD> sigs = Signatures(section);
  // Twelve is the fixed nine-record prefix plus at least one content record, the hotspot end and
  // the closing end record, so the indexing below stays in range.
  ASSERT_GE(sigs.size(), 12u);
  EXPECT_EQ(std::vector<WORD>(sigs.begin(), sigs.begin() + 9),
            (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE,
                               SIG_CD_TEXT, SIG_CD_BEGIN, SIG_CD_V4HOTSPOTBEGIN, SIG_CD_BEGIN,
                               SIG_CD_BAR, SIG_CD_END}));
  // A CDTEXT of length 8 carries its fixed part and no text bytes; the header's run limit is
  // likewise stated as 8 plus the text.
  EXPECT_EQ(r[3].header.length, 8u);  // the empty run
  CdHotspotBeginRecord hs;
  ASSERT_EQ(ReadCdHotspotBegin(r[5].bytes, &hs), NOERROR);
  EXPECT_EQ(hs.cd.Type, HOTSPOTREC_TYPE_SECTION);
  CdBarRecord bar;
  ASSERT_EQ(ReadCdBar(r[7].bytes, &bar), NOERROR);
  EXPECT_EQ(bar.title, "Jane");
  EXPECT_EQ(sigs[sigs.size() - 2], SIG_CD_V4HOTSPOTEND);
  EXPECT_EQ(sigs.back(), SIG_CD_END);

  // A forward header: a begin record opening a text run, the run, the end.
  Document fwd = FromHtml("<div class=\"x forward-header\">----- Forwarded by A</div>");
  sigs = Signatures(fwd);
  // Found by search rather than by index, because paragraph records come first. The class list "x
  // forward-header" checks that the class matches as one of several. The begin record's Signature
  // field names the record type it wraps, here SIG_CD_TEXT.
  auto it = std::find(sigs.begin(), sigs.end(), SIG_CD_BEGIN);
  ASSERT_NE(it, sigs.end());
  CDBEGINRECORD begin;
  ASSERT_EQ(CdReadFixed(Records(fwd)[it - sigs.begin()].bytes, &begin), NOERROR);
  EXPECT_EQ(begin.Signature, SIG_CD_TEXT);
  EXPECT_EQ(*(it + 1), SIG_CD_TEXT);
  EXPECT_EQ(*(it + 2), SIG_CD_END);
}

// "Verdana" and "verdana" must share one table entry (ID 5), and Georgia takes ID 6. serif and
// code map to fixed faces and add no entry, hence two fonts. Letters a and b end up with the same
// font and form one run, so five letters give four faces.
TEST(RtConvTest, FontsGoToTheTableOnceAndFixedFacesStayFixed) {
  Document doc = FromHtml(
      "<p><font face=\"Verdana\">a</font><span style=\"font-family: verdana\">b</span>"
      "<font face=\"Georgia\">c</font><font face=\"serif\">d</font><code>e</code></p>");
  ASSERT_EQ(doc.fonts.size(), 2u);
  EXPECT_EQ(CdFaceName(doc.fonts[0]), "Verdana");
  EXPECT_EQ(doc.fonts[0].Face, 5);
  EXPECT_EQ(CdFaceName(doc.fonts[1]), "Georgia");
  std::vector<BYTE> faces;
  for (const CdRecord& r : Records(doc)) {
    CdTextRecord run;
    if (r.header.signature == SIG_CD_TEXT && ReadCdText(r.bytes, &run) == NOERROR)
      faces.push_back(run.cd.FontID.Face);
  }
  EXPECT_EQ(faces, (std::vector<BYTE>{5, 6, FONT_FACE_ROMAN, FONT_FACE_TYPEWRITER}));
}

// The face name is changed after conversion to one holding CSS and markup characters. The expected
// output keeps only its letters: "A;color:red\"><script>" renders as "Acolorredscript".
TEST(RtConvTest, FaceNamesFromTheDocumentCannotAddStyles) {
  Document doc = FromHtml("<p><font face=\"Evil\">x</font></p>");
  ASSERT_EQ(doc.fonts.size(), 1u);
  ASSERT_EQ(CdFaceSetName(&doc.fonts[0], "A;color:red\"><script>"), NOERROR);
  EXPECT_EQ(Render(doc).html, "<p><span style=\"font-family:Acolorredscript;\">x</span></p>");
}

TEST(RtConvTest, PicturesBecomeImageRecordsAndComeBack) {
  HtmlOptions options;
  // Only "logo.gif" is found. Of the four pictures, logo.gif and the GIF data: URI are written.
  // missing.png has no bytes and falls back to its alt text, and the PNG data: URI is a format
  // that is not written, giving 2 written and 2 dropped.
  options.load_image = [](std::string_view src, std::string* bytes) {
    if (src != "logo.gif") return false;
    *bytes = kGif;
    return true;
  };
  HtmlReport report;
  Document doc = FromHtml(
      "<p><img src=\"logo.gif\" width=\"20\" height=\"10\"><img src=\"data:image/gif;base64," +
          std::string(kGifBase64) +
          "\"><img src=\"missing.png\" alt=\"Logo\"><img "
          "src=\"data:image/png;base64,iVBORw0KGgo=\"></p>",
      &report, options);
  EXPECT_EQ(report.images, 2u);
  EXPECT_EQ(report.images_dropped, 2u);
  std::vector<WORD> sigs = Signatures(doc);
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), SIG_CD_GRAPHIC), 2);
  // Each one-pixel picture fits in one 10240-byte segment, so two pictures give exactly two
  // segments.
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), SIG_CD_IMAGESEGMENT), 2);
  // Keeps the last image header met in the loop below.
  CDIMAGEHEADER header;
  for (const CdRecord& r : Records(doc)) {
    if (r.header.signature == SIG_CD_IMAGEHEADER) {
      ASSERT_EQ(CdReadFixed(r.bytes, &header), NOERROR);
    }
  }
  EXPECT_EQ(header.ImageType, CDIMAGETYPE_GIF);
  EXPECT_EQ(header.Width, 1);
  EXPECT_EQ(header.ImageDataSize, kGif.size());

  // With content IDs the bytes go to `pictures`. The img tag keeps the 20x10 from the HTML
  // attributes, while the header's Width is the picture's own 1.
  HtmlResult mail = Render(doc, ImageLinks::kContentId);
  ASSERT_EQ(mail.pictures.size(), 2u);
  EXPECT_EQ(mail.pictures[0].bytes, kGif);
  EXPECT_EQ(mail.pictures[0].mime_type, "image/gif");
  EXPECT_NE(mail.html.find("<img src=\"cid:" + mail.pictures[0].content_id +
                           "\" width=\"20\" height=\"10\">"),
            std::string::npos);
  EXPECT_NE(mail.html.find("Logo"), std::string::npos);  // the alt text of the missing one

  HtmlResult view = Render(doc);
  EXPECT_NE(view.html.find("data:image/gif;base64," + std::string(kGifBase64)), std::string::npos);
  // The data: URIs written for viewing convert back without a loader to an identical stream.
  EXPECT_EQ(FromHtml(view.html).records, doc.records);
}

// The 100000 bytes are split at kMaxRunTextBytes: 3 × 32000 = 96000 leaves 4000, so there are four
// runs. All are bold and their texts add up to the input.
TEST(RtConvTest, LongTextIsSplitIntoRunsOfTheSameFont) {
  std::string text(100000, 'x');
  Document doc = FromHtml("<p><b>" + text + "</b></p>");
  size_t total = 0, runs = 0;
  for (const CdRecord& r : Records(doc)) {
    CdTextRecord run;
    if (r.header.signature != SIG_CD_TEXT) continue;
    ASSERT_EQ(ReadCdText(r.bytes, &run), NOERROR);
    EXPECT_LE(run.text.size(), kMaxRunTextBytes);
    EXPECT_EQ(run.cd.FontID.Attrib, FONT_ATTRIB_BOLD);
    total += run.text.size();
    ++runs;
  }
  EXPECT_EQ(total, text.size());
  EXPECT_EQ(runs, 4u);
  EXPECT_EQ(Render(doc).text, text + "\n");
}

// Every case must convert, walk and render within 20 seconds. The deep cases must set
// depth_limited yet keep their text. 300 columns exceed 256, so the wide table sets table_limited
// while cell "299" still reaches the text.
TEST(RtConvTest, HostileHtmlIsBounded) {
  struct Case {
    const char* name;
    std::string html;
  };
  std::vector<Case> cases = {
      {"deep divs",
       [] {
         std::string s;
         for (int i = 0; i < 4000; ++i) s += "<div>";
         return s + "deep";
       }()},
      {"deep inline",
       [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "<span><b>";
         return s + "deep";
       }()},
      {"deep tables",
       [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "<table><tr><td>";
         return s + "deep";
       }()},
      {"broken tags",
       "<p <b>a</i></p></p><td>b<tr><a href=\"x\"><a href=\"y\">c</details><summary>"},
      {"huge text", std::string(4 * 1024 * 1024, 'y')},
      {"wide table",
       [] {
         std::string s = "<table><tr>";
         for (int i = 0; i < 300; ++i) s += "<td>" + std::to_string(i) + "</td>";
         return s + "</tr></table>";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    HtmlReport report;
    Document doc = FromHtml(c.html, &report);
    (void)Records(doc);  // walks to its end
    HtmlResult shown = Render(doc);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    if (std::string(c.name).starts_with("deep")) {
      EXPECT_TRUE(report.depth_limited);
      EXPECT_NE(shown.text.find("deep"), std::string::npos);  // the text survives
    }
    if (std::string(c.name) == "wide table") {
      EXPECT_TRUE(report.table_limited);
      EXPECT_NE(shown.text.find("299"), std::string::npos);
    }
  }
  // Past what the parser can take in bounded time: refused at once, not parsed for minutes.
  Document doc;
  // One byte over kMaxHtmlBytes is refused before parsing.
  EXPECT_EQ(HtmlToRichText(std::string(kMaxHtmlBytes + 1, 'a'), {}, &doc), ERR_ODS_TOO_LARGE);
  std::string nested;
  // The loop runs kMaxHtmlNesting + 1 times, one open div more than allowed.
  for (size_t i = 0; i <= kMaxHtmlNesting; ++i) nested += "<div>";
  EXPECT_EQ(HtmlToRichText(nested, {}, &doc), ERR_ODS_TOO_LARGE);
  std::string wide;
  // 4000 spans stay open under 100000 b start tags, about 4 × 10^8 steps of parse work, past
  // kMaxHtmlParseWork of 2 × 10^8.
  for (int i = 0; i < 4000; ++i) wide += "<span>";
  for (int i = 0; i < 100000; ++i) wide += "<b>x</b>";
  EXPECT_EQ(HtmlToRichText(wide, {}, &doc), ERR_ODS_TOO_LARGE);
  // Many tags that do not nest are fine.
  std::string flat;
  // Each p closes the previous one, so few elements are open at a time and the work stays small
  // despite 200000 tags.
  for (int i = 0; i < 100000; ++i) flat += "<p>x<br>";
  EXPECT_EQ(HtmlToRichText(flat, {}, &doc), NOERROR);
}

TEST(RtConvTest, BrokenStreamRendersWhatCameBefore) {
  Document doc = FromHtml("<p>kept</p>");
  // The appended header's length word (40, 0) claims more bytes than the four present. The walk
  // breaks off there, yet "kept" is still rendered.
  doc.records.push_back(0x85);  // a text run header that the stream does not hold
  doc.records.push_back(0xFF);
  doc.records.push_back(40);
  doc.records.push_back(0);
  HtmlResult r;
  EXPECT_EQ(RichTextToHtml(doc, ImageLinks::kDataUri, &r), ERR_ODS_SHORT);
  EXPECT_EQ(r.text, "kept\n");
}

TEST(RtConvTest, TextBecomesOneParagraphPerLine) {
  Document doc;
  // CRLF and LF both end a line. The empty third line still makes a paragraph (four counted
  // below), but the rendered text has no blank line for it.
  TextToRichText("first\r\nsecond\n\nfourth\n", &doc);
  EXPECT_EQ(Render(doc).text, "first\nsecond\nfourth\n");
  EXPECT_EQ(std::count(doc.records.begin(), doc.records.end(), 0x81), 4);
}

// Each test gets a fresh rt.nsf and one new note. TearDown releases the note before its database.
class RtConvItemsTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(NSFDbCreate("rt.nsf", true), NOERROR);
    ASSERT_EQ(NSFDbOpen("rt.nsf", db_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db_.get(), note_.out()), NOERROR);
  }
  void TearDown() override {
    note_.reset();
    db_.reset();
    DataDirTest::TearDown();
  }
  UniqueDb db_;
  UniqueNote note_;
};

// 3000 paragraphs push the stream past 2 × kBodySegmentBytes, so at least three Body items are
// written. Each item must be composite, non-empty, within the limit and walkable on its own, which
// shows that no record spans two items. Reading back joins the items in order.
TEST_F(RtConvItemsTest, SegmentsHoldWholeRecordsAndReadBack) {
  std::string html = "<p><font face=\"Verdana\">start</font></p>";
  for (int i = 0; i < 3000; ++i) html += "<p>paragraph number " + std::to_string(i) + "</p>";
  Document doc = FromHtml(html);
  ASSERT_GT(doc.records.size(), 2 * kBodySegmentBytes);
  ASSERT_EQ(WriteRichTextItems(note_.get(), "Body", doc), NOERROR);
  size_t items = 0;
  ASSERT_EQ(NSFItemScan(note_.get(),
                        [&](const ItemInfo& item) {
                          if (item.name != "Body") return NOERROR;
                          ++items;
                          EXPECT_EQ(item.type, TYPE_COMPOSITE);
                          EXPECT_LE(item.data().size(), kBodySegmentBytes);
                          EXPECT_GT(item.data().size(), 0u);
                          EXPECT_EQ(EnumCompositeBuffer(item.value,
                                                        [](const CdRecord&) { return NOERROR; }),
                                    NOERROR);
                          return NOERROR;
                        }),
            NOERROR);
  EXPECT_GE(items, 3u);
  Document back;
  ASSERT_EQ(ReadRichTextItems(note_.get(), "Body", &back), NOERROR);
  EXPECT_EQ(back.records, doc.records);
  EXPECT_EQ(back.fonts, doc.fonts);
  EXPECT_TRUE(HasRichTextItem(note_.get(), "Body"));

  // Written again, the items are replaced, not added to.
  ASSERT_EQ(WriteRichTextItems(note_.get(), "Body", FromHtml("<p>short</p>")), NOERROR);
  ASSERT_EQ(ReadRichTextItems(note_.get(), "Body", &back), NOERROR);
  EXPECT_EQ(Render(back).text, "short\n");
  EXPECT_TRUE(back.fonts.empty());
  EXPECT_FALSE(NSFItemIsPresent(note_.get(), kFontsItem));
}

}  // namespace
}  // namespace rtconv
