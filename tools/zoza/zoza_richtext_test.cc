// End to end: `zoza sign --richtext` stores a message as rich text, goes through the hook, and
// writes the message out converted for the Internet; `zoza show` renders the rich-text Body. Every
// reply and forward of the shared corpus, as rich text, gets the signature above its quoted
// header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/corpus.h"
#include "tools/zoza/zoza_replies.h"
#include "tools/zoza/zoza_sign_config.h"
#include "tools/zoza/zoza_test_util.h"

namespace {

namespace fs = std::filesystem;
using zoza::testing::Slurp;

class RichTextMail : public zoza::testing::ZozaTest {
 protected:
  void SetUp() override {
    zoza::testing::Result r = Zoza("init --sample data");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ofstream(P("data/notes.ini"), std::ios::app) << "PartitionNumber=zr" << ::getpid() << "\n";
  }
};

TEST_F(RichTextMail, SignStoresRichTextAndWritesMimeOut) {
  Write("in.eml",
        "From: Jane Doe <jane.doe@acme.example>\r\n"
        "To: pat@customer.example\r\n"
        "Subject: Offer\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "\r\n"
        "<p>Dear Pat,</p><p>see <a href=\"https://acme.example/offer\">our <b>offer</b></a>."
        "</p><table border=\"1\"><tr><td>Price</td><td>10 &euro;</td></tr></table>\r\n");
  zoza::testing::Result r = Zoza(
      "-d data sign --richtext --task router --from jane.doe@acme.example --to "
      "pat@customer.example -o out.eml in.eml");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::string out = Slurp(P("out.eml"));
  EXPECT_NE(out.find("Content-Type: multipart/alternative;"), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
  EXPECT_NE(out.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  // The sample's sales configuration tags the subject through its mail modifier.
  EXPECT_NE(out.find("Subject: [Acme] Offer"), std::string::npos) << out;

  // The stored message: a rich-text Body with no MIME part, shown as text and as HTML.
  r = Zoza("-d data show last");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Body (rich text): ["), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      Dear Pat,\n      see our offer <https://acme.example/offer>.\n"
                       "      Price\t10 €\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("MIME part"), std::string::npos) << r.out;
  r = Zoza("-d data show --html last");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("<a href=\"https://acme.example/offer\">our <b>offer</b></a>"),
            std::string::npos)
      << r.out;
}

// A signature authored as HTML and imported as rich text goes into a rich-text message once, and
// the message goes out with it in both of its parts.
TEST_F(RichTextMail, AnHtmlAuthoredSignatureLandsOnceInBothParts) {
  Write("sig.html", "<p>-- <br><font face=\"Georgia\">Acme signature line</font></p>\n");
  Write("cfg.yaml",
        "version: 1\n"
        "configurations:\n"
        "  - ConfigName: DEFAULT\n"
        "    SignatureName: Test\n"
        "    SignatureType: Default\n"
        "    SortNumber: 1\n"
        "    ConfigurationType: \"1\"\n"
        "    EmailSigMime: sig.html\n"
        "    EmailSigText: sig.html\n");
  zoza::testing::Result r = Zoza("-d data config import --prune cfg.yaml");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  Write("in.eml",
        "From: Jane Doe <jane.doe@acme.example>\r\n"
        "To: pat@customer.example\r\n"
        "Subject: Offer\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "\r\n"
        "<p><font face=\"Verdana\">Dear Pat</font></p>\r\n");
  r = Zoza("-d data sign --richtext --task router --from jane.doe@acme.example --to "
           "pat@customer.example -o out.eml in.eml");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string out = Slurp(P("out.eml"));
  size_t count = 0;
  for (size_t at = out.find("Acme signature line"); at != std::string::npos;
       at = out.find("Acme signature line", at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << out;  // text/plain and text/html
  // The sender's face and the signature's both survive the merge of the font tables.
  EXPECT_NE(out.find("font-family:Verdana"), std::string::npos) << out;
  EXPECT_NE(out.find("font-family:Georgia"), std::string::npos) << out;
}

// Every reply and forward of the corpus stored as rich text (from its HTML part, else its plain
// part), signed and written out: in the rich text read back as text (the text/plain part written
// from it) and in its HTML, the signature stands directly above the quoted header, the same one
// the MIME test finds in the message's HTML (else plain) part.
TEST_F(RichTextMail, RepliesAndForwardsGetItAboveTheQuotedHeader) {
  Z_REQUIRE_CORPUS();
  const std::string signature = "Zodi Signature Grüße";
  Write("sig.html", "<p>-- <br>" + signature + "</p>\n");
  Write("sig.txt", "-- \n" + signature + "\n");
  Write("cfg.yaml", zoza::testing::SignConfigYaml(
                        "Test", "    EmailSigMime: sig.html\n    EmailSigText: sig.html\n"));
  zoza::testing::Result r = Zoza("-d data config import --prune cfg.yaml");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::string args =
      "-d data sign --richtext --task router --from jane.doe@acme.example --to "
      "pat@customer.example -o out";
  for (const zoza::testing::ReplyCase& c : zoza::testing::kReplies)
    args += " '" + (platform::testing::CorpusDir() / c.file).string() + "'";
  fs::create_directories(P("out"));
  r = Zoza(args);
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  for (const zoza::testing::ReplyCase& c : zoza::testing::kReplies) {
    SCOPED_TRACE(c.file);
    const char* after = c.parts.front().second;
    for (const auto& [subtype, text] : c.parts) {
      if (std::string_view(subtype) == "html") {
        after = text;
        break;
      }
    }
    // This client marks its first quoted message only by the quote container around it, which
    // rich text does not keep: the header found is the next one, an "On ... wrote:" line.
    if (std::string_view(c.file) == "reply-apple-mail-blockquote-cite-html-only-qp-via-owa.eml")
      after = "On 9 May 2022, at 17:41, Anton SHEPILOV";
    zoza::testing::ExpectReplyPositions(P(std::string("out/") + c.file), signature,
                                        {{"plain", after}, {"html", after}});
  }
}

}  // namespace
