// Rich-text messages: an Internet message stored as rich text (ImportOptions::rich_text) and a
// rich-text note written out for the Internet, checked with Python's email package.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "tools/mailconv/mailconv.h"
#include "tools/mailconv/mailconv_test_util.h"
#include "tools/richtext/richtext.h"

namespace mailconv {
namespace {

using namespace platform;
using testing::MailBoxTest;

// A 1x1 GIF, base64.
constexpr char kGifBase64[] = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";

// Builds a multipart/alternative message whose second branch is multipart/related. That branch
// holds an ISO-8859-1 quoted-printable HTML part, with a font face and an image referenced by cid,
// and the GIF part that carries the matching Content-ID. The subject is an encoded word, so the
// import has to decode it.
std::string HtmlMessage() {
  return std::string(
             "From: Jane Doe <jane@acme.example>\r\n"
             "To: bob@example.org\r\n"
             "Subject: Quarterly =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
             "Date: Mon, 7 Dec 2026 10:00:00 +0100\r\n"
             "Message-ID: <q1@acme.example>\r\n"
             "MIME-Version: 1.0\r\n"
             "Content-Type: multipart/alternative; boundary=\"b1\"\r\n"
             "\r\n"
             "--b1\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n"
             "\r\n"
             "plain version\r\n"
             "--b1\r\n"
             "Content-Type: multipart/related; boundary=\"b2\"\r\n"
             "\r\n"
             "--b2\r\n"
             "Content-Type: text/html; charset=iso-8859-1\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n"
             "\r\n"
             "<p>Hello <b>Bob</b>, Gr=FC=DFe</p><p><font face=3D\"Verdana\">logo:</font>"
             "<img src=3D\"cid:logo@acme\"></p>\r\n"
             "--b2\r\n"
             "Content-Type: image/gif\r\n"
             "Content-ID: <logo@acme>\r\n"
             "Content-Transfer-Encoding: base64\r\n"
             "\r\n") +
         kGifBase64 +
         "\r\n"
         "--b2--\r\n"
         "--b1--\r\n";
}

// With rich_text set, the HTML becomes native rich text. No MIME part or object item may be left
// anywhere on the note.
TEST_F(MailBoxTest, RichTextImportStoresNoMimeParts) {
  ImportOptions options;
  options.rich_text = true;
  NOTEID id = Store(HtmlMessage(), options);
  ASSERT_NE(id, 0u);
  UniqueNote note = Open(id);
  std::vector<WORD> body_types;
  (void)NSFItemScan(note.get(), [&](const ItemInfo& item) {
    // The callback returns NOERROR for every item so that the scan visits them all, and the
    // EXPECTs record each offending item by name.
    if (item.name == "Body") body_types.push_back(item.type);
    EXPECT_NE(item.type, TYPE_MIME_PART) << item.name;
    EXPECT_NE(item.type, TYPE_OBJECT) << item.name;
    return NOERROR;
  });
  // Exactly one composite Body item: the body was written once, as rich text, and not also kept as
  // MIME.
  EXPECT_EQ(body_types, std::vector<WORD>{TYPE_COMPOSITE});
  EXPECT_EQ(LmbcsToUtf8(NSFItemGetTextString(note.get(), "Subject").value_or("")),
            "Quarterly Grüße");
  rtconv::Document doc;
  ASSERT_EQ(rtconv::ReadRichTextItems(note.get(), "Body", &doc), NOERROR);
  ASSERT_EQ(doc.fonts.size(), 1u);  // Verdana, in $Fonts
  rtconv::HtmlResult shown;
  // The rendered text flattens the markup. Bold disappears, each paragraph ends in a newline, and
  // the image shows as "[image]".
  ASSERT_EQ(rtconv::RichTextToHtml(doc, rtconv::ImageLinks::kContentId, &shown), NOERROR);
  EXPECT_EQ(shown.text, "Hello Bob, Grüße\nlogo:[image]\n");  // the HTML part, not the plain
  // The GIF from the related part is the one picture the rendering collects.
  EXPECT_EQ(shown.pictures.size(), 1u);

  // A message without HTML takes its plain part.
  NOTEID plain =
      Store("From: a@x.example\r\nTo: b@y.example\r\nSubject: p\r\n\r\nline one\r\nline two\r\n",
            options);
  // doc and shown are reused from the HTML case. The exact expected text shows that nothing from
  // that earlier content carries over.
  ASSERT_EQ(rtconv::ReadRichTextItems(Open(plain).get(), "Body", &doc), NOERROR);
  ASSERT_EQ(rtconv::RichTextToHtml(doc, rtconv::ImageLinks::kDataUri, &shown), NOERROR);
  EXPECT_EQ(shown.text, "line one\nline two\n");
}

TEST_F(MailBoxTest, RichTextExportIsAlternativeWithRelatedPictures) {
  if (!testing::HavePython()) GTEST_SKIP() << "no Python to read the message with";
  ImportOptions options;
  options.rich_text = true;
  std::string out = Export(Store(HtmlMessage(), options));
  std::vector<std::string> outline = testing::PythonOutline(data_dir(), out);
  // Each entry is a depth and a media type. The plain part is regenerated as UTF-8 beside a
  // related branch that holds the HTML and the picture.
  EXPECT_EQ(testing::LinesStarting(outline, "part "),
            (std::vector<std::string>{"part 0 multipart/alternative",
                                      "part 1 text/plain charset=utf-8", "part 1 multipart/related",
                                      "part 2 text/html charset=utf-8", "part 2 image/gif"}));
  // Python must find no defects in the exported structure.
  EXPECT_TRUE(testing::LinesStarting(outline, "defect ").empty());
  std::vector<std::string> texts = testing::LinesStarting(outline, "text ");
  ASSERT_EQ(texts.size(), 2u);
  // The last line end belongs to the boundary line that follows.
  EXPECT_EQ(texts[0], "text 1 'Hello Bob, Grüße\\nlogo:[image]'");
  // The HTML keeps the bold markup and the font face. The image source points at a newly generated
  // cid, not at the original one.
  EXPECT_NE(texts[1].find("<b>Bob</b>"), std::string::npos);
  EXPECT_NE(texts[1].find("Verdana"), std::string::npos);
  EXPECT_NE(texts[1].find("src=\"cid:image1.gif@"), std::string::npos);
  // The one binary part, at depth 2, carries 43 bytes. That is what a 60-character base64 text
  // with two padding characters decodes to.
  EXPECT_EQ(testing::LinesStarting(outline, "bytes "), std::vector<std::string>{"bytes 2 43"});
  // The headers stay; the MIME fields are the new ones, once.
  std::vector<std::string> headers = testing::LinesStarting(outline, "header ");
  // Python decodes the subject back to the same text, so the export wrote it in a readable form.
  EXPECT_NE(std::find(headers.begin(), headers.end(), "header Subject: Quarterly Grüße"),
            headers.end());
  // The original multipart Content-Type must not survive beside the new one.
  EXPECT_EQ(
      std::count_if(headers.begin(), headers.end(),
                    [](const std::string& h) { return h.starts_with("header Content-Type"); }),
      1);
}

}  // namespace
}  // namespace mailconv
