// End to end: zoza as the server around the real extension library, on fresh sample data
// directories: signing, showing, counting, routing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/temp_dir.h"
#include "tools/zoza/zoza_test_util.h"

namespace {

namespace fs = std::filesystem;
using zoza::testing::Result;
using zoza::testing::Slurp;

// Olga is in no group and no rule of the sample: she gets the DEFAULT configuration, and its
// disclaimer on mail to the customer.
const char kFromOlga[] =
    "From: Olga Petrova <olga.petrova@acme.example>\r\nTo: Customer <customer@example.org>\r\n"
    "Subject: Offer\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: "
    "<offer@acme.example>\r\n"
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello, here is the "
    "offer.\r\n";

class ZozaServerTest : public zoza::testing::ZozaTest {
 protected:
  void SetUp() override {
    Result r = Zoza("init data --sample");
    ASSERT_EQ(r.code, 0) << r.err;
    // Its own shared-memory partition, so that parallel test runs never share settings.
    std::string ini = Slurp(P("data/notes.ini"));
    Write("data/notes.ini", ini + "PartitionNumber=zt" + std::to_string(::getpid()) + "\n");
  }
  // The header block of a message (through its empty line).
  static std::string Headers(const std::string& m) { return m.substr(0, m.find("\r\n\r\n") + 4); }
  static std::string Body(const std::string& m) { return m.substr(m.find("\r\n\r\n") + 4); }
  // The sample's DEFAULT signature below the text: the text as it was, the signature after it.
  static bool SignedBody(const std::string& body) {
    return body.starts_with(Body(kFromOlga)) && body.size() > Body(kFromOlga).size() &&
           body.find("Olga Petrova", Body(kFromOlga).size()) != std::string::npos;
  }
};

TEST_F(ZozaServerTest, SignStampsCountsAndShowsTheChosenConfiguration) {
  Write("in.eml", kFromOlga);
  Result r = Zoza("-d data sign in.eml -o out.eml");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("in.eml: result 1 Processed [DEFAULT, Disclaimer], note "), std::string::npos) << r.out;
  std::string out = Slurp(P("out.eml"));
  EXPECT_NE(Headers(out).find("X-VXeSigProcessed: Y\r\n"), std::string::npos) << out;
  EXPECT_NE(Headers(out).find("X-MAIL-SIG-CONFIGAPPLIED: DEFAULT\r\n"), std::string::npos);
  EXPECT_TRUE(SignedBody(Body(out))) << out;

  r = Zoza("-d data show last");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("MAIL_SIG_CONFIGAPPLIED (text list): \"DEFAULT\""), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("VXeSigProcessed (text): \"Y\""), std::string::npos);

  // Signed again (another server's stamp travels with it): left as it is, counted as such.
  Result again = Zoza("-d data sign out.eml -o again.eml");
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("result 7 OtherServer"), std::string::npos) << again.out;
  EXPECT_EQ(Slurp(P("again.eml")), out);

  r = Zoza("-d data stats");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line : {"VMS.Total = 2\n", "VMS.Processed = 1\n", "VMS.OtherServer = 1\n",
                           "VMS.Processes.zoza.Total = 2\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
  r = Zoza("-d data log");
  EXPECT_NE(
      r.out.find("Zodi Ruzadavez: Veltrix Zodi Ruzadavez Extension Manager Version 4.010-FP3"),
      std::string::npos)
      << r.out;
}

TEST_F(ZozaServerTest, StandardOutputCarriesOnlyTheMessage) {
  std::string in = kFromOlga;
  Result r = Zoza("-d data sign", &in);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("From: Olga Petrova", 0), 0u) << r.out;
  EXPECT_TRUE(SignedBody(Body(r.out))) << r.out;
  EXPECT_NE(r.err.find("stdin: result 1 Processed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Extension Manager Version"), std::string::npos);
}

// How often `needle` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(ZozaServerTest, CommandLineReadsAsPeopleTypeIt) {
  Write("in.eml", kFromOlga);
  const std::string nothing;
  // A repeated option takes one value per use: the message file stays the message.
  Result r = Zoza("sign --to customer@example.org --to other@example.org in.eml -d data -o out.eml",
                  &nothing);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("in.eml: result 1 Processed"), std::string::npos) << r.out;
  EXPECT_TRUE(SignedBody(Body(Slurp(P("out.eml")))));
  r = Zoza("-d data show last");
  EXPECT_NE(r.out.find("Recipients (text list): \"customer@example.org\" ; \"other@example.org\""),
            std::string::npos)
      << r.out;

  // An empty message is refused before anything is loaded or deposited.
  Write("empty.eml", "");
  for (const auto& [args, input] :
       {std::pair<std::string, std::string>{"sign -d data empty.eml -o e.eml", ""},
        {"sign -d data --to customer@example.org", ""},
        {"sign -d data --to customer@example.org", "\r\n\n"}}) {
    r = Zoza(args, &input);
    EXPECT_EQ(r.code, 1) << args;
    EXPECT_NE(r.err.find("the message is empty; nothing was deposited"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Extension Manager Version"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(P("e.eml")));
  r = Zoza("-d data stats");
  EXPECT_NE(r.out.find("VMS.Total = 1\n"), std::string::npos) << r.out;
}

TEST_F(ZozaServerTest, SeveralMessagesAreSignedInOneRun) {
  Write("a/msg.eml", kFromOlga);
  Write("b.eml", kFromOlga);
  Write("c.eml", kFromOlga);
  Result r = Zoza("-d data sign a/msg.eml b.eml missing.eml c.eml -o signed");
  EXPECT_EQ(r.code, 1) << "one message could not be read";
  EXPECT_NE(r.err.find("cannot read missing.eml"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 of 4 messages were not signed"), std::string::npos) << r.err;
  EXPECT_EQ(Occurrences(r.out, ": result 1 Processed [DEFAULT, Disclaimer]"), 3u) << r.out;
  for (const char* f : {"signed/msg.eml", "signed/b.eml", "signed/c.eml"})
    EXPECT_TRUE(SignedBody(Body(Slurp(P(f))))) << f;
  // One server process: the extension loaded once for all of them.
  r = Zoza("-d data log");
  EXPECT_EQ(Occurrences(r.out, "Extension Manager Version"), 1u) << r.out;
  r = Zoza("-d data stats");
  EXPECT_NE(r.out.find("VMS.Total = 3\n"), std::string::npos) << r.out;

  // Several messages need a folder, and distinct names in it.
  r = Zoza("-d data sign b.eml c.eml");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("several messages need -o FOLDER"), std::string::npos) << r.err;
  r = Zoza("-d data sign b.eml ./b.eml -o twice");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("two messages are named b.eml"), std::string::npos) << r.err;
}

TEST_F(ZozaServerTest, TasksOutsideTheTaskListCarryNoHooks) {
  Write("in.eml", kFromOlga);
  Result r = Zoza("-d data sign --task adminp --remove in.eml -o out.eml");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("result not counted"), std::string::npos) << r.out;
  EXPECT_EQ(Slurp(P("out.eml")).find("X-VXeSigProcessed"), std::string::npos);
  r = Zoza("-d data sign --task router --remove in.eml -o out.eml");
  EXPECT_NE(r.out.find("result 1 Processed"), std::string::npos) << r.out;
  r = Zoza("-d data stats");
  EXPECT_NE(r.out.find("VMS.Processes.Router.Total = 1\n"), std::string::npos) << r.out;
}

// A mail pipe starts one sign per message, so what a start does is paid per message. A run whose
// signatures ask no LDAP server and open no protected setting loads neither the LDAP client (nor
// its TLS stack), OpenSSL or ICU's collation library; a run that takes its message out again
// leaves its writes to mail.box in the write-ahead log, unsynced, for the next checkpoint, while a
// run that keeps the message has it in the database file itself when it ends.
TEST_F(ZozaServerTest, APipeRunLoadsOnlyWhatItUsesAndSyncsOnlyWhatItKeeps) {
  Write("in.eml", kFromOlga);
  // The loader's own account of every library it maps, one file per process.
  const fs::path trace = P("loader");
  fs::create_directories(trace);
  ::setenv("LD_DEBUG", "files", 1);
  ::setenv("LD_DEBUG_OUTPUT", (trace / "ld").c_str(), 1);
  Result r = Zoza("-d data sign --remove in.eml -o out.eml");
  ::unsetenv("LD_DEBUG");
  ::unsetenv("LD_DEBUG_OUTPUT");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string loaded;
  for (const auto& e : fs::directory_iterator(trace)) loaded += Slurp(e.path());
  ASSERT_NE(loaded.find("libzodi.so"), std::string::npos) << "no loader trace: " << loaded;
  for (const char* library : {"libldap", "liblber", "libgnutls", "libcrypto", "libicui18n"})
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " was loaded";

  ASSERT_TRUE(fs::exists(P("data/mail.box-wal"))) << "the run synced its writes";
  EXPECT_GT(fs::file_size(P("data/mail.box-wal")), 0u) << "the run synced its writes";
  r = Zoza("-d data show");
  EXPECT_EQ(r.out.find("Offer"), std::string::npos) << r.out;

  ASSERT_EQ(Zoza("-d data sign in.eml -o kept.eml").code, 0);
  EXPECT_FALSE(fs::exists(P("data/mail.box-wal"))) << "the kept message is not in mail.box itself";
  r = Zoza("-d data show");
  EXPECT_NE(r.out.find("Offer"), std::string::npos) << r.out;
}

TEST_F(ZozaServerTest, SignedMailKeepsItsSignedBody) {
  const std::string signed_message =
      "From: Jane Doe <jane.doe@acme.example>\r\nTo: customer@example.org\r\nSubject: signed\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/signed; "
      "protocol=\"application/pkcs7-signature\"; "
      "micalg=sha-256; boundary=\"SIG\"\r\n\r\nThis is a signed message.\r\n--SIG\r\n"
      "Content-Type: text/plain\r\n\r\nSigned text.\r\n--SIG\r\nContent-Type: "
      "application/pkcs7-signature; "
      "name=smime.p7s\r\nContent-Transfer-Encoding: base64\r\n\r\nMIIBsignature==\r\n--SIG--\r\n";
  Write("in.eml", signed_message);
  Result r = Zoza("-d data sign in.eml -o out.eml");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("result 5 Signed"), std::string::npos) << r.out;
  EXPECT_EQ(Body(Slurp(P("out.eml"))), Body(signed_message));
}

TEST_F(ZozaServerTest, RoutingDeliversWhatSignLeftInTheMailBox) {
  Write("in.eml",
        "From: John Smith <john.smith@acme.example>\r\nTo: Jane Doe <jane.doe@acme.example>, "
        "bob@example.org\r\n"
        "Subject: Lunch\r\n\r\nNoon?\r\n");
  ASSERT_EQ(Zoza("-d data sign in.eml -o out.eml").code, 0);
  Result r = Zoza("-d data route");
  ASSERT_EQ(r.code, 0) << r.err;
  // The extension's own error mails (its load banners go to the sample's administrators) are
  // routed too; the message itself goes to one mail file and one outside address.
  EXPECT_NE(r.out.find(" 1 to outbound/, 0 non-delivery reports, 0 left in mail.box"),
            std::string::npos)
      << r.out;
  r = Zoza("-d data show --db mail/jdoe.nsf");
  // John is in the sales team; bob@example.org is outside the company.
  EXPECT_NE(r.out.find("Lunch\t[Sales, Disclaimer]"), std::string::npos) << r.out;
  size_t eml = 0;
  for (const auto& e : fs::directory_iterator(P("data/outbound")))
    eml += e.path().extension() == ".eml";
  EXPECT_EQ(eml, 1u);
}

TEST_F(ZozaServerTest, ExportedCommandsReachTheExtension) {
  Result r = Zoza("-d data extension");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Extension 4.010-FP3, not loaded by any server task"), std::string::npos)
      << r.out;
  EXPECT_EQ(Zoza("-d data load-ini").code, 0);
  r = Zoza("-d data refresh");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Cache will be reloaded on next pass"), std::string::npos) << r.out;
  r = Zoza("-d data build-user-view \"Jane Doe\"");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("re-generation of User View Cache for Jane Doe"), std::string::npos)
      << r.out;
  // The local-signature commands are exported; the extension does not carry them out yet.
  for (const auto& [args, export_name] :
       {std::pair{"console generateall", "GenerateLocalSignatures"},
        std::pair{"export-signatures \"Sales Team\" out", "ExportSignaturesToFileSystem"}}) {
    r = Zoza(std::string("-d data ") + args);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.out.find(std::string(export_name) + ": command not available"), std::string::npos)
        << r.out;
  }
}

TEST_F(ZozaServerTest, ClearErrorsAndExitCodes) {
  Result r = Zoza("-d data sign missing.eml");
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("cannot read missing.eml"), std::string::npos) << r.err;
  std::string no_recipients = "From: jane.doe@acme.example\r\nSubject: x\r\n\r\nx\r\n";
  r = Zoza("-d data sign", &no_recipients);
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("Message has no recipients"), std::string::npos) << r.err;
  Write("data/notes.ini", Slurp(P("data/notes.ini")) + "EXTMGR_ADDINS=libnothere.so\n");
  Write("in.eml", kFromOlga);
  r = Zoza("-d data sign in.eml -o out.eml");
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("cannot load the extension"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(P("out.eml")));
  r = Zoza("-d nowhere route");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Zoza("sign --help").code, 0);
}

}  // namespace
