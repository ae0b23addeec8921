// The insertion driver over a stored MIME message: several configurations applied to one reading
// of the message, a failing one leaving no trace, nothing written when nothing changed, and the
// configuration's charset settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extmngr/config_collection.h"
#include "extmngr/insertion.h"
#include "extmngr/items.h"
#include "extmngr/template_context.h"
#include "platform/ods/mime.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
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

TEST_F(InsertionTest, RichTextBodiesWaitForTheRichTextEngine) {
  EXPECT_EQ(
      NSFItemAppend(message_.get(), 0, "Body", TYPE_COMPOSITE, std::vector<BYTE>{0x85, 0xFF, 8, 0}),
      NOERROR);
  Collect("SIG-A");
  EXPECT_EQ(Convert(), kResultUnknown);
  WORD type = 0;
  ASSERT_EQ(NSFItemInfo(message_.get(), "Body", nullptr, &type, nullptr), NOERROR);
  EXPECT_EQ(type, TYPE_COMPOSITE);
}

TEST_F(InsertionTest, LookupFieldsAreExpandedAsFormulaText) {
  StoreAlternative();
  EXPECT_EQ(NSFItemSetText(message_.get(), "LookupFieldEvaluate", "Note2"), NOERROR);
  EXPECT_EQ(NSFItemSetText(message_.get(), "Note2", "format (!format!)"), NOERROR);
  Convert();
  EXPECT_EQ(ReadItemText(message_.get(), "Note2", 100), "format 3");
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
  std::vector<BYTE> expected;
  ASSERT_TRUE(WriteDefaultRTField(std::string("line one\0line two", 17), &expected));
  EXPECT_EQ(std::vector<BYTE>(value.begin() + 2, value.end()), expected);
}

}  // namespace
}  // namespace zodi
