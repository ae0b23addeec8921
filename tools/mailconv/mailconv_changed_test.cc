// Messages changed after import the way the signing extension changes them (a new root
// container, boundary lines on the old parts, a rewritten body part, an added attachment, a new
// Subject, stamp items) are exported and read back by an independent parser, Python's email
// package, whose outline of the message the tests compare with what they expect.
#include <gtest/gtest.h>

#include "platform/ods/fileobject.h"
#include "platform/ods/mime.h"
#include "platform/testing/corpus.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"
#include "tools/mailconv/mailconv.h"
#include "tools/mailconv/mailconv_test_util.h"

namespace mailconv {
namespace {

using namespace platform;
using testing::MailBoxTest;
using testing::ReadFile;

// One Body item taken apart: its MIME_PART header and the boundary line, header block and body as
// byte strings, so a test can edit them and write them back with WriteParts.
struct Part {
  MIME_PART header;
  std::string boundary, headers, body;
};

// Collects the Body items in the order NSFItemScan visits them; an item whose value
// MimePartSplitValue does not split with NOERROR is not added.
std::vector<Part> ReadParts(NOTEHANDLE note) {
  std::vector<Part> parts;
  EXPECT_EQ(
      NSFItemScan(note,
                  [&](const ItemInfo& info) -> STATUS {
                    MimePartView v;
                    if (info.name == "Body" && MimePartSplitValue(info.value, &v) == NOERROR) {
                      parts.push_back({v.header, std::string(v.boundary), std::string(v.headers),
                                       std::string(v.body)});
                    }
                    // Returning NOERROR for every item keeps the scan going to the last item, so
                    // no other item stops it.
                    return NOERROR;
                  }),
      NOERROR);
  return parts;
}

// Replaces every Body item, as the extension writes parts back.
void WriteParts(NOTEHANDLE note, const std::vector<Part>& parts) {
  ASSERT_EQ(NSFItemDelete(note, "Body"), NOERROR);
  for (const Part& p : parts) {
    MIME_PART h = p.header;
    // Of the old flags only MIME_PART_BODY_IN_DBOBJECT is kept; the boundary and header flags
    // follow the strings. For example, the old root part given the boundary
    // "--ThisIsAMixedBoundary\r\n" gets MIME_PART_HAS_BOUNDARY, and a prolog with no boundary gets
    // none.
    h.Flags = (h.Flags & MIME_PART_BODY_IN_DBOBJECT) |
              (p.boundary.empty() ? DWORD{0} : DWORD{MIME_PART_HAS_BOUNDARY}) |
              (p.headers.empty() ? DWORD{0} : DWORD{MIME_PART_HAS_HEADERS});
    std::vector<BYTE> data;
    ASSERT_EQ(AppendMimePart(h, p.boundary, p.headers, p.body, false, &data), NOERROR);
    ASSERT_EQ(NSFItemAppend(note, 0, "Body", TYPE_MIME_PART, data), NOERROR);
  }
}

// Only PartType is set in the header; WriteParts derives the flags from the strings, and the body
// is never in a database object.
Part NewPart(BYTE type, std::string boundary, std::string headers, std::string body) {
  Part p;
  p.header.PartType = type;
  p.boundary = std::move(boundary);
  p.headers = std::move(headers);
  p.body = std::move(body);
  return p;
}

// Returns the index of the first part whose header block contains `header_text`. When none does,
// it records a test failure and returns 0, so the caller goes on with the root part.
size_t FindPart(const std::vector<Part>& parts, std::string_view header_text) {
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].headers.find(header_text) != std::string::npos) return i;
  }
  ADD_FAILURE() << "no part with " << header_text;
  return 0;
}

class ChangedMessage : public MailBoxTest {
 protected:
  void SetUp() override {
    MailBoxTest::SetUp();
    // Every test here checks the export with Python's email package, so without an interpreter
    // there is nothing to compare against.
    if (!testing::HavePython()) GTEST_SKIP() << "no Python interpreter to check the structure with";
  }
};

// Imports as four Body items: the root part (the top-level MIME fields and an empty preamble), the
// plain part, the html part, and an epilog holding "--alt--". X-Foo is there to be deleted.
const char kAlternative[] =
    "Received: from relay by mx; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
    "From: Anna <anna@example.com>\r\n"
    "To: Bob <bob@example.com>\r\n"
    "Cc: carol@example.com\r\n"
    "X-Foo: remove me\r\n"
    "Subject: Plans\r\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
    "Message-ID: <plans@example.com>\r\n"
    "\r\n"
    "--alt\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "See you.\r\n"
    "--alt\r\n"
    "Content-Type: text/html; charset=us-ascii\r\n"
    "\r\n"
    "<p>See you.</p>\r\n"
    "--alt--\r\n";

TEST_F(ChangedMessage, RestructuredSignedAndStampedMessageIsWellFormed) {
  NOTEID id = Store(kAlternative);
  {
    UniqueNote note = Open(id);
    std::vector<Part> parts = ReadParts(note.get());
    ASSERT_EQ(parts.size(), 4u);
    // A mixed container around everything, as the extension adds it.
    const std::string mixed = "ThisIsAMixedBoundary";
    // The old root part, whose headers still say multipart/alternative, becomes the first child of
    // the new container by getting a boundary line in front of it.
    parts[0].boundary = "--" + mixed + "\r\n";
    // The new prolog becomes the root part. Its headers differ from the imported root headers, so
    // export puts its Content-Type where the old one stood; MIME-Version is kept because the block
    // has it.
    parts.insert(parts.begin(),
                 NewPart(MIME_PART_PROLOG, "",
                         "Content-Type: multipart/mixed;boundary=\"" + mixed + "\"\r\n\r\n", ""));
    size_t plain = FindPart(parts, "text/plain");
    parts[plain].headers =
        "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: "
        "quoted-printable\r\n\r\n";
    // Quoted-printable UTF-8. The expected "text 2" line shows it decoded, without the CRLF that
    // belongs to the following boundary line.
    parts[plain].body = "See you.\r\n-- \r\nGr=C3=BC=C3=9Fe =E2=80=93 Anna\r\n";
    // Added after the old "--alt--" epilog, so the attachment is a sibling of the alternative part
    // at depth 1, not inside it.
    parts.push_back(NewPart(MIME_PART_BODY, "--" + mixed + "\r\n",
                            "Content-Type: image/png\r\nContent-Disposition: attachment; "
                            "filename=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                            "iVBORw0KGgo=\r\n"));
    // The closing boundary of the new container, with an empty epilogue.
    parts.push_back(NewPart(MIME_PART_EPILOG, "--" + mixed + "--\r\n", "", ""));
    WriteParts(note.get(), parts);
    // The new Subject is not ASCII, so export writes it RFC 2047-encoded; the outline shows it
    // decoded again.
    ASSERT_EQ(NSFItemSetText(note.get(), "Subject", Utf8ToLmbcs("Pläne für 2024 – Ω")), NOERROR);
    // These stamp items have no field in the raw block, so they are added at its end. The text
    // list MAIL_SIG_CONFIGAPPLIED becomes one field per entry.
    ASSERT_EQ(NSFItemSetText(note.get(), "VXeSigProcessed", "Y"), NOERROR);
    ASSERT_EQ(NSFItemSetText(note.get(), "MAIL_SIG_VERSION", "4.010-FP3"), NOERROR);
    ASSERT_EQ(NSFItemSetTextList(note.get(), "MAIL_SIG_CONFIGAPPLIED", {"Default", "Legal"}),
              NOERROR);
    // The deleted item drops its field; the test checks that no "X-Foo" is left anywhere in the
    // output.
    ASSERT_EQ(NSFItemDelete(note.get(), "X_Foo"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }
  std::string out = Export(id);
  // Fields nobody touched are copied as received.
  EXPECT_NE(out.find("Received: from relay by mx; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                     "From: Anna <anna@example.com>\r\nTo: Bob <bob@example.com>\r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("X-Foo"), std::string::npos);

  // The outline's lines are read by prefix: "header" for top-level fields, "part" with depth and
  // type, "defect" for parser complaints, and "text" or "bytes" with the depth of a decoded body.
  std::vector<std::string> outline = testing::PythonOutline(data_dir(), out);
  std::vector<std::string> headers = testing::LinesStarting(outline, "header ");
  // The untouched fields keep their order. Content-Type stands at its old place with the new
  // container's value, and the stamps follow the last field of the block.
  const std::vector<std::string> expected_headers = {
      "header Received: from relay by mx; Mon, 1 Jan 2024 10:00:00 +0000",
      "header From: Anna <anna@example.com>",
      "header To: Bob <bob@example.com>",
      "header Cc: carol@example.com",
      "header Subject: Pläne für 2024 – Ω",
      "header Date: Mon, 1 Jan 2024 10:00:00 +0000",
      "header MIME-Version: 1.0",
      "header Content-Type: multipart/mixed;boundary=\"ThisIsAMixedBoundary\"",
      "header Message-ID: <plans@example.com>",
      "header X-VXeSigProcessed: Y",
      "header X-MAIL-SIG-VERSION: 4.010-FP3",
      "header X-MAIL-SIG-CONFIGAPPLIED: Default",
      "header X-MAIL-SIG-CONFIGAPPLIED: Legal",
  };
  EXPECT_EQ(headers, expected_headers);
  const std::vector<std::string> expected_parts = {
      "part 0 multipart/mixed",
      "part 1 multipart/alternative",
      "part 2 text/plain charset=utf-8",
      "part 2 text/html charset=us-ascii",
      "part 1 image/png",
  };
  EXPECT_EQ(testing::LinesStarting(outline, "part "), expected_parts);
  EXPECT_EQ(testing::LinesStarting(outline, "defect "), std::vector<std::string>{});
  EXPECT_EQ(testing::LinesStarting(outline, "text 2 'See"),
            // The line end before a boundary line belongs to the boundary.
            std::vector<std::string>{"text 2 'See you.\\n-- \\nGrüße – Anna'"});
  // The attachment's 12 base64 characters with one "=" of padding decode to 9 − 1 = 8 bytes.
  EXPECT_EQ(testing::LinesStarting(outline, "bytes 1"), std::vector<std::string>{"bytes 1 8"});

  // Read back in, the stamps are the other server's ones, and the message stays as it is.
  NOTEID again = Store(out);
  UniqueNote note = Open(again);
  EXPECT_EQ(NSFItemGetTextString(note.get(), "X_VXeSigProcessed").value_or("<none>"), "Y");
  EXPECT_EQ(NSFItemGetTextList(note.get(), "X_MAIL_SIG_CONFIGAPPLIED"),
            (std::vector<std::string>{"Default", "Legal"}));
  EXPECT_FALSE(NSFItemIsPresent(note.get(), "VXeSigProcessed"));
  // The re-imported message is unchanged, so it exports byte for byte.
  EXPECT_EQ(Export(again), out);
}

TEST_F(ChangedMessage, AddressDateAndDeletedItemsAreWrittenBack) {
  NOTEID id = Store(kAlternative);
  {
    UniqueNote note = Open(id);
    ASSERT_EQ(
        NSFItemSetTextList(note.get(), "SendTo",
                           {"Bob <bob@example.com>", Utf8ToLmbcs("Jürgen Müller <jm@example.de>")}),
        NOERROR);
    // Deleting CopyTo removes the Cc field; the expected headers have none.
    ASSERT_EQ(NSFItemDelete(note.get(), "CopyTo"), NOERROR);
    ASSERT_EQ(NSFItemDelete(note.get(), "From"), NOERROR);  // a message keeps its From
    // 1704103200 is 1704067200 (2024-01-01 00:00 UTC) plus 36000 s, i.e. 10:00 UTC. That is the
    // value the Date field already gives, so Date stays as received.
    ASSERT_EQ(NSFItemSetTime(note.get(), "PostedDate", TimeDateFromUnix(1704103200)), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }
  std::string out = Export(id);
  std::vector<std::string> headers =
      testing::LinesStarting(testing::PythonOutline(data_dir(), out), "header ");
  // To is rewritten in place with both entries, the second RFC 2047-encoded and decoded here.
  // X-Foo stays because its item was not touched in this test.
  const std::vector<std::string> expected = {
      "header Received: from relay by mx; Mon, 1 Jan 2024 10:00:00 +0000",
      "header From: Anna <anna@example.com>",
      "header To: Bob <bob@example.com>, Jürgen Müller <jm@example.de>",
      "header X-Foo: remove me",
      "header Subject: Plans",
      "header Date: Mon, 1 Jan 2024 10:00:00 +0000",
      "header MIME-Version: 1.0",
      "header Content-Type: multipart/alternative; boundary=\"alt\"",
      "header Message-ID: <plans@example.com>",
  };
  EXPECT_EQ(headers, expected) << out;
  // The body is untouched.
  EXPECT_NE(out.find("\r\n\r\n--alt\r\nContent-Type: text/plain; charset=us-ascii\r\n"),
            std::string::npos);
}

// The storage layer reads the stored layout: signed and encrypted mail is recognised from the
// root part, and an unsigned multipart/signed message exports as its signed content.
TEST_F(ChangedMessage, SignedMailIsRecognisedAndUnsignsToItsContent) {
  Z_REQUIRE_CORPUS();
  struct Case {
    const char* file;
    bool is_signed, is_sealed;
  };
  const Case cases[] = {
      {"smime-signed-multipart-thunderbird-related-alt.eml", true, false},
      {"smime-opaque-signed-x-pkcs7-mime.eml", true, false},
      {"smime-encrypted-enveloped-data-thunderbird.eml", false, true},
      // A list wrapped the signed message in multipart/mixed: the message itself is not signed.
      {"pgp-mime-signed-mailing-list-announce-qp.eml", false, false},
      {"pgp-mime-encrypted-thunderbird.eml", false, true},
      {"pgp-inline-signed-text-crlf.eml", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string msg = platform::testing::ReadCorpusMessage(c.file);
    ASSERT_FALSE(msg.empty());
    UniqueNote note = Open(Store(msg));
    bool is_signed = false, is_sealed = false;
    // Both flags are read from the stored parts: a multipart/signed or application/pkcs7-mime root
    // counts as signed. The mailing-list case shows that a signature nested under multipart/mixed
    // does not.
    NSFNoteIsSignedOrSealed(note.get(), &is_signed, &is_sealed);
    EXPECT_EQ(is_signed, c.is_signed);
    EXPECT_EQ(is_sealed, c.is_sealed);
  }
  std::string msg =
      platform::testing::ReadCorpusMessage("smime-signed-multipart-thunderbird-related-alt.eml");
  NOTEID id = Store(msg);
  {
    UniqueNote note = Open(id);
    // After unsigning, the stored parts are those of the signed content, a multipart/mixed that
    // becomes the root of the export.
    ASSERT_EQ(NSFNoteUnsign(note.get()), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }
  std::string out = Export(id);
  std::vector<std::string> outline = testing::PythonOutline(data_dir(), out);
  const std::vector<std::string> expected = {
      "part 0 multipart/mixed",          "part 1 multipart/alternative",
      "part 2 text/plain charset=utf-8", "part 2 multipart/related",
      "part 3 text/html charset=utf-8",  "part 3 image/png",
      "part 1 application/pdf",
  };
  EXPECT_EQ(testing::LinesStarting(outline, "part "), expected);
  EXPECT_EQ(testing::LinesStarting(outline, "defect "), std::vector<std::string>{});
  EXPECT_EQ(testing::LinesStarting(outline, "header Subject"),
            std::vector<std::string>{"header Subject: S/MIME test message signed"});
}

// A plain message without MIME fields, turned into HTML in its root part, gets MIME fields; a
// stamp that the message already carries from another server is not written twice.
TEST_F(ChangedMessage, NonMimeMessageConvertedToHtml) {
  // LF line ends and no MIME fields: import gives the root part the default Content-Type, using
  // the message's LF.
  const std::string msg =
      "From: a@example.com\nX-VXeSigProcessed: Y\nSubject: plain\n\nHello & bye\n";
  NOTEID id = Store(msg);
  {
    UniqueNote note = Open(id);
    std::vector<Part> parts = ReadParts(note.get());
    ASSERT_EQ(parts.size(), 1u);
    // The default field and its empty line are written with the line end the message uses.
    EXPECT_EQ(parts[0].headers, "Content-Type: text/plain; charset=us-ascii\n\n");
    parts[0].headers = "Content-Type: text/html; charset=\"us-ascii\"\r\n\r\n";
    parts[0].body = "<br>Hello &amp; bye<br>\r\n";
    WriteParts(note.get(), parts);
    // The block already has X-VXeSigProcessed, so this stamp adds no second field.
    ASSERT_EQ(NSFItemSetText(note.get(), "VXeSigProcessed", "Y"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }
  std::string out = Export(id);
  // MIME-Version is added with the block's LF, the new Content-Type line keeps its CRLF, and the
  // block's own LF separator ends the headers.
  EXPECT_EQ(out,
            "From: a@example.com\nX-VXeSigProcessed: Y\nSubject: plain\nMIME-Version: 1.0\n"
            "Content-Type: text/html; charset=\"us-ascii\"\r\n\n<br>Hello &amp; bye<br>\r\n");
  std::vector<std::string> outline = testing::PythonOutline(data_dir(), out);
  EXPECT_EQ(testing::LinesStarting(outline, "part "),
            std::vector<std::string>{"part 0 text/html charset=us-ascii"});
  EXPECT_EQ(testing::LinesStarting(outline, "defect "), std::vector<std::string>{});
}

// Item values with line ends cannot add header fields of their own.
TEST_F(ChangedMessage, LineEndsInItemsDoNotInjectHeaders) {
  NOTEID id = Store(kAlternative);
  {
    UniqueNote note = Open(id);
    ASSERT_EQ(NSFItemSetText(note.get(), "Subject", "Hi\r\nBcc: all@example.com"), NOERROR);
    ASSERT_EQ(NSFItemSetTextList(note.get(), "SendTo", {"Eve <e@x>\r\nBcc: all@example.com"}),
              NOERROR);
    // A bare LF is tested as well as CRLF.
    ASSERT_EQ(NSFItemSetText(note.get(), "X_Foo", "v\nBcc: all@example.com"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }
  std::vector<std::string> outline = testing::PythonOutline(data_dir(), Export(id));
  EXPECT_EQ(testing::LinesStarting(outline, "header Bcc"), std::vector<std::string>{});
  EXPECT_EQ(testing::LinesStarting(outline, "header Subject"),
            std::vector<std::string>{"header Subject: Hi Bcc: all@example.com"});
  EXPECT_EQ(testing::LinesStarting(outline, "defect "), std::vector<std::string>{});
}

// A part whose body lives in a database object, rewritten in its object as the extension does.
TEST_F(ChangedMessage, RewrittenObjectBodyIsExported) {
  std::string text;
  // Ten one-digit, 90 two-digit, 900 three-digit and 3000 four-digit line numbers give 14890
  // digits, plus 4000 × 24 other bytes, for 110890 bytes. That is more than a 16-bit part can
  // hold, so the body goes to a database object.
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of a long letter\r\n";
  std::string msg =
      "From: a@example.com\r\nSubject: long\r\nContent-Type: multipart/mixed; "
      "boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" +
      text + "--b--\r\n";
  NOTEID id = Store(msg);
  const std::string signed_text = text + "-- \r\nAnna\r\n";
  {
    UniqueNote note = Open(id);
    std::vector<Part> parts = ReadParts(note.get());
    // The three parts are the root, the text part (body in an object) and the epilog with "--b--".
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_TRUE(parts[1].header.Flags & MIME_PART_BODY_IN_DBOBJECT);
    // Only the headers change in the Body item. The body stays in the object and is rewritten
    // there below.
    parts[1].headers = "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n";
    WriteParts(note.get(), parts);
    std::span<const BYTE> value;
    ASSERT_EQ(NSFItemInfo(note.get(), "$FILE", nullptr, nullptr, &value), NOERROR);
    FileObjectView file;
    ASSERT_EQ(ReadFileObject(value.subspan(2), &file), NOERROR);
    DWORD rrv = file.file.Header.RRV;
    // The object is resized to the new length before writing, so export reads exactly the signed
    // text and no stale tail.
    ASSERT_EQ(NSFDbReallocObject(db_.get(), rrv, static_cast<DWORD>(signed_text.size())), NOERROR);
    ASSERT_EQ(NSFDbWriteObject(db_.get(), rrv, AsBytes(signed_text), 0), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }
  std::string out = Export(id);
  std::vector<std::string> outline = testing::PythonOutline(data_dir(), out);
  EXPECT_EQ(
      testing::LinesStarting(outline, "part "),
      (std::vector<std::string>{"part 0 multipart/mixed", "part 1 text/plain charset=utf-8"}));
  std::vector<std::string> texts = testing::LinesStarting(outline, "text 1 ");
  ASSERT_EQ(texts.size(), 1u);
  // The outline prints the decoded text escaped, so line ends appear as "\n".
  EXPECT_NE(texts[0].find("line 3999 of a long letter\\n-- \\nAnna"), std::string::npos);
  EXPECT_EQ(testing::LinesStarting(outline, "defect "), std::vector<std::string>{});
}

}  // namespace
}  // namespace mailconv
