// GetInsertionPoints on real notes: where the signature goes for each audience and placement, the
// message's records kept byte for byte, the signature expanded with its faces and styles moved,
// paragraphs kept apart, items cut into whole records, and broken streams left as received.
#include "RichText/insert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RichText/rt_testing.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/translate.h"
#include "tests/support/databases.h"

namespace richtext {
namespace {
using namespace platform;
using testing::Rec;
using testing::Records;

class InsertTest : public testing::MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    ASSERT_EQ(NSFNoteCreate(box_.get(), config_.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(message_.get(), "Subject", "Offer"), NOERROR);
    fonts_.Set(5, 7);
  }
  void TearDown() override {
    config_.reset();
    MessageTest::TearDown();
  }
  void AddBody(const Records& r) { Append(message_.get(), "Body", r.bytes()); }
  void AddSignature(const Records& r) { Append(config_.get(), "EmailSigMime", r.bytes()); }
  static void Append(NOTEHANDLE note, const char* name, const std::vector<BYTE>& data) {
    ASSERT_EQ(NSFItemAppend(note, 0, name, TYPE_COMPOSITE, data), NOERROR);
  }
  // A signature: its own style 1, a paragraph, text in face 5 with a command.
  void StandardSignature() {
    AddSignature(
        Records().Style(1).Paragraph().StyleRef(1).Text("-- Re: (!field name=\"Subject\"!)", 5));
  }
  InsertOutcome Insert(InsertionSettings settings = {}) {
    ITEMREF sig;
    EXPECT_EQ(NSFItemInfo(config_.get(), "EmailSigMime", &sig, nullptr, nullptr), NOERROR);
    return GetInsertionPoints(message_.get(), config_.get(), sig, settings, fonts_, nullptr);
  }
  std::vector<Rec> Body() { return testing::FieldRecords(message_.get(), "Body"); }
  // The records of the body in short: P paragraph, D/R style definition/reference with ID, and
  // runs as their text.
  std::string Shape() {
    std::string out;
    for (const Rec& r : Body()) {
      if (!out.empty()) out += " ";
      if (r.Is(SIG_CD_PARAGRAPH)) out += "P";
      if (r.Is(SIG_CD_PABDEFINITION)) out += "D" + std::to_string(r.bytes[4] | r.bytes[5] << 8);
      if (r.Is(SIG_CD_PABREFERENCE)) out += "R" + std::to_string(r.bytes[2] | r.bytes[3] << 8);
      if (r.Is(SIG_CD_TEXT)) out += "'" + r.text() + "'";
    }
    return out;
  }

  UniqueNote config_;
  FontMap fonts_;
};

TEST_F(InsertTest, ANewMessageGetsTheExpandedSignatureAtTheEnd) {
  const Records body = Records().Style(1).Style(2).Paragraph().StyleRef(2).Text("Hello", 6);
  AddBody(body);
  StandardSignature();
  ASSERT_EQ(Insert(), InsertOutcome::kInserted);
  // At the end the signature keeps its style IDs, in the paragraph it starts.
  EXPECT_EQ(Shape(), "D1 D2 P R2 'Hello' D1 P R1 '-- Re: Offer'");
  const std::vector<std::vector<BYTE>> items = testing::ItemValues(message_.get(), "Body");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], body.bytes());  // the message's own records, byte for byte
  const std::vector<Rec> records = Body();
  EXPECT_EQ(records.back().face(), 7);  // the signature's face, moved
  EXPECT_EQ(records[4].face(), 6);      // the message's, never
}

TEST_F(InsertTest, AudienceAndPlacementEachDoWhatTheirNamesSay) {
  struct Case {
    uint32_t audience;
    bool top, footer;
    const char* shape;  // nullptr: not inserted, the body unchanged
  };
  // Every body counts as a new message until replies are recognised in rich text.
  // On top the message's text after the signature is a paragraph of its own, in its own style.
  const char* kTop = "D1 R9 D10 P R10 '-- Re: Offer' P R9 'Hello' P 'World'";
  const char* kEnd = "D1 R9 'Hello' P 'World' D1 P R1 '-- Re: Offer'";
  const Case cases[] = {
      {0, false, false, kEnd},   {0, true, false, kTop},    {0, false, true, kEnd},
      {0, true, true, kEnd},     {1, false, false, kEnd},   {1, true, false, kTop},
      {1, false, true, kEnd},    {1, true, true, kEnd},     {2, false, false, nullptr},
      {2, true, false, nullptr}, {2, false, true, nullptr}, {2, true, true, nullptr},
  };
  for (const Case& c : cases) {
    UniqueNote fresh;
    ASSERT_EQ(NSFNoteCreate(box_.get(), fresh.out()), NOERROR);
    message_.reset();
    message_ = std::move(fresh);
    EXPECT_EQ(NSFItemSetText(message_.get(), "Subject", "Offer"), NOERROR);
    AddBody(Records().Style(1).StyleRef(9).Text("Hello").Paragraph().Text("World"));
    const std::vector<BYTE> before = testing::ItemValues(message_.get(), "Body").at(0);
    if (!NSFItemIsPresent(config_.get(), "EmailSigMime")) StandardSignature();
    InsertionSettings settings;
    settings.audience = c.audience;
    settings.top = c.top;
    settings.noSearch = c.footer;
    const std::string label = "audience " + std::to_string(c.audience) + (c.top ? " header" : "") +
                              (c.footer ? " footer" : "");
    if (c.shape == nullptr) {
      EXPECT_EQ(Insert(settings), InsertOutcome::kNotInserted) << label;
      EXPECT_EQ(testing::ItemValues(message_.get(), "Body"), std::vector<std::vector<BYTE>>{before})
          << label;
    } else {
      EXPECT_EQ(Insert(settings), InsertOutcome::kInserted) << label;
      EXPECT_EQ(Shape(), c.shape) << label;
    }
  }
}

TEST_F(InsertTest, InsideTheBodyStylesMovePastTheHighestIdInUse) {
  // IDs 1, 2 and 9 are in use: moved by their count (3), the signature's style 6 would become the
  // message's 9 and restyle the message's text after it.
  AddBody(Records().Style(1).Style(2).Style(9).StyleRef(9).Text("Hi"));
  AddSignature(Records().Style(1).Style(6).StyleRef(6).Text("sig").StyleRef(1).Text("two"));
  InsertionSettings top;
  top.top = true;
  ASSERT_EQ(Insert(top), InsertOutcome::kInserted);
  EXPECT_EQ(Shape(), "D1 D2 D9 R9 D10 D15 R15 'sig' R10 'two' P R9 'Hi'");
}

TEST_F(InsertTest, StyleIdsThatWouldPassTheRangeTakeFreeIds) {
  AddBody(Records().Style(1).Style(65535).StyleRef(65535).Text("Hi"));
  AddSignature(Records().Style(1).Style(3).StyleRef(3).Text("sig"));
  InsertionSettings top;
  top.top = true;
  ASSERT_EQ(Insert(top), InsertOutcome::kInserted);
  EXPECT_EQ(Shape(), "D1 D65535 R65535 D2 D3 R3 'sig' P R65535 'Hi'");
}

TEST_F(InsertTest, MessageTextIsNeverExpanded) {
  AddBody(Records().Text("(!field name=\"Subject\"!)"));
  AddSignature(Records().Text("sig"));
  ASSERT_EQ(Insert(), InsertOutcome::kInserted);
  EXPECT_EQ(Shape(), "'(!field name=\"Subject\"!)' P 'sig'");
}

TEST_F(InsertTest, ALargeBodyIsWrittenInItemsOfWholeRecords) {
  // 3 MB in runs of 1000 bytes, stored as items of 30 KB.
  for (int item = 0; item < 100; ++item) {
    Records r;
    for (int i = 0; i < 30; ++i) r.Text(std::string(992, static_cast<char>('a' + item % 26)));
    AddBody(r);
  }
  StandardSignature();
  ASSERT_EQ(Insert(), InsertOutcome::kInserted);
  const std::vector<std::vector<BYTE>> items = testing::ItemValues(message_.get(), "Body");
  EXPECT_EQ(items.size(), 101u);
  for (const std::vector<BYTE>& item : items) {
    EXPECT_GT(item.size(), 0u);
    EXPECT_LE(item.size(), kSegmentSize);
    EXPECT_FALSE(testing::RecordsOf(item).empty());
  }
  EXPECT_EQ(Body().size(), 3000u + 4);
}

TEST_F(InsertTest, AnEmptySignatureInsertsNothing) {
  AddBody(Records().Text("Hi"));
  AddSignature(Records());
  EXPECT_EQ(Insert(), InsertOutcome::kNotInserted);
  EXPECT_EQ(Shape(), "'Hi'");
}

// A stream cut anywhere, in the body or in the signature, or a second body item that is not rich
// text: an error, and the body as it was.
TEST_F(InsertTest, BrokenStreamsLeaveTheBodyAsReceived) {
  const std::vector<BYTE> body = Records().Style(1).Paragraph().StyleRef(1).Text("Hello").bytes();
  const std::vector<BYTE> sig = Records().Style(1).StyleRef(1).Text("sig", 5).bytes();
  // Whether the first n bytes are a whole stream (the pad byte of its last record may be missing).
  auto boundary = [](const std::vector<BYTE>& stream, size_t n) {
    return EnumCdRecords(std::span(stream).first(n), [](const CdRecord&) { return NOERROR; }) ==
           NOERROR;
  };
  for (int which = 0; which < 2; ++which) {
    const std::vector<BYTE>& cut_me = which == 0 ? body : sig;
    for (size_t n = 1; n < cut_me.size(); ++n) {
      if (boundary(cut_me, n)) continue;  // a shorter stream, but a whole one
      UniqueNote m, c;
      ASSERT_EQ(NSFNoteCreate(box_.get(), m.out()), NOERROR);
      ASSERT_EQ(NSFNoteCreate(box_.get(), c.out()), NOERROR);
      const std::vector<BYTE> b(body.begin(), body.begin() + (which == 0 ? n : body.size()));
      const std::vector<BYTE> s(sig.begin(), sig.begin() + (which == 1 ? n : sig.size()));
      Append(m.get(), "Body", b);
      Append(c.get(), "EmailSigMime", s);
      ITEMREF ref;
      ASSERT_EQ(NSFItemInfo(c.get(), "EmailSigMime", &ref, nullptr, nullptr), NOERROR);
      EXPECT_EQ(GetInsertionPoints(m.get(), c.get(), ref, {}, fonts_, nullptr),
                InsertOutcome::kError)
          << (which == 0 ? "body" : "signature") << " cut at " << n;
      EXPECT_EQ(testing::ItemValues(m.get(), "Body"), std::vector<std::vector<BYTE>>{b});
    }
  }
  AddBody(Records().Text("Hi"));
  ASSERT_EQ(NSFItemAppend(message_.get(), 0, "Body", TYPE_TEXT, AsBytes("plain")), NOERROR);
  StandardSignature();
  EXPECT_EQ(Insert(), InsertOutcome::kError);
}

std::vector<std::vector<BYTE>> RecordBytes(std::span<const BYTE> stream) {
  std::vector<std::vector<BYTE>> out;
  for (const Rec& r : testing::RecordsOf(stream)) out.push_back(r.bytes);
  return out;
}

// Any byte of the body or of the signature changed (lengths, signatures, IDs, text, pad bytes): the
// insertion either succeeds with the message's records as they were stored, or fails with the body
// as it was.
TEST_F(InsertTest, ACorruptedByteAnywhereNeverReachesPastARecord) {
  const std::vector<BYTE> body =
      Records().Style(1).Paragraph().StyleRef(1).Text("Hello", 6).Paragraph().Text("x").bytes();
  const std::vector<BYTE> sig =
      Records()
          .Style(1)
          .StyleRef(1)
          .Text("-- (!field name=\"Subject\"!)", 5)
          .Hotspot(HOTSPOTREC_TYPE_URL, "https://a.example/?(!space!)", "tail")
          .Link("https://b.example/(!field name=\"Subject\"!)", "srv", "f")
          .bytes();
  for (int which = 0; which < 2; ++which) {
    const std::vector<BYTE>& original = which == 0 ? body : sig;
    for (size_t at = 0; at < original.size(); ++at) {
      for (BYTE value : {BYTE{0x00}, BYTE{0xFF}, static_cast<BYTE>(original[at] ^ 0x81)}) {
        for (bool top : {false, true}) {
          std::vector<BYTE> b = body, s = sig;
          (which == 0 ? b : s)[at] = value;
          UniqueNote m, c;
          ASSERT_EQ(NSFNoteCreate(box_.get(), m.out()), NOERROR);
          ASSERT_EQ(NSFNoteCreate(box_.get(), c.out()), NOERROR);
          EXPECT_EQ(NSFItemSetText(m.get(), "Subject", "Offer & more"), NOERROR);
          Append(m.get(), "Body", b);
          Append(c.get(), "EmailSigMime", s);
          ITEMREF ref;
          ASSERT_EQ(NSFItemInfo(c.get(), "EmailSigMime", &ref, nullptr, nullptr), NOERROR);
          InsertionSettings settings;
          settings.top = top;
          const InsertOutcome outcome =
              GetInsertionPoints(m.get(), c.get(), ref, settings, fonts_, nullptr);
          const std::vector<std::vector<BYTE>> stored = testing::ItemValues(m.get(), "Body");
          const std::string label = std::string(which == 0 ? "body" : "signature") + " byte " +
                                    std::to_string(at) + (top ? " top" : " end");
          ASSERT_FALSE(stored.empty()) << label;
          if (outcome != InsertOutcome::kInserted) {
            EXPECT_EQ(stored, std::vector<std::vector<BYTE>>{b}) << label;
          } else if (!top) {
            // Record for record; a pad byte carries nothing and is written as 0.
            EXPECT_EQ(RecordBytes(stored.front()), RecordBytes(b)) << label;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace richtext
