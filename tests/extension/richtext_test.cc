// Rich-text messages through the real hook path: the DEFAULT configuration's rich-text signature
// added to a stored message with the message's own records and faces untouched, and a message
// whose body is damaged stored as it was received and counted as an error.
#include <gtest/gtest.h>

#include <string>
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
    server_.InitPlatform();
    server_.Person(kSender, "jdoe");
    const NOTEID config = server_.Config("DEFAULT", "Default", {});
    UniqueDb db;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
    UniqueNote note;
    ASSERT_EQ(NSFNoteOpen(db.get(), config, 0, note.out()), NOERROR);
    Append(note.get(), "EmailSigMime",
           Records().Style(1).Paragraph().StyleRef(1).Text("-- (!field name=\"Subject\"!)", 5));
    ASSERT_EQ(NSFItemAppend(note.get(), 0, "$Fonts", TYPE_COMPOSITE,
                            FontTable({{5, "Tahoma"}, {6, "Arial"}})),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    ASSERT_EQ(server_.Start(), NOERROR);
  }
  static void Append(NOTEHANDLE note, const char* name, const Records& r) {
    ASSERT_EQ(NSFItemAppend(note, 0, name, TYPE_COMPOSITE, r.bytes()), NOERROR);
  }
  // Deposits a message with this body (and a $Fonts naming Arial as face 5) and returns it as
  // stored.
  UniqueNote Send(const std::vector<BYTE>& body) {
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
    EXPECT_EQ(NSFItemAppend(note.get(), 0, "Body", TYPE_COMPOSITE, body), NOERROR);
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

}  // namespace
}  // namespace zodi::testing
