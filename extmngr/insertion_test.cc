// The insertion driver over stored MIME and rich-text messages: several configurations applied to
// one message, a failing or withheld one leaving no trace, nothing written when nothing changed,
// plain-text bodies converted, the fields a message asks to have filled in, and the
// configuration's charset settings, and the configuration's files copied into the message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RichText/rt_testing.h"
#include "extmngr/attachments.h"
#include "extmngr/config_collection.h"
#include "extmngr/insertion.h"
#include "extmngr/items.h"
#include "extmngr/template_context.h"
#include "platform/ods/fileobject.h"
#include "platform/ods/mime.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/translate.h"
#include "tests/support/databases.h"

namespace zodi {
namespace {
using namespace platform;

std::vector<BYTE> Part(BYTE type, std::string_view boundary, std::string_view headers,
                       std::string_view body) {
  MIME_PART h;
  h.PartType = type;
  h.Flags = (boundary.empty() ? DWORD{0} : DWORD{MIME_PART_HAS_BOUNDARY}) |
            (headers.empty() ? DWORD{0} : DWORD{MIME_PART_HAS_HEADERS});
  std::vector<BYTE> v;
  EXPECT_EQ(AppendMimePart(h, boundary, headers, body, false, &v), NOERROR);
  return v;
}

// A file attached to a note as the mail client attaches one (name in UTF-8).
struct File {
  std::string name;
  std::string bytes;
};

// Attaches `f` to `note`; `object` 0 stores the bytes in a new object of the note's database, any
// other value names that object as it is.
void Attach(NOTEHANDLE note, const File& f, DWORD object = 0, WORD flags = 0) {
  DBHANDLE db = NSFNoteGetDb(note);
  if (object == 0) {
    ASSERT_EQ(NSFDbAllocObject(db, static_cast<DWORD>(f.bytes.size()), 0, &object), NOERROR);
    ASSERT_EQ(NSFDbWriteObject(db, object, AsBytes(f.bytes), 0), NOERROR);
  }
  FILEOBJECT fo;
  fo.Header.RRV = object;
  fo.FileSize = static_cast<DWORD>(f.bytes.size());
  fo.Flags = flags;
  std::vector<BYTE> descriptor;
  ASSERT_EQ(AppendFileObject(fo, Utf8ToLmbcs(f.name), false, &descriptor), NOERROR);
  ASSERT_EQ(NSFItemAppendObject(note, ITEM_SUMMARY, "$FILE", descriptor), NOERROR);
}

// The files of a note, read back from its database.
std::vector<File> NoteFiles(NOTEHANDLE note) {
  std::vector<File> out;
  (void)NSFItemScan(note, [&](const ItemInfo& info) -> STATUS {
    FileObjectView fo;
    if (info.name != "$FILE" || ReadFileObject(info.data(), &fo) != NOERROR) return NOERROR;
    DWORD size = 0;
    WORD flags = 0;
    std::vector<BYTE> bytes;
    EXPECT_EQ(NSFDbGetObjectSize(NSFNoteGetDb(note), fo.file.Header.RRV, &size, &flags), NOERROR);
    EXPECT_EQ(NSFDbReadObject(NSFNoteGetDb(note), fo.file.Header.RRV, 0, size, &bytes), NOERROR);
    out.push_back({LmbcsToUtf8(fo.name), std::string(bytes.begin(), bytes.end())});
    return NOERROR;
  });
  return out;
}

class InsertionTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme"), NOERROR);
    ASSERT_EQ(NSFDbOpen("zoza.nsf", config_db_.out()), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail.box", box_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(box_.get(), message_.out()), NOERROR);
  }
  void TearDown() override {
    collection_ = ConfigCollection();
    message_.reset();
    box_.reset();
    config_db_.reset();
    DataDirTest::TearDown();
  }

  // A multipart/alternative message: plain and HTML.
  void StoreAlternative() {
    const char* root = "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n";
    AppendBody(Part(MIME_PART_PROLOG, "", root, ""));
    AppendBody(Part(MIME_PART_BODY, "--a\r\n", "Content-Type: text/plain\r\n\r\n", "Hi\r\n"));
    AppendBody(
        Part(MIME_PART_BODY, "--a\r\n", "Content-Type: text/html\r\n\r\n", "<p>Hi</p></body>\r\n"));
    AppendBody(Part(MIME_PART_EPILOG, "--a--\r\n", "", ""));
  }
  void AppendBody(const std::vector<BYTE>& v) {
    ASSERT_EQ(NSFItemAppend(message_.get(), 0, "Body", TYPE_MIME_PART, v), NOERROR);
  }

  // A multipart/alternative reply: new text, then the quoted header `header` in both parts.
  void StoreReply(const std::string& header) {
    const char* root = "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n";
    AppendBody(Part(MIME_PART_PROLOG, "", root, ""));
    AppendBody(Part(MIME_PART_BODY, "--a\r\n", "Content-Type: text/plain\r\n\r\n",
                    "Hi\r\n\r\n" + header + "\r\n> old\r\n"));
    AppendBody(Part(MIME_PART_BODY, "--a\r\n", "Content-Type: text/html\r\n\r\n",
                    "<p>Hi</p><div>" + header + "</div><blockquote>old</blockquote></body>\r\n"));
    AppendBody(Part(MIME_PART_EPILOG, "--a--\r\n", "", ""));
  }
  // A Metadata document of the configuration database.
  void StoreMetadata(const std::string& name, const std::vector<std::string>& list) {
    UniqueNote meta;
    ASSERT_EQ(NSFNoteCreate(config_db_.get(), meta.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(meta.get(), "Form", "Metadata"), NOERROR);
    EXPECT_EQ(NSFItemSetText(meta.get(), "MetaName", name), NOERROR);
    EXPECT_EQ(NSFItemSetTextList(meta.get(), "MetaList", list), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(meta.get(), 0), NOERROR);
  }

  // Collects a configuration whose HTML and plain signatures are `name` (in `charset`), for the
  // audience `insert_type` ("" every message, "1" new messages only, "2" replies only).
  void Collect(const std::string& name, const std::string& charset = "utf-8",
               const std::string& insert_type = "", bool picture = false) {
    UniqueNote config;
    ASSERT_EQ(NSFNoteCreate(config_db_.get(), config.out()), NOERROR);
    if (!insert_type.empty()) {
      EXPECT_EQ(NSFItemSetText(config.get(), "EmailInsertType", insert_type), NOERROR);
    }
    EXPECT_EQ(NSFItemSetText(config.get(), "ConfigName", name), NOERROR);
    EXPECT_EQ(NSFItemSetText(config.get(), "SignatureCharset", "UTF-8"), NOERROR);
    EXPECT_EQ(NSFItemSetText(config.get(), "SignatureEncoding", "quoted-printable"), NOERROR);
    const std::string ct = "; charset=" + charset + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    const std::string img = picture ? "<img src=\"cid:logo@sig\">" : "";
    EXPECT_EQ(NSFItemAppend(config.get(), 0, "EmailSigMimeCopy", TYPE_MIME_PART,
                            Part(MIME_PART_BODY, "", "Content-Type: text/html" + ct,
                                 "<p>" + name + img + "</p>")),
              NOERROR);
    if (picture) {
      EXPECT_EQ(NSFItemAppend(config.get(), 0, "EmailSigMimeCopy", TYPE_MIME_PART,
                              Part(MIME_PART_BODY, "",
                                   "Content-Type: image/gif\r\nContent-ID: <logo@sig>\r\n"
                                   "Content-Transfer-Encoding: binary\r\n\r\n",
                                   std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13))),
                NOERROR);
    }
    EXPECT_EQ(
        NSFItemAppend(config.get(), 0, "EmailSigMimePlain", TYPE_MIME_PART,
                      Part(MIME_PART_BODY, "", "Content-Type: text/plain" + ct, name + "\r\n")),
        NOERROR);
    SetSignatureCharset(message_.get(), config.get(), &collection_);
    ASSERT_TRUE(IADDNEWNOTETOCOLLECTION(message_.get(), std::move(config), &collection_, true));
  }

  static void AppendRich(NOTEHANDLE note, const char* name, const std::vector<BYTE>& records) {
    ASSERT_EQ(NSFItemAppend(note, 0, name, TYPE_COMPOSITE, records), NOERROR);
  }
  // Collects a configuration whose rich-text signature is `records` with a font table naming
  // face 5 Tahoma; `audience` is its EmailInsertType.
  void CollectRich(const std::string& name, const richtext::testing::Records& records,
                   const char* audience = "0") {
    CollectRich(name, records.bytes(), audience);
  }
  void CollectRich(const std::string& name, const std::vector<BYTE>& records,
                   const char* audience = "0") {
    UniqueNote config;
    ASSERT_EQ(NSFNoteCreate(config_db_.get(), config.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(config.get(), "ConfigName", name), NOERROR);
    EXPECT_EQ(NSFItemSetText(config.get(), "EmailInsertType", audience), NOERROR);
    AppendRich(config.get(), "EmailSigMime", records);
    AppendRich(config.get(), "$Fonts", richtext::testing::FontTable({{5, "Tahoma"}}));
    ASSERT_TRUE(IADDNEWNOTETOCOLLECTION(message_.get(), std::move(config), &collection_, true));
  }
  std::vector<std::string> BodyTexts() {
    std::vector<std::string> out;
    (void)NSFItemScan(message_.get(), [&](const ItemInfo& i) -> STATUS {
      MimePartView v;
      if (i.name == "Body" && MimePartSplitValue(i.value, &v) == NOERROR)
        out.push_back(std::string(v.boundary) + std::string(v.headers) + std::string(v.body));
      return NOERROR;
    });
    return out;
  }
  std::vector<DWORD> BodyRefs() {
    std::vector<DWORD> out;
    (void)NSFItemScan(message_.get(), [&](const ItemInfo& i) -> STATUS {
      if (i.name == "Body") out.push_back(i.ref.serial);
      return NOERROR;
    });
    return out;
  }
  int Convert() {
    return CONVERTRTFIELD(config_db_.get(), message_.get(), &collection_, &context_);
  }

  UniqueDb config_db_, box_;
  UniqueNote message_;
  ConfigCollection collection_;
  TemplateContext context_;
};

TEST_F(InsertionTest, EveryConfigurationGoesIntoOneReadingOfTheMessage) {
  StoreAlternative();
  Collect("SIG-A");
  Collect("SIG-B");
  EXPECT_EQ(Convert(), kResultProcessed);
  const std::vector<std::string> parts = BodyTexts();
  // One related container around the alternative, both signatures in each text part, in order.
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[0].rfind("Content-Type: multipart/related", 0), 0u) << parts[0];
  EXPECT_NE(parts[2].find("Hi\r\nSIG-A\r\nSIG-B\r\n"), std::string::npos) << parts[2];
  EXPECT_NE(parts[3].find("<p>Hi</p><p>SIG-A</p><p>SIG-B</p></body>"), std::string::npos)
      << parts[3];
}

// On a reply each signature goes right above the quoted header, or nowhere when its audience is
// new messages only; a replies-only signature goes only into replies.
TEST_F(InsertionTest, RepliesGetTheSignatureAboveTheQuotedHeaderAsTheAudienceAsks) {
  StoreReply("-----Original Message-----");
  Collect("SIG-ALL");
  Collect("SIG-NEW", "utf-8", "1");
  Collect("SIG-REPLY", "utf-8", "2");
  EXPECT_EQ(Convert(), kResultProcessed);
  std::vector<std::string> parts = BodyTexts();
  ASSERT_GE(parts.size(), 4u);
  std::string all;
  for (const std::string& p : parts) all += p;
  EXPECT_NE(all.find("Hi\r\n\r\nSIG-ALL\r\nSIG-REPLY\r\n-----Original Message-----\r\n> old"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("<p>Hi</p><p>SIG-ALL</p><p>SIG-REPLY</p><div>-----Original Message-----"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("SIG-NEW"), std::string::npos) << all;
}

// A signature's picture goes in with the signature, base64-encoded, and stays out with it.
TEST_F(InsertionTest, PicturesGoInOnlyWithTheirSignature) {
  StoreReply("-----Original Message-----");
  Collect("SIG-NEW", "utf-8", "1", /*picture=*/true);
  Collect("SIG-ALL", "utf-8", "", /*picture=*/true);
  EXPECT_EQ(Convert(), kResultProcessed);
  std::string all;
  for (const std::string& p : BodyTexts()) all += p;
  EXPECT_EQ(all.find("SIG-NEW"), std::string::npos) << all;
  // One picture part: the second configuration's; its ID is free, so it keeps it.
  EXPECT_NE(all.find("<p>SIG-ALL<img src=3D\"cid:logo@sig\"></p>"), std::string::npos) << all;
  const size_t part = all.find("Content-ID: <logo@sig>");
  ASSERT_NE(part, std::string::npos) << all;
  EXPECT_EQ(all.find("Content-ID: <logo@sig>", part + 1), std::string::npos) << all;
  EXPECT_NE(all.find("Content-Transfer-Encoding: base64\r\nContent-ID: <logo@sig>"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("R0lGODlhAQABAAAAAA=="), std::string::npos) << all;
}

TEST_F(InsertionTest, ANewMessageGetsNoRepliesOnlySignature) {
  StoreAlternative();
  Collect("SIG-NEW", "utf-8", "1");
  Collect("SIG-REPLY", "utf-8", "2");
  EXPECT_EQ(Convert(), kResultProcessed);
  std::string all;
  for (const std::string& p : BodyTexts()) all += p;
  EXPECT_NE(all.find("<p>Hi</p><p>SIG-NEW</p></body>"), std::string::npos) << all;
  EXPECT_EQ(all.find("SIG-REPLY"), std::string::npos) << all;
}

// The administrator's markers and "start|middle|end" patterns of the configuration database count
// as headers; an empty entry and a pattern without two separators count for nothing.
TEST_F(InsertionTest, TheAdministratorsMarkersAndPatternsAreHeadersToo) {
  StoreMetadata("ForwardReplyString", {"", "*** Antwort ***"});
  StoreMetadata("ForwardReplyStringIPhone", {"Op|om|schreef", "Quand|écrit"});
  StoreReply("*** Antwort ***");
  Collect("SIG-A");
  EXPECT_EQ(Convert(), kResultProcessed);
  std::string all;
  for (const std::string& p : BodyTexts()) all += p;
  EXPECT_NE(all.find("Hi\r\n\r\nSIG-A\r\n*** Antwort ***"), std::string::npos) << all;
  EXPECT_NE(all.find("<p>Hi</p><p>SIG-A</p><div>*** Antwort"), std::string::npos) << all;

  message_.reset();
  ASSERT_EQ(NSFNoteCreate(box_.get(), message_.out()), NOERROR);
  collection_ = ConfigCollection();
  StoreReply("Op 4 mei 2024 om 10:12 schreef Ann");
  Collect("SIG-B");
  EXPECT_EQ(Convert(), kResultProcessed);
  all.clear();
  for (const std::string& p : BodyTexts()) all += p;
  EXPECT_NE(all.find("Hi\r\n\r\nSIG-B\r\nOp 4 mei"), std::string::npos) << all;
}

TEST_F(InsertionTest, AFailedConfigurationLeavesNoTraceAndSetsTheResult) {
  StoreAlternative();
  Collect("SIG-A");
  Collect("SIG-B", "x-no-such-charset");  // its signature cannot be read
  EXPECT_EQ(Convert(), kResultError);
  const std::vector<std::string> parts = BodyTexts();
  EXPECT_NE(parts[3].find("<p>SIG-A</p></body>"), std::string::npos) << parts[3];
  for (const std::string& p : parts) EXPECT_EQ(p.find("SIG-B"), std::string::npos) << p;
}

TEST_F(InsertionTest, AMessageWithoutTextIsNotWrittenAtAll) {
  AppendBody(Part(MIME_PART_BODY, "",
                  "Content-Type: image/png\r\nContent-Transfer-Encoding: "
                  "base64\r\n\r\n",
                  "iVBORw0K\r\n"));
  const std::vector<DWORD> before = BodyRefs();
  Collect("SIG-A");
  Convert();
  EXPECT_EQ(BodyRefs(), before);
}

TEST_F(InsertionTest, RichTextMessagesAreSignedByEachConfigurationInTurn) {
  AppendRich(message_.get(), "Body", richtext::testing::Records().Text("Hello", 5).bytes());
  AppendRich(message_.get(), "$Fonts", richtext::testing::FontTable({{5, "Arial"}}));
  CollectRich("SIG-A", richtext::testing::Records().Text("A (!field name=\"Subject\"!)", 5));
  CollectRich("SIG-B", richtext::testing::Records().Text("B", 5));
  EXPECT_EQ(NSFItemSetText(message_.get(), "Subject", "Offer"), NOERROR);
  EXPECT_EQ(Convert(), kResultProcessed);
  EXPECT_EQ(richtext::testing::FieldText(message_.get(), "Body"), "HelloA OfferB");
  // Both signatures' Tahoma is one new face; the message's Arial keeps its ID.
  const std::vector<richtext::testing::Rec> runs =
      richtext::testing::FieldRecords(message_.get(), "Body");
  std::vector<int> faces;
  for (const auto& r : runs) {
    if (r.Is(SIG_CD_TEXT)) faces.push_back(r.face());
  }
  EXPECT_EQ(faces, (std::vector<int>{5, 6, 6}));
}

// A configuration that inserts nothing, or fails, leaves the message as the configurations before
// it left it: no merged fonts, no converted body; only a failure counts as an error.
TEST_F(InsertionTest, RichTextConfigurationsThatDoNotInsertLeaveNoTrace) {
  AppendRich(message_.get(), "Body", richtext::testing::Records().Text("Hello").bytes());
  CollectRich("SIG-A", richtext::testing::Records().Text("A", 5));
  const std::vector<std::vector<BYTE>> after_a = [&] {
    EXPECT_EQ(Convert(), kResultProcessed);
    return richtext::testing::ItemValues(message_.get(), "Body");
  }();
  const std::vector<std::vector<BYTE>> fonts_after_a =
      richtext::testing::ItemValues(message_.get(), "$Fonts");
  collection_.Release();

  CollectRich("REPLIES-ONLY", richtext::testing::Records().Text("R", 5), "2");
  EXPECT_EQ(Convert(), kResultUnknown);  // withheld: not processed, not an error
  std::vector<BYTE> cut = richtext::testing::Records().Text("broken", 5).bytes();
  cut.pop_back();
  cut.pop_back();
  CollectRich("BROKEN", cut);
  EXPECT_EQ(Convert(), kResultError);
  EXPECT_EQ(richtext::testing::ItemValues(message_.get(), "Body"), after_a);
  EXPECT_EQ(richtext::testing::ItemValues(message_.get(), "$Fonts"), fonts_after_a);
  EXPECT_EQ(richtext::testing::FieldText(message_.get(), "Body"), "HelloA");
}

// A plain-text body becomes rich text only for a configuration that converts it, looks as it did
// (its text and line breaks), and a body of 64 KB or more loses nothing.
TEST_F(InsertionTest, PlainTextBodiesConvertWhenAskedAndLoseNothing) {
  std::string text;
  for (int i = 0; text.size() < 70000; ++i)
    text += "line " + std::to_string(i) + std::string(1, '\0');
  // A text item set in one call holds at most 64 KB; a body item may hold more.
  ASSERT_EQ(NSFItemAppend(message_.get(), 0, "Body", TYPE_TEXT, AsBytes(text)), NOERROR);
  CollectRich("NO-CONVERT", richtext::testing::Records().Text("sig", 5));
  EXPECT_EQ(Convert(), kResultUnknown);
  collection_.Release();
  collection_.convertTextToRT = 1;
  CollectRich("REPLIES-ONLY", richtext::testing::Records().Text("sig", 5), "2");
  EXPECT_EQ(Convert(), kResultUnknown);
  collection_.Release();
  WORD type = 0;
  ASSERT_EQ(NSFItemInfo(message_.get(), "Body", nullptr, &type, nullptr), NOERROR);
  EXPECT_EQ(type, TYPE_TEXT);  // nothing was inserted, so nothing was converted

  CollectRich("CONVERT", richtext::testing::Records().Paragraph().Text("sig", 5));
  EXPECT_EQ(Convert(), kResultProcessed);
  std::string expected = text;
  std::replace(expected.begin(), expected.end(), '\0', '\n');
  EXPECT_EQ(richtext::testing::FieldText(message_.get(), "Body"), expected + "sig");
  for (const auto& item : richtext::testing::ItemValues(message_.get(), "Body")) {
    EXPECT_LE(item.size(), richtext::kSegmentSize);
  }
}

// A plain text stored in several items converts whole; one item of another type among them leaves
// the body alone.
TEST_F(InsertionTest, PlainTextInSeveralItemsConvertsWhole) {
  collection_.convertTextToRT = 1;
  CollectRich("CONVERT", richtext::testing::Records().Text("sig", 5));
  for (WORD second_type : {TYPE_TEXT, TYPE_NUMBER}) {
    const STATUS deleted = NSFItemDelete(message_.get(), "Body");
    ASSERT_TRUE(deleted == NOERROR || deleted == ERR_ITEM_NOT_FOUND);
    const std::string_view first("first\0part", 10);
    ASSERT_EQ(NSFItemAppend(message_.get(), 0, "Body", TYPE_TEXT, AsBytes(first)), NOERROR);
    ASSERT_EQ(NSFItemAppend(message_.get(), 0, "Body", second_type, AsBytes(" two")), NOERROR);
    if (second_type == TYPE_TEXT) {
      EXPECT_EQ(Convert(), kResultProcessed);
      EXPECT_EQ(richtext::testing::FieldText(message_.get(), "Body"), "first\npart twosig");
    } else {
      EXPECT_EQ(Convert(), kResultUnknown);
      EXPECT_EQ(richtext::testing::ItemValues(message_.get(), "Body"),
                (std::vector<std::vector<BYTE>>{{'f', 'i', 'r', 's', 't', 0, 'p', 'a', 'r', 't'},
                                                {' ', 't', 'w', 'o'}}));
    }
  }
}

TEST_F(InsertionTest, BrokenRichTextIsLeftAsReceivedAndCountedAsAnError) {
  std::vector<BYTE> body = richtext::testing::Records().Text("Hello").bytes();
  body[2] = 40;  // the run's length passes the end of its item
  AppendRich(message_.get(), "Body", body);
  CollectRich("SIG-A", richtext::testing::Records().Text("A", 5));
  EXPECT_EQ(Convert(), kResultError);
  EXPECT_EQ(richtext::testing::ItemValues(message_.get(), "Body"),
            std::vector<std::vector<BYTE>>{body});
  EXPECT_FALSE(NSFItemIsPresent(message_.get(), "$Fonts"));
}

// A message may ask for fields that a configuration fills in: only those the configuration names,
// with the configuration's template, never a routing or control item, never the message's text
// run as commands.
TEST_F(InsertionTest, LookupFieldsComeFromTheConfigurationOnly) {
  StoreAlternative();
  EXPECT_EQ(NSFItemSetTextList(message_.get(), "LookupFieldEvaluate",
                               {"Note2", "Note3", "SendTo", "vxUseSignature", "$Fonts"}),
            NOERROR);
  EXPECT_EQ(NSFItemSetText(message_.get(), "Note2", "(!format!)"), NOERROR);
  EXPECT_EQ(NSFItemSetText(message_.get(), "Note3", "(!field name=\"Subject\"!)"), NOERROR);
  EXPECT_EQ(NSFItemSetText(message_.get(), "SendTo", "boss@acme.example"), NOERROR);
  EXPECT_EQ(NSFItemSetText(message_.get(), "Subject", "Offer"), NOERROR);
  Collect("SIG-A");
  ASSERT_EQ(NSFItemSetTextList(collection_[0].handle(), "LookupFieldEvaluate",
                               {"note2=format (!format!) of (!field name=\"Subject\"!)",
                                "SendTo=attacker@example.org", "VXUseSignature=x", "$Fonts=x"}),
            NOERROR);
  Convert();
  EXPECT_EQ(ReadItemText(message_.get(), "Note2", 100), "format 3 of \"Offer\"");
  EXPECT_EQ(ReadItemText(message_.get(), "Note3", 100), "(!field name=\"Subject\"!)");
  EXPECT_EQ(ReadItemText(message_.get(), "SendTo", 100), "boss@acme.example");
  EXPECT_FALSE(NSFItemIsPresent(message_.get(), "VXUseSignature"));
}

TEST_F(InsertionTest, SignatureCharsetSettings) {
  UniqueNote config;
  ASSERT_EQ(NSFNoteCreate(config_db_.get(), config.out()), NOERROR);
  SetSignatureCharset(message_.get(), config.get(), &collection_);
  EXPECT_EQ(collection_.signatureCharset, icu::UnicodeString(u"UTF-8"));
  EXPECT_EQ(collection_.signatureEncoding, icu::UnicodeString(u"base64"));
  EXPECT_EQ(NSFItemSetText(config.get(), "SignatureCharset", "iso-8859-1"), NOERROR);
  EXPECT_EQ(NSFItemSetText(config.get(), "SignatureEncoding", "quoted-printable"), NOERROR);
  collection_.useEmailCharset = 1;
  SetSignatureCharset(message_.get(), config.get(), &collection_);
  EXPECT_EQ(collection_.signatureCharset, icu::UnicodeString(u"iso-8859-1"));
  EXPECT_EQ(collection_.signatureEncoding, icu::UnicodeString(u"quoted-printable"));
  EXPECT_EQ(collection_.useEmailCharset, 1);
  // Local-signature mails are UTF-8 whatever the message or the configuration say.
  EXPECT_EQ(NSFItemSetText(message_.get(), "LocalSignatureEmail", "Y"), NOERROR);
  SetSignatureCharset(message_.get(), config.get(), &collection_);
  EXPECT_EQ(collection_.signatureCharset, icu::UnicodeString(u"UTF-8"));
  EXPECT_EQ(collection_.useEmailCharset, 0);
}

TEST_F(InsertionTest, SignatureItemsAndMessageTypes) {
  UniqueNote config;
  ASSERT_EQ(NSFNoteCreate(config_db_.get(), config.out()), NOERROR);
  SignatureSlots slots;
  for (const char* item : {"EmailSigMimeText", "EmailSigMimeCopy", "EmailSigText"})
    EXPECT_EQ(NSFItemSetText(config.get(), item, "x"), NOERROR);
  EXPECT_FALSE(GetBlockIDFromConfigDoc(config.get(), &slots));  // EmailSigMime is needed
  EXPECT_EQ(NSFItemSetText(config.get(), "EmailSigMime", "x"), NOERROR);
  EXPECT_TRUE(GetBlockIDFromConfigDoc(config.get(), &slots));  // the optional three are not
  EXPECT_FALSE(slots[kSlotEmailSigMimePlain].found);
  EXPECT_TRUE(slots[kSlotEmailSigMime].found);

  // A plain-text body is signed as rich text only when the configuration converts it.
  EXPECT_EQ(NSFItemSetText(message_.get(), "Body", std::string("line one\0line two", 17)), NOERROR);
  EXPECT_FALSE(GetEmailType(message_.get(), &collection_));
  collection_.convertTextToRT = 1;
  ASSERT_TRUE(GetEmailType(message_.get(), &collection_));
  EXPECT_EQ(collection_.isMime, 0);
  std::span<const BYTE> value;
  WORD type = 0;
  ASSERT_EQ(NSFItemInfo(message_.get(), "Body", nullptr, &type, &value), NOERROR);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  richtext::RichText expected;
  ASSERT_TRUE(WriteDefaultRTField(std::string("line one\0line two", 17), &expected));
  EXPECT_TRUE(std::equal(value.begin() + 2, value.end(), expected.buffer().begin(),
                         expected.buffer().end()));
  // A style definition, a reference to it and the text as stored.
  const std::vector<richtext::testing::Rec> records =
      richtext::testing::RecordsOf(expected.buffer());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].Is(SIG_CD_PABDEFINITION));
  EXPECT_TRUE(records[1].Is(SIG_CD_PABREFERENCE));
  EXPECT_EQ(records[2].text(), "line one\nline two");
}

// CopyAttachments: a configuration's files copied into the message's database byte for byte; a
// file whose object cannot be read left out with nothing of it behind; the pictures a signature
// shows inline, or that the document marks as shown, left out; a name the message already uses
// not taken twice.
TEST_F(InsertionTest, AConfigurationsFilesButItsPicturesAreCopiedIntoTheMessage) {
  UniqueNote config;
  ASSERT_EQ(NSFNoteCreate(config_db_.get(), config.out()), NOERROR);
  const std::string pdf = std::string("%PDF\0\x01\xff", 7) + std::string(70000, 'x');
  const std::string card = "BEGIN:VCARD\r\nFN:Jürgen\r\nEND:VCARD\r\n";
  Attach(config.get(), {"terms.pdf", pdf});
  Attach(config.get(), {"lost.txt", "gone"}, /*object=*/4711);  // names no object
  Attach(config.get(), {"logo.gif", "GIF89a-logo"});
  Attach(config.get(), {"banner.gif", "GIF89a-banner"}, 0, FILE_FLAG_INDOC);
  Attach(config.get(), {"Visitenkarte Jürgen.vcf", card});
  Attach(message_.get(), {"terms.pdf", "the sender's own"});

  ShownPictures shown = {MakeShownPicture(NSFNoteGetUNID(config.get()), "LOGO.GIF")};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CopyAttachments(config.get(), message_.get(), &shown), 2);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("CopyAttachment-Failed to read Object Size"), std::string::npos) << log;

  // Stored and read back from the stored message.
  ASSERT_EQ(NSFNoteUpdate(message_.get(), 0), NOERROR);
  const NOTEID id = NSFNoteGetId(message_.get());
  message_.reset();
  ASSERT_EQ(NSFNoteOpen(box_.get(), id, 0, message_.out()), NOERROR);
  const std::vector<File> files = NoteFiles(message_.get());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].bytes, "the sender's own");
  EXPECT_EQ(files[1].name.rfind("terms.pdf", 0), 0u);
  EXPECT_NE(files[1].name, "terms.pdf") << "the message's own file keeps its name";
  EXPECT_EQ(files[1].bytes, pdf);
  EXPECT_EQ(files[2].name, "Visitenkarte Jürgen.vcf");
  EXPECT_EQ(files[2].bytes, card);

  // Without the picture shown, it is a file like the others; for MIME the names are UTF-8.
  const std::vector<emailmime::FileAttachment> mime =
      MimeAttachmentFiles(ReadConfigAttachments(config.get(), nullptr));
  ASSERT_EQ(mime.size(), 3u);
  EXPECT_EQ(mime[1].name, "logo.gif");
  EXPECT_EQ(mime[2].name, "Visitenkarte Jürgen.vcf");
}

}  // namespace
}  // namespace zodi
