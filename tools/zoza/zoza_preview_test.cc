// End to end: `zoza preview` on a fresh data directory with the sample organisation and
// configuration. The page holds the sender's expanded signature with its pictures as data: URLs
// and the plain text escaped; a reply has the signature above the quoted header; nothing reaches
// mail.box, a mail file or the statistics; senders who get no signature and outputs that cannot
// be made fail clearly without writing a file; the PNG is rendered by headless Chromium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "platform/base/base64.h"
#include "tools/zoza/zoza_test_util.h"

namespace {

namespace fs = std::filesystem;
using zoza::testing::Quote;
using zoza::testing::Result;
using zoza::testing::RunShell;
using zoza::testing::Slurp;

// The sample signature's picture, as the page must carry it.
std::string SamplePictureUrl(const std::string& file) {
  const std::string bytes = Slurp(fs::path(Z_SOURCE_DIR) / "tools/sample/signatures" / file);
  return "data:image/gif;base64," + platform::Base64Encode(bytes);
}

// The text between the first `open` and the `close` after it.
std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  size_t a = s.find(open);
  if (a == std::string::npos) return {};
  a += open.size();
  size_t b = s.find(close, a);
  return b == std::string::npos ? std::string() : s.substr(a, b - a);
}

class PreviewTest : public zoza::testing::ZozaTest {
 protected:
  void SetUp() override {
    Result r = Zoza("init --sample data");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ofstream(P("data/notes.ini"), std::ios::app) << "PartitionNumber=zp" << ::getpid() << "\n";
  }
  Result Preview(const std::string& args) { return Zoza("-d data preview " + args); }
};

TEST_F(PreviewTest, PageShowsTheExpandedSignatureWithItsPicturesInlined) {
  Result r = Preview("--from jane.doe@acme.example -o page.html");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string page = Slurp(P("page.html"));
  const std::string html = Between(page, "srcdoc=\"", "\"");  // the signed HTML, escaped once
  const std::string plain = Between(page, "<pre>", "</pre>");
  // The directory lookups and commands expanded in both parts, the external-mail disclaimer too.
  EXPECT_NE(html.find("&lt;b&gt;Jane Doe&lt;/b&gt;"), std::string::npos) << html;
  EXPECT_NE(html.find("mailto:jane.doe@acme.example"), std::string::npos) << html;
  EXPECT_NE(plain.find("Jane Doe\nSales, Acme Corporation | www.acme.example\n"), std::string::npos)
      << plain;
  EXPECT_NE(plain.find("This message is meant for"), std::string::npos) << plain;
  EXPECT_EQ(page.find("(!"), std::string::npos) << "a template command left unexpanded";
  // The logo stored with the signature and the banner from the image database, byte for byte.
  EXPECT_NE(html.find(SamplePictureUrl("acme-logo.gif")), std::string::npos) << html;
  EXPECT_NE(html.find(SamplePictureUrl("banner.gif")), std::string::npos) << html;
  EXPECT_EQ(html.find("cid:"), std::string::npos) << html;
  EXPECT_NE(page.find("<td>Signatures</td><td>Sales, Disclaimer</td>"), std::string::npos);

  // Without -o: the signed plain text on standard output, the console's lines elsewhere.
  r = Preview("--from jane.doe@acme.example");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("From: jane.doe@acme.example\n")) << r.out;
  EXPECT_NE(r.out.find("Jane Doe\nSales, Acme Corporation"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Zodi Ruzadavez"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("-o FILE.html"), std::string::npos) << r.err;
}

TEST_F(PreviewTest, ReplyHasTheSignatureAboveTheQuotedHeaderAndItsTextEscaped) {
  // The recipient shows up in the quoted header: its "&" and "<" must stay text in the page.
  Result r =
      Preview("--from jane.doe@acme.example --to 'R&D <rd@partner.example>' --reply -o reply.html");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string page = Slurp(P("reply.html"));
  const std::string html = Between(page, "srcdoc=\"", "\"");
  const std::string plain = Between(page, "<pre>", "</pre>");
  const size_t signature = plain.find("Sales, Acme Corporation");
  const size_t header = plain.find("-----Original Message-----");
  ASSERT_NE(signature, std::string::npos) << plain;
  ASSERT_NE(header, std::string::npos) << plain;
  EXPECT_LT(signature, header) << plain;
  EXPECT_LT(html.find(SamplePictureUrl("acme-logo.gif")), html.find("border-top:solid #E1E1E1"))
      << html;
  EXPECT_NE(plain.find("From: R&amp;D &lt;rd@partner.example&gt;"), std::string::npos) << plain;
  EXPECT_EQ(page.find("R&D <rd@"), std::string::npos);
  // A partner recipient gets the sub-signature of its link group.
  EXPECT_NE(page.find("Partner programme: see the partner portal"), std::string::npos);
}

TEST_F(PreviewTest, NothingIsDepositedCountedOrLeftBehind) {
  std::map<fs::path, std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(P("data"))) {
    if (e.is_regular_file()) before[e.path()] = Slurp(e.path());
  }
  ASSERT_TRUE(before.contains(P("data/mail.box")));
  // With every trace line on, as an administrator hunting a problem would have it.
  std::ofstream(P("data/notes.ini"), std::ios::app) << "VXeSigLogLevel=2\n";
  Result r = Preview("--from john.smith@acme.example --to wei.chen@acme.example -o p.html");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The extension's error mails (its load banner) were held back, and the preview said so.
  EXPECT_NE(r.err.find("held back"), std::string::npos) << r.err;
  r = Preview("--from john.smith@acme.example --reply");
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  // mail.box and every mail file exactly as they were; no statistics file; no scratch folder.
  for (const auto& [path, bytes] : before) {
    if (path.filename() == "zoza.nsf" || path.filename() == "notes.ini") continue;
    EXPECT_EQ(Slurp(path), bytes) << path << " changed";
  }
  EXPECT_FALSE(fs::exists(P("data/stats.txt")));
  for (const auto& e : fs::directory_iterator(P("data"))) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".zoza-preview")) << e.path();
  }
  r = Zoza("-d data route");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Routed 0 messages"), std::string::npos) << r.out;
}

TEST_F(PreviewTest, SendersWithoutSignatureAndImpossibleOutputsFailWithoutAFile) {
  struct Case {
    const char* args;
    const char* chromium;  // ZOZA_CHROMIUM, or null
    const char* says;
  };
  const Case cases[] = {
      {"--from nobody@acme.example", nullptr, "is not a user of this server's directory"},
      {"--from pat@customer.example --reply", nullptr, "is not a user of this server's directory"},
      {"--from jane.doe@acme.example -o out.txt", nullptr, "-o takes a file ending in .html"},
      {"--from jane.doe@acme.example -o out.png", "/nonexistent/chromium",
       "apt-get install chromium"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    if (c.chromium != nullptr) ::setenv("ZOZA_CHROMIUM", c.chromium, 1);
    Result r =
        Preview(std::string(c.args) +
                (std::string(c.args).find(" -o ") == std::string::npos ? " -o out.html" : ""));
    ::unsetenv("ZOZA_CHROMIUM");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    for (const char* out : {"out.html", "out.txt", "out.png"}) EXPECT_FALSE(fs::exists(P(out)));
  }
}

TEST_F(PreviewTest, PictureIsRenderedByChromium) {
  std::string said;
  // Chromium that cannot run at all here skips the test (the preview itself would fail).
  const int probe = RunShell(
      "browser=$(command -v chromium || command -v chromium-browser || command -v google-chrome)"
      " && timeout 60 \"$browser\" --headless --no-sandbox --disable-gpu --user-data-dir=" +
          Quote(P("probe")) + " --dump-dom about:blank",
      &said);
  if (probe != 0) {
    if (zoza::testing::RequiredByCi()) FAIL() << "Chromium cannot run under CI: " << said;
    GTEST_SKIP() << "Chromium cannot run here, no picture is rendered: " << said;
  }
  Result r = Preview("--from jane.doe@acme.example -o shot.png");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::string report;
  ASSERT_EQ(
      RunShell("python3 " + Quote(fs::path(Z_SOURCE_DIR) / "tools/zoza/testdata/png_colours.py") +
                   " " + Quote(P("shot.png")) + " f08a24 1f4e99",
               &report),
      0)
      << report;
  std::istringstream lines(report);
  std::map<std::string, long> seen;
  std::string word, key;
  long a = 0, b = 0;
  lines >> word >> a >> b;
  EXPECT_EQ(word, "size");
  EXPECT_EQ(a, 1000);
  EXPECT_EQ(b, 1200);
  while (lines >> word) {
    if (word == "colour") {
      lines >> key >> a;
      seen[key] = a;
    } else if (word == "other") {
      lines >> seen["other"];
    }
  }
  // The logo's and banner's orange shows only when the pictures were inlined and drawn; the
  // signature's blue text and the page's text are there too.
  EXPECT_GT(seen["f08a24"], 100) << report;
  EXPECT_GT(seen["1f4e99"], 100) << report;
  EXPECT_GT(seen["other"], 1000) << report;
}

}  // namespace
