// End to end: the sample messages and every message of the shared corpus signed by `zoza sign`
// (the real extension loaded as the router task) with a signature that has a non-ASCII line, and
// each result read back by Python's email package: well-formed, the signature exactly once in
// every text part the sender wrote, in the charset the part declares, the original text and every
// attachment intact (shared/tools/check-signed); signed, sealed and text-less mail unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/corpus.h"
#include "platform/testing/temp_dir.h"
#include "tools/zoza/zoza_replies.h"
#include "tools/zoza/zoza_sign_config.h"
#include "tools/zoza/zoza_test_util.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::CorpusDir;
using platform::testing::CorpusTestNames;
using zoza::testing::Slurp;

constexpr char kSignature[] = "Zodi Signature Grüße";

const std::string kConfig = zoza::testing::SignConfigYaml("Test");

enum class Expect {
  kSigned,           // check-signed: every text part signed once, the rest intact
  kUnchanged,        // the body comes out byte for byte
  kSenderPartsOnly,  // parts within an attached message or a signed container stay unsigned
};

struct Special {
  const char* file;
  Expect expect;
  const char* why;
  // The reference check-signed compares with, when the message lies about its charset.
  const char* declared = nullptr;
  const char* actual = nullptr;
};

const Special kSpecial[] = {
    {"05-smime-signed.eml", Expect::kUnchanged, "signed: a change would break the signature"},
    {"06-processed-elsewhere.eml", Expect::kUnchanged, "already stamped by another server"},
    {"smime-signed-multipart-thunderbird-related-alt.eml", Expect::kUnchanged, "signed"},
    {"smime-opaque-signed-pkcs7-mime-signed-data-italian.eml", Expect::kUnchanged, "signed"},
    {"smime-opaque-signed-x-pkcs7-mime.eml", Expect::kUnchanged, "signed"},
    {"smime-encrypted-enveloped-data-thunderbird.eml", Expect::kUnchanged, "sealed"},
    {"smime-signed-and-encrypted-thunderbird.eml", Expect::kUnchanged, "sealed"},
    {"pgp-mime-encrypted-thunderbird.eml", Expect::kUnchanged, "sealed"},
    {"calendar-single-part-text-calendar-8bit.eml", Expect::kUnchanged, "no text part"},
    {"single-part-image-png-base64-root-no-text.eml", Expect::kUnchanged, "no text part"},
    {"charset-iso-2022-jp-7bit-reply.eml", Expect::kUnchanged,
     "EUC-JP bytes labelled ISO-2022-JP: the text cannot be written back, so it is left alone"},
    {"charset-big5-html-base64-raw-8bit-subject.eml", Expect::kUnchanged,
     "a list footer in clear after the base64 text: no Big5 text, left alone"},
    {"forward-zimbra-mixed-alt-message-rfc822-attached.eml", Expect::kSenderPartsOnly,
     "the forwarded message stays as it was"},
    {"pgp-mime-signed-mailing-list-announce-qp.eml", Expect::kSenderPartsOnly,
     "the PGP-signed part inside keeps its signature valid; the list footer is signed"},
    {"cte-8bit-utf8-body-declared-us-ascii.eml", Expect::kSigned,
     "UTF-8 text declared us-ascii is read as UTF-8 and labelled so", "us-ascii", "utf-8"},
};

const Special* SpecialFor(const std::string& file) {
  for (const Special& s : kSpecial) {
    if (file == s.file) return &s;
  }
  return nullptr;
}

fs::path SampleDir() {
  return fs::path(Z_SOURCE_DIR) / "tools/sample/messages";
}

std::vector<std::string> SampleNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(SampleDir())) {
    if (e.path().extension() == ".eml") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int RunShell(const std::string& cmd, std::string* out = nullptr) {
  std::string file = fs::temp_directory_path() / ("zst-" + std::to_string(::getpid()) + ".out");
  int status = std::system((cmd + " >'" + file + "' 2>&1").c_str());
  if (out != nullptr) *out = Slurp(file);
  fs::remove(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The bytes after the header block.
std::string BodyOf(const std::string& m) {
  size_t crlf = m.find("\r\n\r\n"), lf = m.find("\n\n");
  if (crlf == std::string::npos && lf == std::string::npos) return {};
  if (lf == std::string::npos || (crlf != std::string::npos && crlf + 2 < lf + 1))
    return m.substr(crlf + 4);
  return m.substr(lf + 2);
}

// A data directory with the test signature as the DEFAULT configuration; each test signs its
// messages in one `zoza sign` run and checks every result.
class SignedMail : public zoza::testing::ZozaTest {
 protected:
  void SetUp() override {
    Write("cfg.yaml", kConfig);
    Write("sig.html", std::string("<p>-- <br>(!username!)<br>") + kSignature + "</p>\n");
    Write("sig.txt", std::string("-- \n(!username!)\n") + kSignature + "\n");
    zoza::testing::Result r = Zoza("init --sample data");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ofstream(P("data/notes.ini"), std::ios::app) << "PartitionNumber=zs" << ::getpid() << "\n";
    r = Zoza("-d data config import --prune cfg.yaml");
    ASSERT_EQ(r.code, 0) << r.err;
    fs::create_directories(P("out"));
  }

  // Signs the messages as sent by an internal user to one outside recipient (some corpus
  // messages name none), then checks each result.
  void SignAndCheck(const std::vector<fs::path>& inputs, std::string* log = nullptr) {
    std::string args =
        "-d data sign --task router --from jane.doe@acme.example --to "
        "pat@customer.example -o out";
    for (const fs::path& in : inputs) args += " " + Quote(in);
    zoza::testing::Result r = Zoza(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    if (log != nullptr) *log = r.out + r.err;
    for (const fs::path& in : inputs) {
      SCOPED_TRACE(in.filename().string());
      Check(in);
    }
  }

  void Check(const fs::path& in) {
    const std::string name = in.filename().string();
    const fs::path out = P("out/" + name);
    ASSERT_TRUE(fs::exists(out));
    const Special* special = SpecialFor(name);
    const Expect expect = special != nullptr ? special->expect : Expect::kSigned;
    const std::string why = special != nullptr ? special->why : "";
    std::string report;
    switch (expect) {
      case Expect::kUnchanged:
        EXPECT_EQ(BodyOf(Slurp(out)), BodyOf(Slurp(in))) << why;
        break;
      case Expect::kSigned: {
        fs::path reference = in;
        if (special != nullptr && special->declared != nullptr) {
          std::string bytes = Slurp(in);
          const std::string from = std::string("charset=") + special->declared;
          for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
            bytes.replace(at, from.size(), std::string("charset=") + special->actual);
          reference = P("ref-" + name);
          std::ofstream(reference, std::ios::binary) << bytes;
        }
        const fs::path checker = platform::testing::SharedDir() / "tools/check-signed";
        ASSERT_TRUE(fs::exists(checker)) << checker;
        EXPECT_EQ(RunShell("python3 " + Quote(checker) + " " + Quote(reference) + " " + Quote(out) +
                               " --expect '" + kSignature + "'",
                           &report),
                  0)
            << report << why;
        break;
      }
      case Expect::kSenderPartsOnly: {
        const fs::path lister = fs::path(Z_SOURCE_DIR) / "tools/zoza/testdata/signed_parts.py";
        ASSERT_EQ(RunShell("python3 " + Quote(lister) + " " + Quote(out) + " '" + kSignature + "'",
                           &report),
                  0)
            << report;
        std::istringstream lines(report);
        std::string type;
        int inside = 0, decodes = 0, count = 0, outside = 0;
        while (lines >> type >> inside >> decodes >> count) {
          EXPECT_EQ(decodes, 1) << type << "\n" << report;
          EXPECT_EQ(count, inside ? 0 : 1) << type << "\n" << report << why;
          outside += inside ? 0 : 1;
        }
        EXPECT_GT(outside, 0) << report;
        break;
      }
    }
  }
};

TEST_F(SignedMail, SampleMessages) {
  Z_REQUIRE_CORPUS();  // the checker lives beside the corpus, in the shared folder
  std::vector<fs::path> inputs;
  for (const std::string& n : SampleNames()) inputs.push_back(SampleDir() / n);
  SignAndCheck(inputs);
}

TEST_F(SignedMail, EveryCorpusMessage) {
  Z_REQUIRE_CORPUS();
  std::vector<fs::path> inputs;
  for (const std::string& n : CorpusTestNames()) inputs.push_back(CorpusDir() / n);
  ASSERT_EQ(inputs.size(), 75u);
  SignAndCheck(inputs);
}

TEST_F(SignedMail, RepliesAndForwardsGetItAboveTheQuotedHeader) {
  Z_REQUIRE_CORPUS();
  std::vector<fs::path> inputs;
  for (const std::string& n : CorpusTestNames())
    if (n.starts_with("reply-") || n.starts_with("forward-")) inputs.push_back(CorpusDir() / n);
  ASSERT_EQ(inputs.size(), std::size(zoza::testing::kReplies));
  // With every trace line on, the search says what it read and found, and never the text itself.
  std::ofstream(P("data/notes.ini"), std::ios::app) << "VXeSigLogLevel=2\n";
  std::string log;
  SignAndCheck(inputs, &log);
  EXPECT_NE(log.find("MimeParts::MergeData:reply search in 6461 characters found 5055"),
            std::string::npos)
      << log;
  for (const char* body : {"I had some trouble finding recent", "This is email body",
                           "Danke erst einmal", "Hocuri schrieb"})
    EXPECT_EQ(log.find(body), std::string::npos) << body;
  for (const zoza::testing::ReplyCase& c : zoza::testing::kReplies) {
    SCOPED_TRACE(c.file);
    zoza::testing::ExpectReplyPositions(P(std::string("out/") + c.file), kSignature, c.parts);
  }
}

}  // namespace
