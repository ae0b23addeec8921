// End to end: a configuration's attached files go with its signature. `zoza sign` (the real
// extension as the router task) signs MIME and rich-text messages, and Python's email package
// reads each result: every file a proper attachment with its own name (RFC 2231 where it is not
// ASCII) and the same bytes, the message's own parts intact (shared/tools/check-signed); no file
// without a signature, none from a configuration that has none, and no logo that the signature
// shows inline sent again as a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/corpus.h"
#include "platform/testing/temp_dir.h"
#include "tools/zoza/zoza_sign_config.h"
#include "tools/zoza/zoza_test_util.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::CorpusDir;
using zoza::testing::Quote;
using zoza::testing::RunShell;

constexpr char kSignature[] = "Zodi Signature Grüße";
// Long enough to be written in RFC 2231 sections.
constexpr char kCardName[] = "Visitenkarte Jürgen Müller – Vertrieb & Service, Zürich.vcf";

std::string Sha256(const fs::path& p) {
  std::string out;
  EXPECT_EQ(RunShell("sha256sum " + Quote(p), &out), 0) << out;
  return out.substr(0, 64);
}

// One leaf of a message that is not body text (testdata/attached_files.py).
struct Leaf {
  std::string disposition, type, sha256, name;
  bool operator==(const Leaf&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Leaf& l) {
  return os << l.disposition << " " << l.type << " " << l.sha256 << " " << l.name;
}

class AttachedFiles : public zoza::testing::ZozaTest {
 protected:
  void SetUp() override {
    Write("sig.html", std::string("<p>-- <br>") + kSignature + "</p>\n");
    Write("sig.txt", std::string("-- \n") + kSignature + "\n");
    // Larger than one item holds: its part goes to a database object of the message.
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 9000; ++i) pdf += std::string("\0\x01\x7f\x80\xfe\xff\r\n", 8);
    Write("files/terms.pdf", pdf);
    Write("files/card.vcf", "BEGIN:VCARD\r\nFN:Jürgen Müller\r\nEND:VCARD\r\n");
    Write("logo.gif", std::string("GIF89a\x02\x00\x03\x00", 10) + "-picture");
    Write("plain.eml",
          "From: Jane Doe <jane.doe@acme.example>\r\nTo: pat@customer.example\r\n"
          "Subject: Offer\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
          "Dear Pat,\r\nthe offer.\r\n");
    Write("html.eml",
          "From: Jane Doe <jane.doe@acme.example>\r\nTo: pat@customer.example\r\n"
          "Subject: Offer\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
          "<p>Dear Pat,</p><p>the offer.</p>\r\n");
    zoza::testing::Result r = Zoza("init --sample data");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ofstream(P("data/notes.ini"), std::ios::app) << "PartitionNumber=zf" << ::getpid() << "\n";
    fs::create_directories(P("out"));
    fs::create_directories(P("rt"));
  }

  // Imports the DEFAULT configuration of the signing tests (sig.html, sig.txt), as rich text too,
  // with the files `files` (YAML list entries) and further items `more`.
  void Configure(const std::string& files, const std::string& more = "") {
    Write("cfg.yaml",
          zoza::testing::SignConfigYaml(
              "Test", "    EmailSigMime: sig.html\n    EmailSigText: sig.html\n" +
                          (files.empty() ? "" : "    $FILE: [" + files + "]\n") + more));
    zoza::testing::Result r = Zoza("-d data config import --prune cfg.yaml");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  static std::string BothFiles() {
    return std::string("files/terms.pdf, {file: files/card.vcf, name: \"") + kCardName + "\"}";
  }

  // Signs the messages into `folder` (as rich text with `rich_text`).
  void Sign(const std::vector<fs::path>& inputs, const std::string& folder, bool rich_text) {
    std::string args = "-d data sign " + std::string(rich_text ? "--richtext " : "") +
                       "--task router --from jane.doe@acme.example --to pat@customer.example -o " +
                       folder;
    for (const fs::path& in : inputs) args += " " + Quote(in);
    zoza::testing::Result r = Zoza(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }

  std::vector<Leaf> Leaves(const fs::path& message) {
    std::string report;
    const fs::path lister = fs::path(Z_SOURCE_DIR) / "tools/zoza/testdata/attached_files.py";
    EXPECT_EQ(RunShell("python3 " + Quote(lister) + " " + Quote(message), &report), 0) << report;
    std::vector<Leaf> leaves;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      Leaf l;
      std::istringstream fields(line);
      std::getline(fields, l.disposition, '\t');
      std::getline(fields, l.type, '\t');
      std::getline(fields, l.sha256, '\t');
      std::getline(fields, l.name);
      leaves.push_back(l);
    }
    return leaves;
  }

  // check-signed: the output parses, the signature is in every text part once, the original
  // text and every original non-text leaf are there.
  void ExpectSigned(const fs::path& in, const fs::path& out) {
    const fs::path checker = platform::testing::SharedDir() / "tools/check-signed";
    std::string report;
    EXPECT_EQ(RunShell("python3 " + Quote(checker) + " " + Quote(in) + " " + Quote(out) +
                           " --expect '" + kSignature + "'",
                       &report),
              0)
        << report;
  }

  std::vector<Leaf> ExpectedFiles() {
    return {{"attachment", "application/pdf", Sha256(P("files/terms.pdf")), "terms.pdf"},
            {"attachment", "text/vcard", Sha256(P("files/card.vcf")), kCardName}};
  }
};

TEST_F(AttachedFiles, EveryFileGoesWithTheSignatureIntoMimeAndRichTextMail) {
  Z_REQUIRE_CORPUS();  // check-signed and the message with attachments of its own
  Configure(BothFiles());
  const fs::path mixed = CorpusDir() / "charset-windows-1252-qp-mixed-alt-html-attachment.eml";
  const std::vector<fs::path> inputs = {P("plain.eml"), P("html.eml"), mixed};
  Sign(inputs, "out", false);
  Sign({P("plain.eml"), P("html.eml")}, "rt", true);

  for (const fs::path& in : inputs) {
    SCOPED_TRACE(in.filename().string());
    const fs::path out = P("out") / in.filename();
    ExpectSigned(in, out);
    // The message's own leaves first, as they were, then the configuration's files.
    std::vector<Leaf> expected = Leaves(in);
    for (const Leaf& f : ExpectedFiles()) expected.push_back(f);
    EXPECT_EQ(Leaves(out), expected);
  }
  for (const char* name : {"plain.eml", "html.eml"}) {
    SCOPED_TRACE(std::string("rich text ") + name);
    ExpectSigned(P(name), P("rt") / name);
    EXPECT_EQ(Leaves(P("rt") / name), ExpectedFiles());
  }
  // The stored rich-text message carries them as files.
  zoza::testing::Result r = Zoza("-d data show last");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("$FILE (file object): [terms.pdf, 72009 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("$FILE (file object): [") + kCardName), std::string::npos)
      << r.out;
}

// No file goes without the signature, and a configuration without files adds none.
TEST_F(AttachedFiles, NoFileWithoutSignatureOrFromAConfigurationWithoutFiles) {
  struct Case {
    const char* what;
    std::string files, more;
  };
  const Case cases[] = {
      {"no files", "", ""},
      {"replies only, a new message", BothFiles(), "    EmailInsertType: \"2\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configure(c.files, c.more);
    for (const char* folder : {"out", "rt"}) {
      fs::remove_all(P(folder));
      fs::create_directories(P(folder));
    }
    Sign({P("plain.eml"), P("html.eml")}, "out", false);
    Sign({P("html.eml")}, "rt", true);
    EXPECT_EQ(Leaves(P("out/plain.eml")), std::vector<Leaf>());
    EXPECT_EQ(Leaves(P("out/html.eml")), std::vector<Leaf>());
    EXPECT_EQ(Leaves(P("rt/html.eml")), std::vector<Leaf>());
    zoza::testing::Result r = Zoza("-d data show last");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("$FILE"), std::string::npos) << r.out;
  }
}

// The logo an !image command of the signature reads from the configuration itself shows inline
// in HTML and rich-text mail and goes nowhere as a file: not there, and not in plain mail that
// shows no picture. The configuration's other files still go.
TEST_F(AttachedFiles, TheSignaturesLogoIsNeverSentAsAFile) {
  Write("sig.html", std::string("<p>-- <br>") + kSignature +
                        " (!image db=\"zoza.nsf\" view=\"emailSigLookup\" key=\"DEFAULT\" "
                        "file=\"logo.gif\"!)</p>\n");
  Configure("files/terms.pdf");
  Sign({P("plain.eml"), P("html.eml")}, "out", false);
  Sign({P("html.eml")}, "rt", true);
  const Leaf pdf{"attachment", "application/pdf", Sha256(P("files/terms.pdf")), "terms.pdf"};
  const Leaf logo{"inline", "image/gif", Sha256(P("logo.gif")), "-"};
  EXPECT_EQ(Leaves(P("out/plain.eml")), std::vector<Leaf>({pdf}));
  EXPECT_EQ(Leaves(P("out/html.eml")), std::vector<Leaf>({logo, pdf}));
  // The rich-text signature shows it too (written out as a picture of the HTML).
  EXPECT_EQ(Leaves(P("rt/html.eml")),
            std::vector<Leaf>({{"inline", "image/gif", logo.sha256, "image1.gif"}, pdf}));
}

}  // namespace
