// End to end: a signature with pictures (a logo stored with the HTML signature, a banner from an
// `!image` command) signed by `zoza sign` into corpus messages of several shapes, each result
// read back by Python's email package (the message intact, shared/tools/check-signed; every
// picture part base64-encoded, with a content ID of its own) and its HTML rendered by headless
// Chromium with the message's cid: pictures loaded: the logo and the banner show once each, at
// their own size, and the message's own pictures still show. The banner is read from its
// database once for all the messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/corpus.h"
#include "tools/zoza/zoza_sign_config.h"
#include "tools/zoza/zoza_test_util.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::CorpusDir;
using zoza::testing::Quote;
using zoza::testing::RunShell;

const std::string kConfig =
    zoza::testing::SignConfigYaml("Pictures", "images:\n  - ImageName: banner\n");

constexpr char kSignature[] = "Zodi Picture Signature";

class SignedPictures : public zoza::testing::ZozaTest {
 protected:
  void SetUp() override {
    const fs::path tools = fs::path(Z_SOURCE_DIR) / "tools/zoza/testdata";
    std::string report;
    ASSERT_EQ(
        RunShell("python3 " + Quote(tools / "make_pictures.py") + " " + Quote(P("")), &report), 0)
        << report;
    Write("cfg.yaml", kConfig);
    Write("sig.html",
          std::string("<p>-- <br>") + kSignature +
              " <img src=\"logo.png\" alt=\"logo\"><br>(!image db=\"zoza.nsf\" view=\"Images\" "
              "key=\"banner\" file=\"banner.gif\" attributes=\"alt='banner'\"!)</p>\n");
    Write("sig.txt", std::string("-- \n") + kSignature + "\n");
    zoza::testing::Result r = Zoza("init --sample data");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ofstream(P("data/notes.ini"), std::ios::app) << "PartitionNumber=zi" << ::getpid() << "\n";
    r = Zoza("-d data config import --prune cfg.yaml");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    fs::create_directories(P("out"));
  }
};

TEST_F(SignedPictures, ShowInlineOnceEachBesideTheMessagesOwnPictures) {
  Z_REQUIRE_CORPUS();
  const std::vector<std::string> files = {
      "reply-gmail-html-gmail-quote-alt-7bit.eml",                 // alternative
      "single-text-html-latin1-qp.eml",                            // a lone HTML part
      "related-alternative-apple-mail-inline-image-cid-crlf.eml",  // its own related pictures
      "mixed-related-alternative-outlook-8bit-cid-images.eml",     // mixed, related, pictures
      "charset-windows-1252-qp-mixed-alt-html-attachment.eml",     // an attachment
  };
  // With every trace line on: the banner is read from its database once for all the messages.
  std::ofstream(P("data/notes.ini"), std::ios::app) << "VXeSigLogLevel=2\n";
  std::string args =
      "-d data sign --task router --from jane.doe@acme.example --to pat@customer.example -o out";
  for (const std::string& f : files) args += " " + Quote(CorpusDir() / f);
  zoza::testing::Result r = Zoza(args);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string log = r.out + r.err;
  const std::string read_line = "DoImageLookup-reading banner.gif of banner from zoza.nsf";
  const size_t first_read = log.find(read_line);
  EXPECT_NE(first_read, std::string::npos) << log;
  EXPECT_EQ(log.find(read_line, first_read + 1), std::string::npos) << log;

  const fs::path checker = platform::testing::SharedDir() / "tools/check-signed";
  const fs::path render = fs::path(Z_SOURCE_DIR) / "tools/zoza/testdata/render_images.py";
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    std::string report;
    EXPECT_EQ(RunShell("python3 " + Quote(checker) + " " + Quote(CorpusDir() / f) + " " +
                           Quote(P("out/" + f)) + " --expect '" + kSignature + "'",
                       &report),
              0)
        << report;

    const int rc = RunShell(
        "python3 " + Quote(render) + " " + Quote(P("out/" + f)) + " " + Quote(P("render-" + f)),
        &report);
    if (rc == 2) {
      if (zoza::testing::RequiredByCi()) FAIL() << "Chromium cannot run under CI: " << report;
      GTEST_SKIP() << "Chromium cannot run here, the pictures are not rendered: " << report;
    }
    ASSERT_EQ(rc, 0) << report;

    std::istringstream lines(report);
    std::string kind, cid, encoding;
    std::set<std::string> part_ids;
    std::map<std::string, int> shown;  // "logo" / "banner" / "own" -> count
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      fields >> kind >> cid;
      if (kind == "part") {
        fields >> encoding;
        EXPECT_TRUE(part_ids.insert(cid).second) << "content ID used twice: " << cid;
        if (cid.starts_with("logo.png") || cid.starts_with("image1")) {
          EXPECT_EQ(encoding, "base64") << line;
        }
        continue;
      }
      int nw = 0, nh = 0, w = 0, h = 0;
      fields >> nw >> nh >> w >> h;
      if (cid.starts_with("logo.png")) {
        EXPECT_EQ(std::vector<int>({nw, nh, w, h}), std::vector<int>({120, 40, 120, 40})) << line;
        ++shown["logo"];
      } else if (cid.starts_with("image1")) {
        EXPECT_EQ(std::vector<int>({nw, nh, w, h}), std::vector<int>({200, 30, 200, 30})) << line;
        ++shown["banner"];
      } else if (cid != "-") {
        EXPECT_GT(nw, 0) << "the message's own picture no longer shows: " << line;
        ++shown["own"];
      }
    }
    EXPECT_EQ(shown["logo"], 1) << report;
    EXPECT_EQ(shown["banner"], 1) << report;
  }
}

}  // namespace
