// The MIME part model, restructuring and insertion on messages held in memory and stored as Body
// items of a note: the shapes the containers give, the insertion point, the rebuilt part header,
// the charset fallbacks, and writing back (byte-identical untouched parts, objects for parts that
// outgrow an item, nothing changed on failure), and where object bodies may be read from.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "emailmime/charset.h"
#include "emailmime/inline_images.h"
#include "emailmime/mime_insert.h"
#include "emailmime/mime_parts.h"
#include "emailmime/mime_scan.h"
#include "emailmime/test_parts.h"
#include "platform/base/context.h"
#include "platform/ods/fileobject.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/time/timedate.h"
#include "tests/support/databases.h"

namespace emailmime {
namespace {

using namespace platform;

icu::UnicodeString U(const char* utf8) {
  return icu::UnicodeString::fromUTF8(utf8);
}

// The tree as text: "multipart/related(text/html,image/gif)".
std::string Outline(const MimeParts& parts) {
  const std::vector<size_t> parent = parts.Parents();
  std::function<std::string(size_t)> node = [&](size_t i) {
    std::string s = ReadPartHeader(parts.GetMimeStruct(i)->headers).type;
    std::string kids;
    for (size_t j = i + 1; j <= parts.GetNumberOfParts(); ++j) {
      if (parent[j] != i || parts.GetMimeStruct(j)->isEpilog()) continue;
      kids += (kids.empty() ? "" : ",") + node(j);
    }
    return kids.empty() ? s : s + "(" + kids + ")";
  };
  return node(1);
}

// The message again, as export writes it (root headers first).
std::string Join(const MimeParts& parts) {
  std::string s;
  for (size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
    const MIMESTRUCT* p = parts.GetMimeStruct(i);
    s += p->boundary + p->headers;
    s += p->body;
  }
  return s;
}

const char kHtml[] = "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Hi</p></body>\r\n";
const char kAlternative[] =
    "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
    "Content-Type: text/plain\r\n\r\nHi\r\n--a\r\nContent-Type: text/html\r\n\r\n<p>Hi</p>\r\n"
    "--a--\r\n";
const char kMixedWithAttachment[] =
    "Content-Type: multipart/mixed; boundary = m \r\n\r\n--m\r\n"
    "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
    "Content-Type: text/plain\r\n\r\nHi\r\n--a\r\nContent-Type: text/html\r\n\r\n<p>Hi</p>\r\n"
    "--a--\r\n--m\r\nContent-Type: application/pdf\r\nContent-Disposition: ATTACHMENT; "
    "filename=a.pdf\r\nContent-Transfer-Encoding: Base64\r\n\r\nJVBERi0=\r\n--m--\r\n";
const char kRelated[] =
    "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\n"
    "Content-Type: text/html\r\n\r\n<img src=cid:x>\r\n--r\r\nContent-Type: image/gif\r\n"
    "Content-ID: <x>\r\n\r\nR0lG\r\n--r--\r\n";
const char kPlain[] =
    "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nA < B & \"C\"\r\nGr\xFC\xDF"
    "e\r\n";

// The reading every header test rests on: the first field of a name counts, whatever its case,
// folded or not; a part without a Content-Type is plain text.
TEST(PartHeader, TheFirstFieldOfEachNameIsReadFoldedOrNot) {
  struct Case {
    const char* headers;
    PartHeaderInfo want;
  };
  const Case cases[] = {
      {"Content-Type: text/HTML;\r\n charset=\"utf-8\"\r\n"
       "Content-Transfer-Encoding: Quoted-Printable\r\n\r\n",
       {"text/html", "utf-8", "quoted-printable", "", "", false}},
      {"content-type: text/plain; charset=iso-8859-1\r\nContent-Type: text/html\r\n"
       "Content-Disposition: attachment;\r\n\tfilename=a.txt\r\nContent-ID: <x>\r\n\r\n",
       {"text/plain", "iso-8859-1", "", "attachment", "", true}},
      {"Content-Transfer-Encoding: base64\r\nContent-Transfer-Encoding: 7bit\r\n\r\n",
       {"text/plain", "", "base64", "", "", false}},
      {"Content-Type: multipart/alternative;\r\n\tboundary=\"b 1\"\r\n\r\n",
       {"multipart/alternative", "", "", "", "b 1", false}},
      {" stray\r\nContent-Type: image/gif\nContent-Id: <y>\n\n",
       {"image/gif", "", "", "", "", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const PartHeaderInfo got = ReadPartHeader(c.headers);
    EXPECT_EQ(got.type, c.want.type);
    EXPECT_EQ(got.charset, c.want.charset);
    EXPECT_EQ(got.encoding, c.want.encoding);
    EXPECT_EQ(got.disposition, c.want.disposition);
    EXPECT_EQ(got.boundary, c.want.boundary);
    EXPECT_EQ(got.hasContentId, c.want.hasContentId);
  }
}

TEST(MimeShape, ContainersWrapTheTextAndNeverAnAttachment) {
  struct Case {
    const char* eml;
    bool related, mixed, convert;
    const char* outline;
  };
  const Case cases[] = {
      {kHtml, true, false, false, "multipart/related(text/html)"},
      {kHtml, true, true, false, "multipart/mixed(multipart/related(text/html))"},
      {kHtml, false, true, false, "multipart/mixed(text/html)"},
      {kAlternative, true, false, false,
       "multipart/related(multipart/alternative(text/plain,text/html))"},
      {kMixedWithAttachment, true, true, false,
       "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html)),"
       "application/pdf)"},
      {kRelated, true, true, false, "multipart/mixed(multipart/related(text/html,image/gif))"},
      {kPlain, true, true, false, "text/plain"},  // no HTML: nothing to relate
      {kPlain, true, false, true, "multipart/related(text/html)"},
  };
  for (const Case& c : cases) {
    MimeParts parts = Parts(c.eml);
    MimeLayout layout;
    ASSERT_TRUE(Configure(&parts, &layout, c.related, c.mixed, c.convert)) << c.eml;
    EXPECT_EQ(Outline(parts), c.outline) << c.eml;
    // The result reads back as the same tree: every boundary line is where the scanner finds it.
    const std::string again = "MIME-Version: 1.0\r\n" + Join(parts);
    MimeParts reread = Parts(again);
    EXPECT_EQ(Outline(reread), c.outline) << again;
  }
}

TEST(MimeShape, AnAddedBoundaryThatTheMessageHoldsGetsASuffix) {
  const std::string eml = std::string("Content-Type: text/html\r\n\r\n<pre>\r\n--") +
                          kRelatedBoundary + "\r\n</pre>\r\n";
  MimeParts parts = Parts(eml);
  MimeLayout layout;
  ASSERT_TRUE(Configure(&parts, &layout, true, false, false));
  EXPECT_EQ(layout.relatedBoundary, std::string(kRelatedBoundary) + "_1");
  EXPECT_EQ(Outline(Parts(Join(parts))), "multipart/related(text/html)");
}

TEST(MimeShape, APlainOnlyMessageBecomesHtmlWithBreaksAndAFittingLabel) {
  MimeParts parts = Parts(kPlain);
  MimeLayout layout;
  ASSERT_TRUE(Configure(&parts, &layout, false, false, true));
  const MIMESTRUCT* p = parts.GetMimeStruct(1);
  EXPECT_EQ(p->headers,
            "Content-Type: text/html; charset=\"iso-8859-1\"\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
  icu::UnicodeString text;
  ASSERT_TRUE(ConvertToUnicode(p->body, "iso-8859-1", TransferEncoding::kQuotedPrintable, &text));
  EXPECT_EQ(text, U("<font size=2 face=\"sans-serif\">A &lt; B &amp; &quot;C&quot;<br>\r\n"
                    "Grüße<br>\r\n</font>\r\n"));
}

InsertSettings Settings(bool use_email_charset, const char* charset, const char* encoding) {
  InsertSettings s;
  s.useEmailCharset = use_email_charset;
  s.charset = charset;
  s.encoding = encoding;
  s.signatureName = "Test";
  return s;
}

TEST(MimeInsert, BeforeTheBodyEndFoundByAnAsciiFoldKeepingEveryOtherHeaderLine) {
  // "ß" upper-cases to "SS": a Unicode case fold would move every position after it.
  MimeParts parts = Parts(
      "Content-Type: text/html; charset=\"utf-8\"; name=\"s.htm\"\r\nContent-ID: <c@x>\r\n"
      "Content-Transfer-Encoding: 8BIT\r\n\r\n<p>Straße ßßß</p></BODY ></html>\r\n");
  ASSERT_EQ(CopyHTMLField(&parts, Settings(true, "UTF-8", "base64"), U("<p>SIG</p>"), true), 1);
  const MIMESTRUCT* p = parts.GetMimeStruct(1);
  EXPECT_EQ(p->body, "<p>Straße ßßß</p><p>SIG</p></BODY ></html>\r\n");
  EXPECT_EQ(p->headers,
            "Content-Type: text/html; charset=\"utf-8\"; name=\"s.htm\"\r\nContent-ID: <c@x>\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n");
}

// The end tag is searched for by the bytes of its "/": wherever it falls, behind whatever
// near-misses (a character with a "/" byte in its other half, U+2F2F, among them), the signature
// goes right before the first one. A part whose body bytes are its characters (ASCII, nothing
// decoded) is searched in those bytes: it gets the signature at the same place.
TEST(MimeInsert, TheFirstBodyEndTagIsFoundWhereverItFalls) {
  const char* const tails[] = {"</body>",
                               "</BODY\t >",
                               "</bod></body>",
                               "<</body>x</body>",
                               "</body",
                               "</body >",
                               "</body x>",
                               "</bodyy></body>",
                               "<x></b></body>",
                               "a/b//</body>",
                               "/</body>",
                               "\xE2\xBC\xAF</body>",
                               "<\xE2\xBC\xAF"
                               "body></body>"};
  for (int pad = 0; pad < 100; ++pad) {
    for (const char* tail : tails) {
      const std::string html = "<p>" + std::string(static_cast<size_t>(pad), 'a') + tail + "\r\n";
      // Where a unit-by-unit reading finds the tag ("</body" then blanks then ">"), or the end.
      size_t at = html.size();
      for (size_t i = 0; i + 6 < html.size(); ++i) {
        std::string tag = html.substr(i, 6);
        for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tag != "</body") continue;
        size_t j = i + 6;
        while (j < html.size() && (html[j] == ' ' || html[j] == '\t')) ++j;
        if (j < html.size() && html[j] == '>') {
          at = i;
          break;
        }
      }
      const std::string want = html.substr(0, at) + "SIG" + html.substr(at);
      EXPECT_EQ(InsertBeforeBodyEnd(U(html.c_str()), U("SIG"), true), U(want.c_str()))
          << pad << " " << tail;
      for (const char* encoding : {"8bit", "quoted-printable"}) {
        MimeParts parts = Parts(
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Transfer-Encoding: " +
            std::string(encoding) + "\r\n\r\n" + html);
        InsertSettings settings = Settings(true, "UTF-8", "base64");
        settings.noSearch = true;
        ASSERT_EQ(CopyHTMLField(&parts, settings, U("SIG"), true), 1) << pad << " " << tail;
        EXPECT_EQ(parts.GetMimeStruct(1)->CurrentText(), U(want.c_str()))
            << pad << " " << tail << " " << encoding;
      }
    }
  }
}

TEST(MimeInsert, PlainTextGetsTheSignatureAtTheEndOnALineOfItsOwn) {
  EXPECT_EQ(InsertBeforeBodyEnd(U("see </body> here"), U("--\r\nSIG\r\n"), false),
            U("see </body> here\r\n--\r\nSIG\r\n"));
  EXPECT_EQ(InsertBeforeBodyEnd(U("<p>no end tag</p>"), U("SIG"), true), U("<p>no end tag</p>SIG"));
}

TEST(MimeInsert, TheCharsetFallsBackUntilTheTextFitsAndTheLabelSaysWhatWasDone) {
  struct Case {
    bool use_email;
    const char* charset;
    const char* encoding;
    const char* signature;
    const char* header;
  };
  const char* const kLatin1 =
      "Content-Type: text/plain; charset=iso-8859-1; format=flowed\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe\r\n";
  const Case cases[] = {
      // The message's own charset holds it.
      {true, "UTF-8", "base64", "Grüße",
       "Content-Type: text/plain; charset=\"iso-8859-1\"; format=flowed\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n"},
      // It does not: the configured charset and encoding.
      {true, "UTF-8", "quoted-printable", "10 €",
       "Content-Type: text/plain; charset=\"UTF-8\"; format=flowed\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n"},
      // Neither does the configured one: UTF-8 and base64, never a substitution character.
      {false, "iso-8859-1", "8bit", "10 €",
       "Content-Type: text/plain; charset=\"UTF-8\"; format=flowed\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n"},
      // A configured value that would add a header line is no charset at all.
      {false, "utf-8\r\nBcc: x@example.org", "7bit", "x",
       "Content-Type: text/plain; charset=\"UTF-8\"; format=flowed\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n"},
  };
  for (const Case& c : cases) {
    MimeParts parts = Parts(kLatin1);
    ASSERT_EQ(
        CopyHTMLField(&parts, Settings(c.use_email, c.charset, c.encoding), U(c.signature), false),
        1);
    const MIMESTRUCT* p = parts.GetMimeStruct(1);
    EXPECT_EQ(p->headers, c.header) << c.signature;
    const PartHeaderInfo info = ReadPartHeader(p->headers);
    icu::UnicodeString text;
    ASSERT_TRUE(
        ConvertToUnicode(p->body, info.charset, ParseTransferEncoding(info.encoding), &text));
    if (text.endsWith(u"\r\n")) text.truncate(text.length() - 2);  // the last line's end
    EXPECT_EQ(text, U("Grüße\r\n") + U(c.signature)) << c.signature;
  }
}

TEST(MimeInsert, PartsInsideASignedContainerAreNotTouched) {
  for (const char* type : {"multipart/signed", "multipart/encrypted"}) {
    MimeParts parts = Parts(
        "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n"
        "Content-Type: " +
        std::string(type) +
        "; boundary=s; protocol=\"application/pgp-signature\"\r\n\r\n"
        "--s\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n--s\r\n"
        "Content-Type: application/pgp-signature\r\n\r\nSIG\r\n--s--\r\n"
        "--m\r\nContent-Type: text/plain\r\n\r\nfooter\r\n--m--\r\n");
    EXPECT_EQ(CopyHTMLField(&parts, Settings(true, "UTF-8", "8bit"), U("-- x\r\n"), false), 1)
        << type;
    EXPECT_EQ(parts.GetMimeStruct(3)->body, "signed text\r\n") << type;
    EXPECT_EQ(parts.GetMimeStruct(6)->body, "footer\r\n-- x\r\n") << type;
  }
  // The whole message signed: nothing in it changes.
  MimeParts parts = Parts(
      "Content-Type: multipart/signed; boundary=s; protocol=\"application/pgp-signature\"\r\n\r\n"
      "--s\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n--s\r\n"
      "Content-Type: application/pgp-signature\r\n\r\nSIG\r\n--s--\r\n");
  EXPECT_EQ(CopyHTMLField(&parts, Settings(true, "UTF-8", "8bit"), U("-- x\r\n"), false), 0);
  EXPECT_EQ(parts.GetMimeStruct(2)->body, "signed text\r\n");
}

// ---------------------------------------------------------------- stored messages

class MimeNoteTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme"), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail.box", db_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db_.get(), note_.out()), NOERROR);
  }
  void TearDown() override {
    ClearFaults();
    note_.reset();
    db_.reset();
    DataDirTest::TearDown();
  }

  // Stores `eml` as Body items; bodies of `object_from` bytes or more go to objects of `db`.
  void Store(std::string_view eml, size_t object_from = 0x10000, DBHANDLE db = NULLHANDLE) {
    if (db == NULLHANDLE) db = db_.get();
    int n = 0;
    for (MIMESTRUCT& p : Split(eml)) {
      std::string body(p.body);
      if (body.size() >= object_from) {
        DWORD id = 0;
        ASSERT_EQ(NSFDbAllocObject(db, static_cast<DWORD>(body.size()), 0, &id), NOERROR);
        ASSERT_EQ(NSFDbWriteObject(db, id, AsBytes(body), 0), NOERROR);
        FILEOBJECT f;
        f.Header.RRV = id;
        f.FileSize = static_cast<DWORD>(body.size());
        const std::string name = "part-" + std::to_string(++n);
        std::vector<BYTE> d;
        ASSERT_EQ(AppendFileObject(f, name, false, &d), NOERROR);
        ASSERT_EQ(NSFItemAppendObject(note_.get(), ITEM_SUMMARY, "$FILE", d), NOERROR);
        p.header.Flags |= MIME_PART_BODY_IN_DBOBJECT;
        body = name;
      }
      std::vector<BYTE> v;
      ASSERT_EQ(AppendMimePart(p.header, p.boundary, p.headers, body, false, &v), NOERROR);
      ASSERT_EQ(NSFItemAppend(note_.get(), 0, "Body", TYPE_MIME_PART, v), NOERROR);
    }
  }
  std::vector<std::vector<BYTE>> BodyItems() {
    std::vector<std::vector<BYTE>> out;
    (void)NSFItemScan(note_.get(), [&](const ItemInfo& i) -> STATUS {
      if (i.name == "Body") out.emplace_back(i.value.begin(), i.value.end());
      return NOERROR;
    });
    return out;
  }
  MimeParts Read(const MailFileResolver& mail_file = {}) {
    MimeParts parts;
    CopyEmailDetails(note_.get(), mail_file, &parts);
    return parts;
  }

  UniqueDb db_;
  UniqueNote note_;
};

TEST_F(MimeNoteTest, UntouchedPartsGoBackByteForByteAndALargePartMovesToAnObject) {
  const std::string attachment(70000, 'A');
  Store(std::string("Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n"
                    "Content-Type: text/plain\r\n\r\nHi\r\n--m\r\nContent-Type: application/pdf\r\n"
                    "Content-Disposition: attachment\r\n\r\n") +
            attachment + "\r\n--m--\r\n",
        60000);
  const auto before = BodyItems();
  MimeParts parts = Read();
  ASSERT_FALSE(parts.error());
  ASSERT_EQ(parts.GetNumberOfParts(), 4);
  EXPECT_FALSE(parts.GetMimeStruct(3)->objectLoaded);  // an attachment's object is not read
  ASSERT_EQ(CopyHTMLField(&parts, Settings(true, "UTF-8", "8bit"),
                          U(std::string(70000, 's').c_str()), false),
            1);
  ASSERT_TRUE(WriteMimeParts(note_.get(), parts));
  const auto after = BodyItems();
  ASSERT_EQ(after.size(), 4u);
  for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(after[i], before[i]) << i;
  // Neither reading nor writing copied them: the items hold the buffers the parts were read in.
  std::vector<const BYTE*> held;
  (void)NSFItemScan(note_.get(), [&](const ItemInfo& i) -> STATUS {
    if (i.name == "Body") held.push_back(i.value.data());
    return NOERROR;
  });
  for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(held[i], parts.GetMimeStruct(i + 1)->original->data());
  MimeParts reread = Read();
  ASSERT_FALSE(reread.error());
  EXPECT_TRUE(reread.GetMimeStruct(2)->inObject());
  EXPECT_EQ(reread.GetMimeStruct(2)->body, "Hi\r\n" + std::string(70000, 's') + "\r\n");
}

TEST_F(MimeNoteTest, AFailedWriteLeavesTheMessageAsReceived) {
  Store(std::string("Content-Type: text/plain\r\n\r\n") + std::string(70000, 'x') + "\r\n", 60000);
  const auto before = BodyItems();
  MimeParts parts = Read();
  ASSERT_EQ(CopyHTMLField(&parts, Settings(true, "UTF-8", "8bit"), U("SIG"), false), 1);
  InjectFault("NSFDbWriteObject", "", ERR_DB_FULL);
  EXPECT_FALSE(WriteMimeParts(note_.get(), parts));
  EXPECT_EQ(BodyItems(), before);
  MimeParts reread = Read();
  EXPECT_EQ(reread.GetMimeStruct(1)->body, std::string(70000, 'x') + "\r\n");
  // A failure after the Body items were replaced (the $FILE item to point at the new object is
  // gone) puts back the items the note held: those read, or others that took their place.
  ASSERT_EQ(NSFItemDelete(note_.get(), "$FILE"), NOERROR);
  EXPECT_FALSE(WriteMimeParts(note_.get(), parts));
  EXPECT_EQ(BodyItems(), before);
  ITEMREF first;
  ASSERT_EQ(NSFItemInfo(note_.get(), "Body", &first, nullptr, nullptr), NOERROR);
  std::vector<BYTE> other;
  ASSERT_EQ(AppendMimePart(MIME_PART{}, "", "Content-Type: text/plain\r\n\r\n", "other\r\n", true,
                           &other),
            NOERROR);
  ASSERT_EQ(NSFItemReplaceValue(note_.get(), first, other), NOERROR);
  const auto changed = BodyItems();
  EXPECT_FALSE(WriteMimeParts(note_.get(), parts));
  EXPECT_EQ(BodyItems(), changed);
  EXPECT_NE(changed, before);
}

// Copies of a message share their bodies' bytes: a change to one copy (a merge, a line end added
// before a new boundary line) must never reach the copy kept to undo it.
TEST_F(MimeNoteTest, ACopyKeptToUndoKeepsItsBodiesWhateverTheMessageGoesThrough) {
  const std::string eml = "Content-Type: text/plain\r\n\r\nHi there";
  Store(eml);
  MimeParts parts = Read();
  ASSERT_EQ(parts.GetNumberOfParts(), 1);
  const MimeParts kept = parts;
  MIMESTRUCT added;
  added.header.PartType = MIME_PART_BODY;
  added.boundary = "--x\r\n";
  added.headers = "Content-Type: image/gif\r\n\r\n";
  ASSERT_TRUE(parts.InsertMimePart(2, std::move(added)));
  EXPECT_EQ(parts.GetMimeStruct(1)->body, "Hi there\r\n");
  ASSERT_EQ(CopyHTMLField(&parts, Settings(true, "UTF-8", "8bit"), U("SIG\r\n"), false), 1);
  EXPECT_EQ(parts.GetMimeStruct(1)->body.Pieces().size(), 4u);  // spliced: kept bytes not copied
  EXPECT_EQ(parts.GetMimeStruct(1)->body, "Hi there\r\nSIG\r\n");
  EXPECT_EQ(Join(kept), eml);
  EXPECT_FALSE(kept.changed());
  // A body spliced twice (two configurations), then written in its pieces, reads back whole.
  ASSERT_EQ(CopyHTMLField(&parts, Settings(true, "UTF-8", "8bit"), U("SIG2"), false), 1);
  EXPECT_EQ(parts.GetMimeStruct(1)->body.Pieces().size(), 4u);
  ASSERT_TRUE(WriteMimeParts(note_.get(), parts));
  EXPECT_EQ(Join(Read()), Join(parts));
  EXPECT_EQ(Read().GetMimeStruct(1)->body, "Hi there\r\nSIG\r\nSIG2\r\n");
}

TEST_F(MimeNoteTest, ObjectBodiesComeOnlyFromTheMessageOrTheSendersOwnMailFile) {
  UniqueDb other;
  ASSERT_EQ(NSFDbCreate("mail/jdoe.nsf"), NOERROR);
  ASSERT_EQ(NSFDbOpen("mail/jdoe.nsf", other.out()), NOERROR);
  // A message posted from the web: its text body is an object in the sender's mail file.
  Store("Content-Type: text/plain\r\n\r\nposted from the web\r\n", 5, other.get());
  EXPECT_EQ(NSFItemSetText(note_.get(), "Path_Info", "/mail/jdoe.nsf/($Drafts)/x?OpenDocument"),
            NOERROR);
  EXPECT_EQ(Read([] { return std::string("mail/jdoe.nsf"); }).GetMimeStruct(1)->body,
            "posted from the web\r\n");
  EXPECT_EQ(Read([] { return std::string("mail\\JDOE"); }).GetMimeStruct(1)->body,
            "posted from the web\r\n");
  // Another user's file, or one the sender does not have, is never opened for it.
  EXPECT_TRUE(Read([] { return std::string("mail/other.nsf"); }).error());
  EXPECT_TRUE(Read({}).error());
  EXPECT_EQ(NSFItemSetText(note_.get(), "Path_Info", "/../outside.nsf"), NOERROR);
  EXPECT_TRUE(Read([] { return std::string("../outside.nsf"); }).error());
}

TEST_F(MimeNoteTest, ABodyThatIsNotAllMimeIsLeftAlone) {
  EXPECT_EQ(
      NSFItemAppend(note_.get(), 0, "Body", TYPE_COMPOSITE, std::vector<BYTE>{0x85, 0xFF, 0, 0}),
      NOERROR);
  MimeParts rich = Read();
  EXPECT_EQ(rich.GetNumberOfParts(), 0);
  EXPECT_FALSE(rich.error());
  EXPECT_EQ(NSFItemDelete(note_.get(), "Body"), NOERROR);
  Store(kAlternative);
  const std::string text = "interrupting text item";
  EXPECT_EQ(
      NSFItemAppend(note_.get(), 0, "Body", TYPE_TEXT, std::vector<BYTE>(text.begin(), text.end())),
      NOERROR);
  Store(kHtml);
  EXPECT_TRUE(Read().error());
}

// ---- Inline images

std::shared_ptr<const std::string> Bytes(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}
const std::string kGif("GIF89a\x02\x00\x01\x00\x80\x00\x00", 13);
const std::string kPng("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x05\x00\x00\x00\x06", 24);

// Placeholders become img tags and parts with content IDs of their own: per picture number, per
// position of the configuration, and never one the message (or an earlier picture) uses; a
// placeholder that is gone gives no part, one that is there twice shows the same picture.
TEST(InlineImages, PlaceholdersBecomeTagsAndPartsWithContentIdsOfTheirOwn) {
  BinaryData images;
  EXPECT_EQ(images.AddImage(Bytes(kGif), U("width=2")), 1);
  EXPECT_EQ(images.AddImage(Bytes(kPng), U("")), 2);
  EXPECT_EQ(images.AddImage(Bytes("<svg/>"), U("")), -1);  // not a picture we can tell
  EXPECT_EQ(images.AddImage(Bytes(kGif), U("")), 3);
  MimeParts parts = Parts(kRelated);
  std::set<std::string> used = ContentIdsInUse(parts);
  used.insert(ContentIdKey("<IMAGE2@ID.png>"));  // as if the message held it, in other case
  icu::UnicodeString html = U("<p><<image1>> <<image2>> <<image1>></p>");
  const std::vector<MIMESTRUCT> added = ParseHTMLImages(images, "id", 1, &used, &html);
  std::string out;
  html.toUTF8String(out);
  EXPECT_EQ(out,
            "<p><img src=\"cid:image1@id.gif\" width=2> <img src=\"cid:image2-2@id.png\"> "
            "<img src=\"cid:image1@id.gif\" width=2></p>");
  ASSERT_EQ(added.size(), 2u);  // image 3 has no placeholder
  EXPECT_NE(added[0].headers.find("Content-Type: image/gif\r\nContent-Transfer-Encoding: "
                                  "base64\r\nContent-ID: <image1@id.gif>\r\n"),
            std::string::npos);
  EXPECT_EQ(DecodeTransferEncoding(added[0].body, TransferEncoding::kBase64), kGif);
  EXPECT_NE(added[1].headers.find("Content-ID: <image2-2@id.png>"), std::string::npos);

  // The second configuration of the message: its IDs carry its position.
  icu::UnicodeString second = U("<<image1>>");
  const std::vector<MIMESTRUCT> more = ParseHTMLImages(images, "id", 2, &used, &second);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_NE(more[0].headers.find("Content-ID: <image1_2@id.gif>"), std::string::npos);
}

// A picture stored with the signature goes out base64-encoded whatever its stored encoding, and
// when its content ID is taken the signature's references follow the new one (and only whole
// references).
TEST(InlineImages, StoredPicturesAreBase64AndTheirReferencesFollowARenamedId) {
  std::set<std::string> used = {ContentIdKey("logo@sig")};
  icu::UnicodeString html =
      U("<img src=\"cid:logo@sig\"><img src=CID:logo@sig><img src=\"cid:logo@sig2\">");
  MIMESTRUCT part;
  ASSERT_TRUE(
      PrepareSignatureImagePart("Content-Type: image/gif\r\nContent-Transfer-Encoding: "
                                "binary\r\nContent-ID: <logo@sig>\r\n\r\n",
                                kGif, &used, &html, &part));
  std::string out;
  html.toUTF8String(out);
  EXPECT_EQ(out, "<img src=\"cid:logo-2@sig\"><img src=cid:logo-2@sig><img src=\"cid:logo@sig2\">");
  EXPECT_NE(part.headers.find("Content-Transfer-Encoding: base64"), std::string::npos);
  EXPECT_NE(part.headers.find("Content-ID: <logo-2@sig>"), std::string::npos);
  EXPECT_EQ(DecodeTransferEncoding(part.body, TransferEncoding::kBase64), kGif);
  // Without a content ID nothing could show the picture.
  EXPECT_FALSE(
      PrepareSignatureImagePart("Content-Type: image/gif\r\n\r\n", kGif, &used, &html, &part));
}

// The pictures go into the message's related container, before its end, added when the message
// has none.
TEST(InlineImages, PartsGoIntoTheRelatedContainer) {
  BinaryData images;
  images.AddImage(Bytes(kGif), U(""));
  for (const char* eml : {kHtml, kAlternative, kRelated}) {
    MimeParts parts = Parts(eml);
    std::set<std::string> used = ContentIdsInUse(parts);
    icu::UnicodeString html = U("<<image1>>");
    ASSERT_TRUE(AddImageParts(&parts, ParseHTMLImages(images, "id", 1, &used, &html)));
    const std::string outline = Outline(parts);
    EXPECT_TRUE(outline.starts_with("multipart/related(") && outline.ends_with(",image/gif)"))
        << outline;
    const ScannedMessage again = ScanMessage(Join(parts));
    EXPECT_EQ(again.parts.size(), parts.GetNumberOfParts()) << Join(parts);
  }
}

TEST_F(MimeNoteTest, VXDummyUNIDCountsOnlyOnLocalSignatureRunsAndOnlyAsASimpleToken) {
  const UNID unid = NSFNoteGetUNID(note_.get());
  char hex[40];
  std::snprintf(hex, sizeof hex, "%8.8x%8.8x%8.8x%8.8x", unid.File[1], unid.File[0], unid.Note[1],
                unid.Note[0]);
  EXPECT_EQ(MessageImageId(note_.get()), hex);
  ASSERT_EQ(NSFItemSetText(note_.get(), "VXDummyUNID", "local-preview.1"), NOERROR);
  EXPECT_EQ(MessageImageId(note_.get()), hex);  // not a local-signature run
  ASSERT_EQ(NSFItemSetText(note_.get(), "LocalSignatureEmail", "Y"), NOERROR);
  EXPECT_EQ(MessageImageId(note_.get()), "local-preview.1");
  for (const char* bad : {"a>b\r\nX-Injected: 1", "two words", "", "x@y"}) {
    ASSERT_EQ(NSFItemSetText(note_.get(), "VXDummyUNID", bad), NOERROR);
    EXPECT_EQ(MessageImageId(note_.get()), hex) << bad;
  }
}

}  // namespace
}  // namespace emailmime
