// Rich-text messages through the real hook path: the DEFAULT configuration's rich-text signature
// added to a stored message with the message's own records and faces untouched, a message whose
// body is damaged stored as it was received and counted as an error, replies and forwards signed
// above their history for each audience and placement, and a signature's picture as image records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "RichText/rt_testing.h"
#include "platform/storage/nsf.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;
using richtext::testing::FieldText;
using richtext::testing::FontTable;
using richtext::testing::ItemValues;
using richtext::testing::Records;

class RichTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Configure({},
              Records().Style(1).Paragraph().StyleRef(1).Text("-- (!field name=\"Subject\"!)", 5));
  }
  // The DEFAULT configuration with `fields` and this rich-text signature (with a $Fonts naming
  // Tahoma as face 5), the administrator's reply marker "=== earlier mail ===", and the server
  // started. `before_start` runs on the configuration database first.
  void Configure(const Items& fields, const Records& signature,
                 const std::function<void(DBHANDLE)>& before_start = {}) {
    server_.InitPlatform();
    server_.Person(kSender, "jdoe");
    server_.Metadata("ForwardReplyString", {"=== earlier mail ==="});
    const NOTEID config = server_.Config("DEFAULT", "Default", fields);
    UniqueDb db;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
    if (before_start) before_start(db.get());
    UniqueNote note;
    ASSERT_EQ(NSFNoteOpen(db.get(), config, 0, note.out()), NOERROR);
    Append(note.get(), "EmailSigMime", signature);
    ASSERT_EQ(NSFItemAppend(note.get(), 0, "$Fonts", TYPE_COMPOSITE,
                            FontTable({{5, "Tahoma"}, {6, "Arial"}})),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    ASSERT_EQ(server_.Start(), NOERROR);
  }
  static void Append(NOTEHANDLE note, const char* name, const Records& r) {
    ASSERT_EQ(NSFItemAppend(note, 0, name, TYPE_COMPOSITE, r.bytes()), NOERROR);
  }
  // Deposits a message with this body (a rich-text one unless `type` says otherwise, and a $Fonts
  // naming Arial as face 5) and returns it as stored.
  UniqueNote Send(const std::vector<BYTE>& body, WORD type = TYPE_COMPOSITE) {
    UniqueDb box;
    EXPECT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
    UniqueNote note;
    EXPECT_EQ(NSFNoteCreate(box.get(), note.out()), NOERROR);
    SetItems(note.get(), {{"Form", std::string("Memo")},
                          {"Principal", std::string(kSender)},
                          {"From", std::string(kSender)},
                          {"SendTo", std::string("someone@example.com")},
                          {"Recipients", std::vector<std::string>{"someone@example.com"}},
                          {"Subject", std::string("Offer")}});
    EXPECT_EQ(NSFItemAppend(note.get(), 0, "$Fonts", TYPE_COMPOSITE, FontTable({{5, "Arial"}})),
              NOERROR);
    EXPECT_EQ(NSFItemAppend(note.get(), 0, "Body", type, body), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    return server_.Message(NSFNoteGetId(note.get()));
  }
  TestServer server_;
};

TEST_F(RichTextTest, TheSignatureFollowsTheMessageWhoseRecordsAndFacesStayAsTheyWere) {
  const std::vector<BYTE> body =
      Records().Style(1).Paragraph().StyleRef(1).Text("Hello", 5).Text("Bye").bytes();
  UniqueNote m = Send(body);
  EXPECT_EQ(FieldText(m.get(), "Body"), "HelloBye-- Offer");
  const std::vector<std::vector<BYTE>> stored = ItemValues(m.get(), "Body");
  ASSERT_FALSE(stored.empty());
  ASSERT_GE(stored.front().size(), body.size());
  EXPECT_EQ(std::vector<BYTE>(stored.front().begin(), stored.front().begin() + body.size()), body);
  // Arial keeps face 5 for the message; the signature's Tahoma is added on a face of its own, and
  // the signature's Arial (unused by its text) shares the message's.
  std::vector<int> faces;
  for (const auto& r : richtext::testing::FieldRecords(m.get(), "Body")) {
    if (r.Is(SIG_CD_TEXT)) faces.push_back(r.face());
  }
  EXPECT_EQ(faces, (std::vector<int>{5, FONT_FACE_SWISS, 6}));
  EXPECT_EQ(ItemValues(m.get(), "$Fonts"),
            (std::vector<std::vector<BYTE>>{FontTable({{5, "Arial"}, {6, "Tahoma"}})}));
  EXPECT_EQ(server_.Stat("Processed"), 1);
  EXPECT_EQ(server_.Stat("Error"), 0);
}

TEST_F(RichTextTest, ADamagedBodyIsStoredAsReceivedAndCountedAsAnError) {
  std::vector<BYTE> body = Records().Paragraph().Text("Hello, this is cut", 5).bytes();
  body.resize(body.size() - 4);
  UniqueNote m = Send(body);
  EXPECT_EQ(ItemValues(m.get(), "Body"), std::vector<std::vector<BYTE>>{body});
  EXPECT_EQ(ItemValues(m.get(), "$Fonts"),
            std::vector<std::vector<BYTE>>{FontTable({{5, "Arial"}})});
  EXPECT_EQ(server_.Stat("Error"), 1);
  EXPECT_EQ(server_.Stat("Processed"), 0);
}

// The configuration is set per test.
class RichTextReplyTest : public RichTextTest {
 protected:
  void SetUp() override {}
  void ConfigureSignature(const Items& fields) {
    Configure(fields, Records().Style(1).Paragraph().StyleRef(1).Text("-- SIG", 5));
  }
  // A reply (its history behind the administrator's marker, the client's separator further down)
  // and a new message, sent in turn; the texts of their stored bodies.
  std::pair<std::string, std::string> SendReplyAndNew() {
    using namespace std::string_literals;
    UniqueNote reply = Send(Records()
                                .Paragraph()
                                .Text("Thanks", 5)
                                .Paragraph()
                                .Text("=== earlier mail ===")
                                .Paragraph()
                                .Lmbcs("Hello\0-----Original Message-----\0From: Ann"s)
                                .bytes());
    UniqueNote fresh = Send(Records().Paragraph().Text("Hello", 5).bytes());
    return {FieldText(reply.get(), "Body"), FieldText(fresh.get(), "Body")};
  }
};

constexpr char kReply[] = "Thanks=== earlier mail ===Hello\n-----Original Message-----\nFrom: Ann";

TEST_F(RichTextReplyTest, EveryMessageSignsAReplyAboveItsEarliestHeader) {
  ConfigureSignature({});
  EXPECT_EQ(SendReplyAndNew(), std::make_pair(std::string("Thanks-- SIG=== earlier mail ===Hello\n"
                                                          "-----Original Message-----\nFrom: Ann"),
                                              std::string("Hello-- SIG")));
  EXPECT_EQ(server_.Stat("Processed"), 2);
}

TEST_F(RichTextReplyTest, ANewOnlySignatureStaysOutOfAReply) {
  ConfigureSignature({{"EmailInsertType", std::string("1")}});
  EXPECT_EQ(SendReplyAndNew(), std::make_pair(std::string(kReply), std::string("Hello-- SIG")));
}

TEST_F(RichTextReplyTest, ARepliesOnlyHeaderGoesOnTopOfARepliesOnly) {
  ConfigureSignature({{"EmailInsertType", std::string("2")}, {"InsertAsHeader", std::string("Y")}});
  EXPECT_EQ(SendReplyAndNew(),
            std::make_pair("-- SIG" + std::string(kReply), std::string("Hello")));
}

TEST_F(RichTextReplyTest, AFooterGoesUnderTheHistory) {
  ConfigureSignature({{"InsertAsFooter", std::string("Y")}});
  EXPECT_EQ(SendReplyAndNew(),
            std::make_pair(std::string(kReply) + "-- SIG", std::string("Hello-- SIG")));
}

// A plain reply converted to rich text is one run of lines: the signature goes between the
// user's text and the header, not above the user's text.
TEST_F(RichTextReplyTest, AConvertedPlainReplyIsCutAtItsHeader) {
  using namespace std::string_literals;
  ConfigureSignature({{"ConvertTextToRT", std::string("Y")}});
  const std::string plain = "Thanks\0\0-----Original Message-----\0From: Ann"s;
  UniqueNote m = Send(std::vector<BYTE>(plain.begin(), plain.end()), TYPE_TEXT);
  EXPECT_EQ(FieldText(m.get(), "Body"), "Thanks\n\n-- SIG-----Original Message-----\nFrom: Ann");
  EXPECT_EQ(server_.Stat("Processed"), 1);
}

TEST_F(RichTextReplyTest, ASignaturePictureBecomesImageRecords) {
  const std::string gif("GIF89a\x03\x00\x02\x00\x80\x00\x00", 13);
  Configure(
      {},
      Records().Paragraph().Text(
          "Acme (!image db=\"zoza.nsf\" view=\"Images\" key=\"logo\" file=\"logo.gif\"!)", 5),
      [&](DBHANDLE db) {
        UniqueNote doc;
        ASSERT_EQ(NSFNoteCreate(db, doc.out()), NOERROR);
        SetItems(doc.get(), {{"Form", std::string("Image")}, {"ImageName", std::string("logo")}});
        richtext::testing::AttachFile(db, doc.get(), "logo.gif", gif);
        ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
      });
  for (int i = 0; i < 2; ++i) {  // the second message takes the picture from the cache
    UniqueNote m = Send(Records().Paragraph().Text("Hello", 5).bytes());
    CDIMAGEHEADER header;
    std::string data;
    EXPECT_EQ(richtext::testing::TextAndPictures(richtext::testing::FieldRecords(m.get(), "Body"),
                                                 &header, &data),
              "HelloAcme [graphic][header][segment]");
    EXPECT_EQ(header.ImageType, CDIMAGETYPE_GIF);
    EXPECT_EQ(header.Width, 3);
    EXPECT_EQ(header.Height, 2);
    EXPECT_EQ(data, gif);
  }
  EXPECT_EQ(server_.Stat("Processed"), 2);
}

}  // namespace
}  // namespace zodi::testing
