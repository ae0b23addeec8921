// Configuration import and export against real databases made with the real designs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/base/context.h"
#include "platform/base/secret.h"
#include "platform/base/settings.h"
#include "platform/base/status.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/translate.h"
#include "tools/admin/config_read.h"
#include "tools/admin/config_store.h"
#include "tools/admin/datadir.h"
#include "tools/admin/text_util.h"
#include "tools/richtext/richtext.h"

namespace zoza::admin {
namespace {

using namespace platform;

// Fixture: each test gets a fresh data folder, a newly generated secret key in the environment,
// the databases made by CreateDatabases, zoza.nsf open in db_, and the input files under in/ that
// the YAML texts name by relative path.
class ConfigTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    std::string key;
    // The generated key is what protects LDAPPassword on import and opens !secret values;
    // SecretsOpenOnlyWithTheServerKeyThatMadeThem later replaces it to stand for another server.
    ASSERT_EQ(SECGenerateKey(&key), NOERROR);
    ASSERT_EQ(OSSetEnvironmentVariable(kSecretKeyVariable, key), NOERROR);
    Diagnostics diags;
    ASSERT_EQ(CreateDatabases(DataDirOptions(), &diags), NOERROR) << diags.Text();
    ASSERT_EQ(NSFDbOpen("zoza.nsf", db_.out()), NOERROR);
    // The picture is referenced by a relative src, so import must find logo.gif beside sig.html;
    // export later writes it back beside the exported HTML.
    dir().Write("in/sig.html", "<p>Hi <img src=\"logo.gif\"></p>\n");
    dir().Write("in/logo.gif", "GIF89a-logo");
    dir().Write("in/sig.txt", "Hi\n");
    dir().Write("in/banner.gif", "GIF89a-banner");
    // fake.png has a picture name but not picture content; fake.html names it in an !image command
    // so one mistake case can check that the content, not the extension, is tested.
    dir().Write("in/fake.png", "not a picture at all");
    dir().Write("in/fake.html",
                "<p>(!image db=\"zoza.nsf\" view=\"Images\" key=\"fake\" file=\"fake.png\"!)</p>");
    // This !image command names the key "banner", so any file using img.html must also hold an
    // ImageName: banner document (kConfig does) or find one in the database.
    dir().Write(
        "in/img.html",
        "<p>(!image db=\"zoza.nsf\" view=\"Images\" key=\"banner\" file=\"banner.gif\"!)</p>");
  }
  // The database is closed and the test variable removed before the base teardown, so no handle or
  // ZOZA_TEST_PW value carries into the next test.
  void TearDown() override {
    db_.reset();
    ::unsetenv("ZOZA_TEST_PW");
    DataDirTest::TearDown();
  }
  // Full path of an input file under the data folder's in/ directory.
  std::string In(const std::string& name) { return (data_dir() / "in" / name).string(); }
  // Reads and imports `yaml` (written as in/<file>); the diagnostics of both steps in `diags`.
  STATUS Import(const std::string& yaml, Diagnostics* diags, ImportStats* stats = nullptr,
                bool prune = false, const std::string& file = "c.yaml") {
    // A read failure returns before ImportConfig runs, so a file with any read-time problem never
    // reaches the database; diagnostics of both steps share `diags`.
    dir().Write("in/" + file, yaml);
    ConfigModel model;
    STATUS st = ReadConfigFile(In(file), ReadOptions(), &model, diags);
    if (st != NOERROR) return st;
    ImportStats local;
    ImportOptions options;
    options.prune = prune;
    return ImportConfig(db_.get(), model, options, stats ? stats : &local, diags);
  }
  // Returns the written YAML text; an export failure is only an EXPECT, so the test goes on with
  // whatever text was read (possibly empty).
  std::string Export(const std::string& name) {
    ExportStats stats;
    Diagnostics diags;
    EXPECT_EQ(ExportConfig(db_.get(), (data_dir() / name).string(), &stats, &diags), NOERROR)
        << diags.Text();
    std::string text;
    ReadFile((data_dir() / name).string(), &text);
    return text;
  }
  // Imports a file that Export wrote.
  void ImportExported(const std::string& name, ImportStats* stats) {
    Diagnostics diags;
    ConfigModel model;
    ASSERT_EQ(ReadConfigFile((data_dir() / name).string(), ReadOptions(), &model, &diags), NOERROR)
        << diags.Text();
    ASSERT_EQ(ImportConfig(db_.get(), model, ImportOptions(), stats, &diags), NOERROR)
        << diags.Text();
  }
  // Counts document notes; tests use it to prove that a failed or rolled-back import left nothing
  // behind.
  DWORD Docs() {
    DWORD n = 0;
    EXPECT_EQ(NSFDbNoteCount(db_.get(), NOTE_CLASS_DOCUMENT, &n), NOERROR);
    return n;
  }
  UniqueDb db_;
};

// Gives seven documents: one server, one configuration, its two sub-signatures (listed B before A
// although LinkNumber orders them A, B), one LDAP, one image and one metadata document.
// LDAPPassword comes from ZOZA_TEST_PW, so every test using this text sets that variable first.
const char kConfig[] = R"(version: 1
servers:
  - ServerName: "*"
    CacheGroupsAndUsers: 1
    RefreshCacheInterval: 30
configurations:
  - ConfigName: DEFAULT
    SignatureType: Default
    SortNumber: 5
    EmailSigMimeCopy: sig.html
    EmailSigMimePlain: sig.txt
    EmailSigHTMLFile: img.html
    subSignatures:
      - {SubSigName: B, LinkNumber: 2, SubSigType: "1", EmailSigMimePlain: sig.txt}
      - {SubSigName: A, LinkNumber: 1, SubSigType: "3"}
ldap:
  - LDAPKey: corp
    LDAPServer: ldap.acme.example
    LDAPPort: 389
    LDAPPassword: !env ZOZA_TEST_PW
images:
  - ImageName: banner
metadata:
  - MetaName: OtherDomains
    MetaList: [a.example, b.example]
profile:
  ErrorRecipients: admin@acme.example
)";

TEST_F(ConfigTest, ImportIsIdempotentAndExportReadsBackTheSame) {
  ::setenv("ZOZA_TEST_PW", "s3cret!", 1);
  Diagnostics diags;
  ImportStats stats;
  ASSERT_EQ(Import(kConfig, &diags, &stats), NOERROR) << diags.Text();
  EXPECT_EQ(stats.created, 7u);  // server, configuration, 2 sub-signatures, ldap, image, metadata
  DWORD docs = Docs();
  TIMEDATE modified;
  // The database modified time is taken here to show that the second, identical import touches
  // nothing.
  ASSERT_EQ(NSFDbModifiedTime(db_.get(), &modified), NOERROR);

  // The same `stats` is passed again; the checks below expect it to hold only this second run's
  // counts.
  ASSERT_EQ(Import(kConfig, &diags, &stats), NOERROR) << diags.Text();
  EXPECT_EQ(stats.unchanged, 7u);
  EXPECT_EQ(stats.created + stats.updated + stats.deleted, 0u);
  EXPECT_EQ(Docs(), docs);
  TIMEDATE after;
  ASSERT_EQ(NSFDbModifiedTime(db_.get(), &after), NOERROR);
  EXPECT_EQ(after, modified) << "an unchanged import must not touch the database";

  // The password is stored protected and exported as a reference, never in clear.
  std::string first = Export("out1/config.yaml");
  // The clear password "s3cret!" must not appear anywhere in the export; only a protected !secret
  // reference may.
  EXPECT_EQ(first.find("s3cret"), std::string::npos);
  EXPECT_NE(first.find("LDAPPassword: !secret zs1:"), std::string::npos) << first;
  // The picture named by img.html's !image command is exported as a $FILE attachment.
  EXPECT_NE(first.find("$FILE:"), std::string::npos) << "the !image picture is an attachment";

  // Export, import, export: the same file; the import changes nothing.
  ImportExported("out1/config.yaml", &stats);
  EXPECT_EQ(stats.unchanged, 7u);
  // A second export after re-importing the first must match it byte for byte.
  EXPECT_EQ(Export("out2/config.yaml"), first);
  std::string a, b;
  ASSERT_TRUE(ReadFile((data_dir() / "out1/configurations/DEFAULT/logo.gif").string(), &a));
  EXPECT_EQ(a, "GIF89a-logo");
  ASSERT_TRUE(
      ReadFile((data_dir() / "out1/configurations/DEFAULT/EmailSigMimeCopy.html").string(), &b));
  // The input sig.html ended with a newline; the exported copy does not, so only the HTML content
  // round-trips, not trailing whitespace.
  EXPECT_EQ(b, "<p>Hi <img src=\"logo.gif\"></p>");
}

TEST_F(ConfigTest, RichTextSignaturesComeFromHtmlAndGoBackToIt) {
  dir().Write("in/rt.html",
              "<p><font face=\"Verdana\">Jane</font> <b>Doe</b><br><img src=\"pic.gif\"></p>"
              "<p><a href=\"https://acme.example/\">acme</a></p>\n");
  // The length 10 is given because the text holds a NUL byte; the test later expects this
  // picture's width to be read as 2.
  dir().Write("in/pic.gif", std::string("GIF89a\x02\x00\x03\x00", 10) + "-picture");
  // rt.html uses only Verdana and rt-text.html uses Georgia then Verdana, so a font table shared
  // by the document holds two faces, Verdana first.
  dir().Write("in/rt-text.html",
              "<p><font face=\"Georgia\">G</font><font face=\"Verdana\">V</font></p>");
  const char yaml[] = R"(version: 1
configurations:
  - ConfigName: RT
    SignatureType: Default
    EmailSigMime: rt.html
    EmailSigText: rt-text.html
    subSignatures:
      - {SubSigName: S, LinkNumber: 1, SubSigType: "1", EmailSigText: rt-text.html}
)";
  Diagnostics diags;
  ImportStats stats;
  ASSERT_EQ(Import(yaml, &diags, &stats), NOERROR) << diags.Text();
  // Two documents: configuration RT and its sub-signature S.
  EXPECT_EQ(stats.created, 2u);

  std::vector<NOTEID> ids;
  ASSERT_EQ(NSFDbGetNoteIds(db_.get(), NOTE_CLASS_DOCUMENT, &ids), NOERROR);
  bool found = false;
  for (NOTEID id : ids) {
    UniqueNote note;
    ASSERT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), NOERROR);
    // Only notes whose Form is EmailSignature are checked; the loop requires at least one of them.
    if (NSFItemGetTextString(note.get(), "Form").value_or("") != "EmailSignature") continue;
    found = true;
    // One item each; the two share the document's font table, Verdana once.
    rtconv::Document mime, text;
    ASSERT_EQ(rtconv::ReadRichTextItems(note.get(), "EmailSigMime", &mime), NOERROR);
    ASSERT_EQ(rtconv::ReadRichTextItems(note.get(), "EmailSigText", &text), NOERROR);
    // Two entries, not three: Verdana, used by both items, is stored once in the shared table.
    ASSERT_EQ(mime.fonts.size(), 2u);
    EXPECT_EQ(CdFaceName(mime.fonts[0]), "Verdana");
    EXPECT_EQ(CdFaceName(mime.fonts[1]), "Georgia");
    rtconv::HtmlResult shown;
    ASSERT_EQ(rtconv::RichTextToHtml(mime, rtconv::ImageLinks::kContentId, &shown), NOERROR);
    // In kContentId mode the plain text shows the picture as "[image]" and the link as its text
    // followed by the address in angle brackets.
    EXPECT_EQ(shown.text, "Jane Doe\n[image]\nacme <https://acme.example/>\n");
    ASSERT_EQ(shown.pictures.size(), 1u);
    EXPECT_EQ(shown.pictures[0].width, 2);
    ASSERT_EQ(rtconv::RichTextToHtml(text, rtconv::ImageLinks::kContentId, &shown), NOERROR);
    EXPECT_NE(shown.html.find("font-family:Georgia"), std::string::npos);
    EXPECT_NE(shown.html.find("font-family:Verdana"), std::string::npos);
  }
  EXPECT_TRUE(found);

  // Export writes HTML beside the YAML; export, import, export is stable and changes nothing.
  std::string first = Export("out1/config.yaml");
  // Rich-text items are exported as HTML files under configurations/<ConfigName>/, named after the
  // item.
  EXPECT_NE(first.find("EmailSigMime: configurations/RT/EmailSigMime.html"), std::string::npos)
      << first;
  std::string html1, html2;
  ASSERT_TRUE(ReadFile((data_dir() / "out1/configurations/RT/EmailSigMime.html").string(), &html1));
  // The exported HTML carries the picture inline as a base64 data: address rather than as a
  // separate file.
  EXPECT_NE(html1.find("<img src=\"data:image/gif;base64,"), std::string::npos) << html1;
  ImportExported("out1/config.yaml", &stats);
  EXPECT_EQ(stats.unchanged, 2u);
  EXPECT_EQ(Export("out2/config.yaml"), first);
  ASSERT_TRUE(ReadFile((data_dir() / "out2/configurations/RT/EmailSigMime.html").string(), &html2));
  EXPECT_EQ(html2, html1);

  // Without rich text the document's font table goes too.
  ASSERT_EQ(Import("version: 1\nconfigurations:\n  - {ConfigName: RT, SignatureType: Default}\n",
                   &diags, &stats, true),
            NOERROR)
      << diags.Text();
  for (NOTEID id : ids) {
    UniqueNote note;
    if (NSFNoteOpen(db_.get(), id, 0, note.out()) != NOERROR) continue;
    if (NSFItemGetTextString(note.get(), "Form").value_or("") != "EmailSignature") continue;
    EXPECT_FALSE(NSFItemIsPresent(note.get(), "$Fonts"));
    EXPECT_FALSE(NSFItemIsPresent(note.get(), "EmailSigMime"));
  }
}

// Checks that changed items update documents in place and that child documents follow the file.
TEST_F(ConfigTest, ChangesUpdateInPlaceAndChildrenFollowTheFile) {
  ::setenv("ZOZA_TEST_PW", "pw", 1);
  Diagnostics diags;
  ImportStats stats;
  ASSERT_EQ(Import(kConfig, &diags, &stats), NOERROR) << diags.Text();
  std::string changed = kConfig;
  // 13 is the length of "SortNumber: 5", so only the value changes to 6.
  changed.replace(changed.find("SortNumber: 5"), 13, "SortNumber: 6");
  // Cuts everything from sub-signature A's line to the end and appends an LDAP entry with only key
  // and password: A is dropped, LDAPServer and LDAPPort are removed, and images, metadata and
  // profile are no longer named.
  changed.replace(changed.find("      - {SubSigName: A"), std::string::npos,
                  "ldap:\n  - LDAPKey: corp\n    LDAPPassword: !env ZOZA_TEST_PW\n");
  ASSERT_EQ(Import(changed, &diags, &stats), NOERROR) << diags.Text();
  // Without prune the image and metadata documents not named any more are kept; only child A is
  // deleted because its parent is in the file.
  EXPECT_EQ(stats.updated, 2u);  // the configuration, the LDAP document (items removed)
  EXPECT_EQ(stats.deleted, 1u);  // sub-signature A is gone from the file
  // --prune removes what the file does not name.
  ASSERT_EQ(Import("version: 1\nservers:\n  - ServerName: \"*\"\n", &diags, &stats, true), NOERROR);
  EXPECT_EQ(Docs(), 1u);
}

TEST_F(ConfigTest, MistakesAreReportedWithTheirPlaceAndNothingIsWritten) {
  ::setenv("ZOZA_TEST_PW", "pw", 1);
  struct Case {
    std::string yaml;
    std::string says;
  } cases[] = {
      {"configuration:\n  - ConfigName: X\n", "c.yaml:1:1: unknown document kind 'configuration'"},
      {"configurations:\n  - ConfigName: X\n    SignatureType: Group\n    SortNumbr: 1\n",
       "c.yaml:4:5: configuration \"X\": SortNumbr: unknown item"},
      {"configurations:\n  - ConfigName: X\n    SignatureType: Group\n    SortNumber: high\n",
       "c.yaml:4:17: configuration \"X\": SortNumber: expects a number, found 'high'"},
      {"configurations:\n  - ConfigName: X\n    SignatureType: Group\n    EmailSigMimeCopy: "
       "no.html\n",
       "configuration \"X\": EmailSigMimeCopy: missing file"},
      {"configurations:\n  - ConfigName: X\n", "configuration \"X\": SignatureType: is required"},
      {"ldap:\n  - LDAPKey: k\n    LDAPPassword: hunter2\n", "not accepted in clear text"},
      {"ldap:\n  - LDAPKey: k\n    LDAPPassword: !env ZOZA_NOT_SET_ANYWHERE\n", "is not set"},
      {"configurations:\n  - ConfigName: X\n    SignatureType: Group\n    EmailSigMimeCopy: "
       "../../etc/passwd\n",
       "must lie in its folder"},
      {"rules:\n  - {RuleName: R, RuleDetails: a}\n  - {RuleName: r, RuleDetails: b}\n",
       "the same RuleName is used at line 3"},
      {"configurations:\n  - ConfigName: X\n    SignatureType: Group\n    EmailSigHTMLFile: "
       "img.html\n",
       "no image \"banner\" with an attachment banner.gif is in this file or in the database"},
      {"configurations:\n  - ConfigName: X\n    SignatureType: Group\n    EmailSigHTMLFile: "
       "fake.html\nimages:\n  - ImageName: fake\n",
       "fake.png is not a GIF, JPEG, PNG or BMP picture"},
      {"configurations:\n  - ConfigName: X\n    SignatureType: Group\n    $FILE: [{file: sig.txt, "
       "name: \"a\\nb.txt\"}]\n",
       "c.yaml:4:35: configuration \"X\": $FILE: name: expects a file name without control "
       "characters"},
      {"configurations:\n  - ConfigName: X\n    SignatureType: Group\n    $FILE: [{file: sig.txt, "
       "path: x}]\n",
       "$FILE: an attachment has only file: and name:"},
      {"servers: [\n", "c.yaml:2:1"},
      {"servers:\n  - ServerName: \"*\"\n    FilterFormula: '@If(('\n",
       "c.yaml:3:20: server \"*\": FilterFormula: the formula does not compile:"},
      {"rules:\n  - {RuleName: R, RuleDetails: '1', RuleDescription: " + std::string(70000, 'x') +
           "}\n",
       "rule \"R\": RuleDescription: holds a text of 70000 bytes; an item's text holds at most "
       "65535"},
      {"mailModifiers:\n  - MailModifierName: T\n    rules:\n      - LinkNumber: 1\n"
       "        MailModifierItemType: '2'\n        MailModifierItemOtherField: Subject\n"
       "        MailModifierItemRegExp: [ok, '(unclosed']\n",
       "c.yaml:7:38: modifier rule \"1\" of mail modifier \"T\": MailModifierItemRegExp: "
       "expression '(unclosed' is refused: U_REGEX_MISMATCHED_PAREN at line 1 column 9"},
      {"mailModifiers:\n  - MailModifierName: T\n    rules:\n      - LinkNumber: 1\n"
       "        MailModifierItemType: '1'\n        MailModifierItemReplaceText: '$2'\n"
       "        MailModifierItemRegExp: '^(x)$'\n",
       "MailModifierItemRegExp: expression '^(x)$' is refused: the replacement refers to group 2 "
       "but the expression has 1"},
      {"rules:\n  - RuleName: R\n    RuleDetails: |\n      @True;\n      @Nonsense(1)\n",
       "rule \"R\": RuleDetails: the formula does not compile: Unknown @Function: @Nonsense (line "
       "2, "
       "column 1 of the formula)"},
  };
  // Every case must fail and leave no documents, since all these problems are found before
  // anything is written.
  for (const Case& c : cases) {
    Diagnostics diags;
    EXPECT_NE(Import("version: 1\n" + c.yaml, &diags), NOERROR) << c.yaml;
    // Lines count the "version: 1" line added above.
    std::string says = c.says;
    // Expected texts starting with a position get their line shifted by one: "c.yaml:4:5: ..."
    // gives colon at the second ':', substr(7, 1) is "4", and the result is "c.yaml:5:5: ...".
    if (says.starts_with("c.yaml:")) {
      size_t colon = says.find(':', 7);
      says =
          "c.yaml:" + std::to_string(std::stoi(says.substr(7, colon - 7)) + 1) + says.substr(colon);
    }
    EXPECT_TRUE(diags.Contains(says)) << c.yaml << "\n-> " << diags.Text();
    EXPECT_EQ(Docs(), 0u) << c.yaml;
  }
}

// Attachments keep their names (stored as the platform's text, shown in UTF-8) and bytes through
// export and import; export writes each file under a name safe on any disk and, where that
// differs, the attachment's own name beside it.
TEST_F(ConfigTest, AttachmentsKeepTheirNamesAndBytesThroughExportAndImport) {
  // The length 8 is needed because the text holds a NUL; the NUL, 0x01 and 0xff bytes check that
  // attachments keep binary content exactly.
  const std::string pdf = std::string("%PDF\0\x01\xff\r\n", 8) + "terms";
  dir().Write("in/files/terms.pdf", pdf);
  dir().Write("in/files/card.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  // "a b.txt" and "a_b.txt" both become a_b.txt when made safe for disk, so one of them is
  // exported under a "2-" prefix.
  dir().Write("in/files/a b.txt", "blank");
  dir().Write("in/files/a_b.txt", "underscore");
  Diagnostics diags;
  ASSERT_EQ(
      Import("version: 1\nconfigurations:\n  - ConfigName: X\n    SignatureType: Group\n"
             "    $FILE: [files/terms.pdf, {file: files/card.vcf, name: \"Karte Jürgen.vcf\"},"
             " files/a b.txt, files/a_b.txt]\n",
             &diags),
      NOERROR)
      << diags.Text();
  // The stored names are the platform's text.
  std::vector<NOTEID> ids;
  ASSERT_EQ(NSFDbGetNoteIds(db_.get(), NOTE_CLASS_DOCUMENT, &ids), NOERROR);
  ASSERT_EQ(ids.size(), 1u);
  UniqueNote note;
  ASSERT_EQ(NSFNoteOpen(db_.get(), ids[0], 0, note.out()), NOERROR);
  std::vector<std::string> stored = NSFNoteFileObjectNames(note.get());
  ASSERT_EQ(stored.size(), 4u);
  // The stored name is the platform's text form of the UTF-8 name, so it differs from the UTF-8
  // bytes.
  EXPECT_EQ(stored[1], Utf8ToLmbcs("Karte Jürgen.vcf"));
  EXPECT_NE(stored[1], "Karte Jürgen.vcf");
  note.reset();

  const std::string first = Export("out1/config.yaml");
  // The exported YAML shows the attachment name again in UTF-8.
  EXPECT_NE(first.find("name: Karte Jürgen.vcf}"), std::string::npos) << first;
  ImportStats stats;
  ImportExported("out1/config.yaml", &stats);
  EXPECT_EQ(stats.unchanged, 1u) << first;
  EXPECT_EQ(Export("out2/config.yaml"), first);
  std::vector<std::string> files;
  for (const auto& e :
       std::filesystem::directory_iterator(data_dir() / "out2/configurations/X/files"))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  // The blank in "a b.txt" and the two UTF-8 bytes of "ü" each become '_', giving a_b.txt and
  // Karte_J__rgen.vcf.
  EXPECT_EQ(files,
            std::vector<std::string>({"2-a_b.txt", "Karte_J__rgen.vcf", "a_b.txt", "terms.pdf"}));
  std::string bytes;
  ASSERT_TRUE(ReadFile((data_dir() / "out2/configurations/X/files/terms.pdf").string(), &bytes));
  EXPECT_EQ(bytes, pdf);
}

// Template commands inside a formula are checked as if replaced by their results, and an empty
// FilterFormula is accepted; the rule and the server give two documents.
TEST_F(ConfigTest, FormulasWithTemplateCommandsCompileWhereTheirResultsWould) {
  Diagnostics diags;
  ASSERT_EQ(Import("version: 1\nrules:\n  - RuleName: R\n    RuleDetails: '@Contains(Subject; "
                   "\"(!field name=\"X\"!)\") | (!formula text=\"1\"!) = 1'\n"
                   "servers:\n  - ServerName: \"*\"\n    FilterFormula: ''\n",
                   &diags),
            NOERROR)
      << diags.Text();
  EXPECT_EQ(Docs(), 2u);
}

TEST_F(ConfigTest, OnlyRegularFilesInsideTheFilesFolderAreRead) {
  namespace fs = std::filesystem;
  dir().Write("secret.txt", "ZozaSecretKey=do-not-import");
  // A link to a file outside the folder, a link to a device, a FIFO, and a file one byte over
  // kMaxReferencedFileBytes (32 << 20 = 33554432) must each be refused.
  fs::create_symlink(data_dir() / "secret.txt", data_dir() / "in/key.txt");
  fs::create_symlink("/dev/zero", data_dir() / "in/zero.txt");
  ASSERT_EQ(::mkfifo((data_dir() / "in/fifo.txt").c_str(), 0600), 0);
  dir().Write("in/big.txt", "");
  fs::resize_file(data_dir() / "in/big.txt", kMaxReferencedFileBytes + 1);
  // A link whose target lies inside the folder is read like a regular file.
  fs::create_symlink("sig.txt", data_dir() / "in/same.txt");  // a link inside is fine
  const std::string yaml =
      "version: 1\nconfigurations:\n  - ConfigName: X\n    SignatureType: Group\n"
      "    EmailSigPlainTextFile: ";
  for (const auto& [file, says] :
       {std::pair<std::string, std::string>{"key.txt", "key.txt: leads outside"},
        {"zero.txt", "zero.txt: leads outside"},
        {"fifo.txt", "fifo.txt: is not a regular file"},
        {"big.txt", "big.txt: holds more than 33554432 bytes"}}) {
    Diagnostics diags;
    EXPECT_EQ(Import(yaml + file + "\n", &diags), ERR_ADMIN_FILE) << file;
    EXPECT_TRUE(diags.Contains("c.yaml:5:28: configuration \"X\": EmailSigPlainTextFile: "))
        << diags.Text();
    EXPECT_TRUE(diags.Contains(says)) << diags.Text();
  }
  EXPECT_EQ(Docs(), 0u);
  // The configuration file itself is read only when it is a regular file.
  ConfigModel model;
  Diagnostics diags;
  // The same regular-file rule applies to the configuration file itself.
  EXPECT_EQ(ReadConfigFile(In("fifo.txt"), ReadOptions(), &model, &diags), ERR_ADMIN_FILE);
  EXPECT_TRUE(diags.Contains("cannot read the file: is not a regular file")) << diags.Text();
  ASSERT_EQ(Import(yaml + "same.txt\n", &diags), NOERROR) << diags.Text();
  EXPECT_EQ(Docs(), 1u);
}

TEST_F(ConfigTest, AFailureWhileWritingLeavesTheDatabaseAsItWas) {
  ::setenv("ZOZA_TEST_PW", "pw", 1);
  Diagnostics diags;
  // The picture of the last document is written after every other document: its failure must
  // take the documents already written back out.
  InjectFault("NSFDbWriteObject", "zoza.nsf", ERR_DB_FULL);
  EXPECT_EQ(Import(kConfig, &diags), ERR_DB_FULL);
  EXPECT_EQ(Docs(), 0u);
  ClearFaults();
  // With faults cleared the same file imports, so the failure left nothing that blocks a retry.
  ASSERT_EQ(Import(kConfig, &diags), NOERROR) << diags.Text();
}

TEST_F(ConfigTest, SecretsOpenOnlyWithTheServerKeyThatMadeThem) {
  ::setenv("ZOZA_TEST_PW", "pw", 1);
  Diagnostics diags;
  ASSERT_EQ(Import(kConfig, &diags), NOERROR) << diags.Text();
  UniqueNote note;
  std::vector<NOTEID> ids;
  EXPECT_EQ(NSFDbGetNoteIds(db_.get(), NOTE_CLASS_DOCUMENT, &ids), NOERROR);
  std::string stored;
  for (NOTEID id : ids) {
    ASSERT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), NOERROR);
    // Keeps the LDAPPassword text of whichever note holds that item; kConfig has one LDAP
    // document.
    if (auto v = NSFItemGetTextString(note.get(), "LDAPPassword")) stored = *v;
  }
  ASSERT_TRUE(SECIsProtected(stored));
  std::string clear;
  // The stored value opens with this server's key and gives back the clear password from the
  // environment.
  ASSERT_EQ(SECUnprotectText(stored, "LDAPPassword", &clear), NOERROR);
  EXPECT_EQ(clear, "pw");
  Export("out/config.yaml");
  // Another server (another key) refuses the exported value instead of storing garbage.
  std::string other;
  ASSERT_EQ(SECGenerateKey(&other), NOERROR);
  // A new key in the environment makes this process act as another server for the checks below.
  ASSERT_EQ(OSSetEnvironmentVariable(kSecretKeyVariable, other), NOERROR);
  ConfigModel model;
  // Reading succeeds: a !secret value is only checked against the key at import, where the
  // database side is reached.
  ASSERT_EQ(
      ReadConfigFile((data_dir() / "out/config.yaml").string(), ReadOptions(), &model, &diags),
      NOERROR)
      << diags.Text();
  ImportStats stats;
  // Import refuses the value as ERR_ADMIN_CONTENT with a diagnostic instead of storing an
  // unreadable password.
  EXPECT_EQ(ImportConfig(db_.get(), model, ImportOptions(), &stats, &diags), ERR_ADMIN_CONTENT);
  EXPECT_TRUE(diags.Contains("LDAPPassword: Protected value is damaged")) << diags.Text();
}

}  // namespace
}  // namespace zoza::admin
