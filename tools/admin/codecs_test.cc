// Tables for the small codecs of the administration files: item values, DNs and names, LDIF
// lines and records, the template commands of signatures, signature MIME trees.
#include <gtest/gtest.h>

#include "platform/base/status.h"
#include "platform/ods/mime.h"
#include "platform/testing/temp_dir.h"
#include "tools/admin/config_read.h"
#include "tools/admin/dn.h"
#include "tools/admin/item_value.h"
#include "tools/admin/ldif.h"
#include "tools/admin/signature_mime.h"

namespace zoza::admin {
namespace {

using namespace platform;

// The fixture gives each test a data directory: dir() writes files into it and data_dir() is its
// path, which the YAML and signature cases below use.
class CodecsTest : public platform::testing::DataDirTest {};

// A round trip through EncodeValue and DecodeValue keeps newlines and non-ASCII text, and the
// empty string as well.
TEST_F(CodecsTest, TextValuesStoreLineBreaksAsNulAndComeBack) {
  for (std::string text : {std::string("a\nb"), std::string("Größe\nÜber"), std::string("")}) {
    Value back;
    ASSERT_EQ(DecodeValue(EncodeValue(Value::Text(text)), &back), NOERROR);
    EXPECT_EQ(back, Value::Text(text));
  }
  // Both CRLF and LF become a single NUL, so the stored form is the five bytes a, NUL, b, NUL, c.
  EXPECT_EQ(TextToStored("a\r\nb\nc"), std::string("a\0b\0c", 5));
  Value list;
  // A text list keeps its order, an entry that holds a line break, and an empty last entry.
  ASSERT_EQ(DecodeValue(EncodeValue(Value::TextList({"x", "y\nz", ""})), &list), NOERROR);
  EXPECT_EQ(list, Value::TextList({"x", "y\nz", ""}));
}

// Each accepted text formats back to exactly itself, so every value has one text form. The cases
// cover a UTC date-time with Z, a date-time with a fraction of a second, a date alone, a time
// alone, and a time with a fraction.
TEST_F(CodecsTest, TimesAndNumbersHaveOneTextForm) {
  for (std::string text : {"2024-05-01T10:20:30Z", "2024-02-29T23:59:59.25Z", "2024-05-01",
                           "10:20:30", "00:00:00.05"}) {
    TIMEDATE t;
    ASSERT_TRUE(ParseTime(text, &t)) << text;
    EXPECT_EQ(FormatTime(t), text);
  }
  TIMEDATE t;
  // Refused: a day that does not exist (February 29 in a non-leap year), a blank instead of T,
  // hour 24, an unpadded month and day, and empty text.
  for (std::string bad : {"2023-02-29", "2024-05-01 10:20:30", "24:00:00", "2024-5-1", ""})
    EXPECT_FALSE(ParseTime(bad, &t)) << bad;
  // Whole numbers print without a fraction, negative numbers keep their sign, and 0.1 prints as
  // 0.1 with no extra digits.
  EXPECT_EQ(FormatNumber(720), "720");
  EXPECT_EQ(FormatNumber(-3), "-3");
  EXPECT_EQ(FormatNumber(0.1), "0.1");
}

TEST_F(CodecsTest, DnsBecomeHierarchicalNames) {
  struct Case {
    std::string dn, canonical;
  } ok[] = {
      {"cn=Jane Doe,ou=Sales,o=Acme", "CN=Jane Doe/OU=Sales/O=Acme"},
      {"CN=Jane Doe, OU=Sales , O=Acme,C=US", "CN=Jane Doe/OU=Sales/O=Acme/C=US"},
      {"cn=Doe\\, Jane,o=Acme", "CN=Doe, Jane/O=Acme"},
      {"cn=J\\C3\\BCrgen,o=Acme", "CN=J\xC3\xBCrgen/O=Acme"},
      {"cn=Jane Doe", "Jane Doe"},
      {"ou=Sales,o=Acme", "*/OU=Sales/O=Acme"},
      {"o=Acme", "*/O=Acme"},
  };
  for (const Case& c : ok) {
    std::string out, why;
    EXPECT_TRUE(DnToCanonical(c.dn, &out, &why)) << c.dn << ": " << why;
    EXPECT_EQ(out, c.canonical);
  }
  // Each of these is refused with a reason in why: types other than cn, ou, o and c; parts out of
  // order; a multi-valued part; a slash in a value; no o part; five ou parts; an empty value; a
  // second o; and empty input.
  for (std::string bad : {"uid=jdoe,dc=acme,dc=com", "o=Acme,cn=Jane", "cn=a+sn=b,o=Acme",
                          "cn=a/b,o=Acme", "cn=Jane,ou=Sales", "cn=x,ou=1,ou=2,ou=3,ou=4,ou=5,o=A",
                          "cn=,o=Acme", "cn=Jane,o=Acme,o=Other", ""}) {
    std::string out, why;
    EXPECT_FALSE(DnToCanonical(bad, &out, &why)) << bad;
    EXPECT_FALSE(why.empty());
  }
  EXPECT_EQ(CanonicalToDn("CN=Doe, Jane/O=Acme"), "cn=Doe\\, Jane,o=Acme");
  EXPECT_EQ(CanonicalToDn("*/OU=Sales/O=Acme"), "ou=Sales,o=Acme");
  EXPECT_EQ(CanonicalToDn("jane@acme.example"), "");
  // Both sides hold the same inner double blank, so only case and the blank before the comma
  // differ, and NormalizeDn must make them equal.
  EXPECT_EQ(NormalizeDn("CN=Jane  Doe ,O=ACME"), NormalizeDn("cn=jane  doe,o=acme"));
}

// The text mixes several forms: a version line, a comment with a continuation, and a folded value
// whose continuation starts with two blanks (one is the fold marker, one belongs to the value). It
// also has a base64 value, a CRLF blank line, and an empty value.
TEST_F(CodecsTest, LdifRecordsFoldedLinesAndBase64) {
  const std::string text =
      "version: 1\n"
      "# a comment\n"
      " that goes on\n"
      "dn: cn=Jane Doe,o=Acme\n"
      "cn: Jane\n"
      "  Doe\n"
      "description:: R3LDtsOfZQ==\n"
      "\r\n"
      "\n"
      "dn: cn=B,o=Acme\r\n"
      "mail:\n";
  std::vector<LdifEntry> entries;
  Diagnostics diags;
  ASSERT_EQ(ParseLdif(text, "t.ldif", &entries, &diags), NOERROR) << diags.Text();
  ASSERT_EQ(entries.size(), 2u);
  // line is the line of the record's dn:, which is 4 here because the version, the comment and its
  // continuation come first.
  EXPECT_EQ(entries[0].line, 4);
  EXPECT_EQ(entries[0].First("cn"), "Jane Doe");
  EXPECT_EQ(entries[0].First("description"),
            "Gr\xC3\xB6\xC3\x9F"
            "e");
  // An attribute with nothing after the colon reads as an empty value.
  EXPECT_EQ(entries[1].First("mail"), "");

  // What LdifLine writes, ParseLdif reads back, whatever the value.
  std::string long_value(200, 'x');
  // Each value is one that a plain "name: value" line could not carry as is: 200 bytes that need
  // folding, a leading blank, non-ASCII bytes, a newline, and a leading colon. Each must still
  // read back unchanged.
  for (std::string v : {long_value, std::string(" leading"),
                        std::string("Gr\xC3\xB6\xC3\x9F"
                                    "e"),
                        std::string("a\nb"), std::string(":colon")}) {
    std::string rec = "dn: cn=x\n" + LdifLine("description", v);
    ASSERT_EQ(ParseLdif(rec, "r", &entries, &diags), NOERROR) << v;
    EXPECT_EQ(entries[0].First("description"), v);
    // p walks from one newline to the next, checking that every written line, fold markers
    // included, is at most 76 bytes.
    for (size_t p = 0; p < rec.size();) {
      size_t e = rec.find('\n', p);
      EXPECT_LE(e - p, 76u);
      p = e + 1;
    }
  }
}

// Each bad text must give ERR_ADMIN_SYNTAX with exactly one diagnostic on the offending line,
// containing the given words. The cases are a change record, a URL-valued attribute, bad base64, a
// record that does not start with dn:, a line without a colon, a continuation after a blank line,
// bad UTF-8, an unknown version, and a second dn: in one record.
TEST_F(CodecsTest, BadLdifIsRefusedWithItsLine) {
  struct Case {
    std::string text;
    int line;
    std::string says;
  } cases[] = {
      {"dn: cn=a\ncn: a\nchangetype: add\n", 3, "change records"},
      {"dn: cn=a\njpegPhoto:< file:///etc/passwd\n", 2, "URL"},
      {"dn: cn=a\ncn:: !!!\n", 2, "base64"},
      {"cn: a\n", 1, "starts with its 'dn:'"},
      {"dn: cn=a\ncn a\n", 2, "attribute: value"},
      {"\n dn: cn=a\n", 2, "follows no line"},
      {"dn: cn=a\ncn: \xC3\x28\n", 2, "UTF-8"},
      {"version: 2\n", 1, "version 1"},
      {"dn: cn=a\ndn: cn=b\n", 2, "second 'dn:'"},
  };
  for (const Case& c : cases) {
    std::vector<LdifEntry> entries;
    Diagnostics diags;
    EXPECT_EQ(ParseLdif(c.text, "bad.ldif", &entries, &diags), ERR_ADMIN_SYNTAX) << c.text;
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags.list()[0].line, c.line) << c.text;
    EXPECT_TRUE(diags.Contains(c.says)) << diags.Text();
  }
}

// The !image commands of a signature are read as the signing code reads them (parser/): their
// parameters are checked, and a command whose parameters hold another command is left to the
// signing time that gives its value.
TEST_F(CodecsTest, ImageCommandsAreCheckedAsTheSigningCodeReadsThem) {
  // Only the first command yields an image reference. The second one's key holds a (!username!)
  // command, whose value exists only at signing time. The third names another database.
  dir().Write("sig.html",
              "<p>(!image db=\"zoza.nsf\" view=Images key=\"a b\" file=\"a.gif\"!)"
              "(!image db=\"ZOZA.nsf\" view=\"Images\" key=\"(!username!)\" file=\"u.gif\"!)"
              "(!image db=\"other.nsf\" view=\"x\" key=\"y\" file=\"z.png\"!)</p>");
  dir().Write("c.yaml",
              "version: 1\nconfigurations:\n  - ConfigName: X\n    SignatureType: Group\n"
              "    EmailSigHTMLFile: sig.html\n");
  ConfigModel model;
  Diagnostics diags;
  ASSERT_EQ(ReadConfigFile((data_dir() / "c.yaml").string(), ReadOptions(), &model, &diags),
            NOERROR)
      << diags.Text();
  // view=Images is accepted without quotes, and the quotes around key and file are removed from
  // the values read.
  ASSERT_EQ(model.docs.size(), 1u);
  ASSERT_EQ(model.docs[0].images.size(), 1u);
  EXPECT_EQ(model.docs[0].images[0].view, "Images");
  EXPECT_EQ(model.docs[0].images[0].key, "a b");
  EXPECT_EQ(model.docs[0].images[0].file, "a.gif");

  // Each broken command makes the whole read fail with ERR_ADMIN_CONTENT, with diagnostics naming
  // the problem: file= must be quoted, key= must be present and non-empty, and the file must be
  // one of the four picture types.
  const std::pair<std::string, std::string> broken[] = {
      {"(!image db=\"zoza.nsf\" view=Images key=k file=a.gif!)", "has an unquoted file= value"},
      {"(!image db=\"zoza.nsf\" view=\"Images\" key=\"\" file=\"a.gif\"!)",
       "has an empty key= value"},
      {"(!image db=\"zoza.nsf\" view=\"Images\" file=\"a.gif\"!)", "has no key= value"},
      {"(!image db=\"zoza.nsf\" view=\"Images\" key=\"k\" file=\"a.tif\"!)",
       "GIF, JPEG, PNG and BMP pictures only"},
  };
  // sig.html is rewritten for each case while c.yaml still names it. model and diags are reused
  // across the reads.
  for (const auto& [command, says] : broken) {
    dir().Write("sig.html", "<p>" + command + "</p>");
    EXPECT_EQ(ReadConfigFile((data_dir() / "c.yaml").string(), ReadOptions(), &model, &diags),
              ERR_ADMIN_CONTENT)
        << command;
    EXPECT_TRUE(diags.Contains(says)) << diags.Text();
  }
}

// Only a relative src counts as a local picture; the https URL, the cid: reference and the !image
// command are not listed.
TEST_F(CodecsTest, HtmlSignatureWithPicturesIsARelatedTreeThatReadsBack) {
  const std::string html =
      "<p><img src=\"logo.gif\"> <img src='https://x.example/a.gif'> <img src=\"cid:k\">"
      "(!image db=\"zoza.nsf\" view=\"Images\" key=\"b\" file=\"b.gif\"!)</p>\n";
  EXPECT_EQ(LocalImageReferences(html), std::vector<std::string>{"logo.gif"});
  std::string gif = "GIF89a\x01\x00\x01\x00\x00\xff\x00,";
  std::vector<std::vector<BYTE>> items;
  // With one picture the signature becomes four MIME items. They are a multipart/related prolog,
  // the HTML body with src rewritten to a cid: that begins with the file name, the picture part
  // with a matching Content-ID, and an epilog that carries the boundary.
  ASSERT_EQ(BuildHtmlSignature(html, {{"logo.gif", "image/gif", gif}}, &items), NOERROR);
  ASSERT_EQ(items.size(), 4u);  // prolog, html, picture, epilog
  std::vector<MimePartView> parts(4);
  for (size_t i = 0; i < 4; ++i) ASSERT_EQ(MimePartSplitValue(items[i], &parts[i]), NOERROR);
  EXPECT_EQ(parts[0].header.PartType, MIME_PART_PROLOG);
  EXPECT_NE(parts[0].headers.find("multipart/related; boundary="), std::string_view::npos);
  EXPECT_EQ(parts[1].header.PartType, MIME_PART_BODY);
  EXPECT_NE(parts[1].headers.find("text/html; charset=\"UTF-8\""), std::string_view::npos);
  EXPECT_NE(parts[1].body.find("src=\"cid:logo.gif."), std::string_view::npos);
  EXPECT_NE(parts[2].headers.find("Content-ID: <logo.gif."), std::string_view::npos);
  // The picture and the HTML body share one boundary, so both sit in the same related multipart.
  EXPECT_EQ(parts[2].boundary, parts[1].boundary);
  EXPECT_EQ(parts[3].header.PartType, MIME_PART_EPILOG);
  EXPECT_EQ(parts[3].header.Flags, DWORD{MIME_PART_HAS_BOUNDARY});

  // ReadSignature reverses the build: the cid: reference turns back into logo.gif, the HTML comes
  // back as given without its final newline, and the picture bytes are unchanged.
  SignatureBody body;
  ASSERT_EQ(ReadSignature(items, &body), NOERROR);
  EXPECT_TRUE(body.is_html);
  EXPECT_EQ(body.text + "\n", html);
  ASSERT_EQ(body.images.size(), 1u);
  EXPECT_EQ(body.images[0].data, gif);

  // Without pictures: one text/html part; plain text: one text/plain part.
  ASSERT_EQ(BuildHtmlSignature("<b>x</b>", {}, &items), NOERROR);
  // Without pictures no multipart wrapper is made, so a single item holds the text/html part.
  EXPECT_EQ(items.size(), 1u);
  // The plain build reads back as non-HTML text with its newline kept.
  ASSERT_EQ(BuildPlainSignature("a\nb", &items), NOERROR);
  ASSERT_EQ(ReadSignature(items, &body), NOERROR);
  EXPECT_FALSE(body.is_html);
  EXPECT_EQ(body.text, "a\nb");
  // A part holds at most 65535 bytes.
  EXPECT_EQ(BuildHtmlSignature(std::string(70000, 'x'), {}, &items), ERR_ODS_TOO_LARGE);
}

}  // namespace
}  // namespace zoza::admin
