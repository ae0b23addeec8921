// GetInsertionPoints on real notes: where the signature goes for each audience and placement, the
// message's records kept byte for byte, the signature expanded with its faces and styles moved,
// paragraphs kept apart, items cut into whole records, and broken streams left as received.
#include "RichText/insert.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "RichText/rt_testing.h"
#include "emailmime/reply_search.h"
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
      if (r.Is(SIG_CD_BEGIN)) out += "B";
      if (r.Is(SIG_CD_END)) out += "E";
      if (r.Is(SIG_CD_V4HOTSPOTBEGIN)) out += "H";
      if (r.Is(SIG_CD_V4HOTSPOTEND)) out += "/H";
      if (r.Is(SIG_CD_BAR)) out += "S";
    }
    return out;
  }

  // Replaces the message by a new one with the same subject.
  void FreshMessage() {
    UniqueNote fresh;
    ASSERT_EQ(NSFNoteCreate(box_.get(), fresh.out()), NOERROR);
    message_ = std::move(fresh);
    EXPECT_EQ(NSFItemSetText(message_.get(), "Subject", "Offer"), NOERROR);
  }
  // A placement case: where the signature goes for an audience and placement.
  struct Placement {
    uint32_t audience;
    bool top, footer;
    const char* shape;  // nullptr: not inserted, the body unchanged
  };
  // Each case on a fresh message with `body`, searched with `markers` (may be null).
  void CheckPlacements(std::span<const Placement> cases, const Records& body,
                       const emailmime::ReplyMarkers* markers) {
    for (const Placement& c : cases) {
      FreshMessage();
      AddBody(body);
      const std::vector<BYTE> before = testing::ItemValues(message_.get(), "Body").at(0);
      if (!NSFItemIsPresent(config_.get(), "EmailSigMime")) StandardSignature();
      InsertionSettings settings;
      settings.audience = c.audience;
      settings.top = c.top;
      settings.noSearch = c.footer;
      settings.replyMarkers = markers;
      const std::string label = "audience " + std::to_string(c.audience) +
                                (c.top ? " header" : "") + (c.footer ? " footer" : "");
      if (c.shape == nullptr) {
        EXPECT_EQ(Insert(settings), InsertOutcome::kNotInserted) << label;
        EXPECT_EQ(testing::ItemValues(message_.get(), "Body"),
                  std::vector<std::vector<BYTE>>{before})
            << label;
      } else {
        EXPECT_EQ(Insert(settings), InsertOutcome::kInserted) << label;
        EXPECT_EQ(Shape(), c.shape) << label;
      }
    }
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
  // Without reply markers every body counts as a new message (replies: ReplyTest below).
  // On top the message's text after the signature is a paragraph of its own, in its own style.
  const char* kTop = "D1 R9 D10 P R10 '-- Re: Offer' P R9 'Hello' P 'World'";
  const char* kEnd = "D1 R9 'Hello' P 'World' D1 P R1 '-- Re: Offer'";
  const Placement cases[] = {
      {0, false, false, kEnd},   {0, true, false, kTop},    {0, false, true, kEnd},
      {0, true, true, kEnd},     {1, false, false, kEnd},   {1, true, false, kTop},
      {1, false, true, kEnd},    {1, true, true, kEnd},     {2, false, false, nullptr},
      {2, true, false, nullptr}, {2, false, true, nullptr}, {2, true, true, nullptr},
  };
  CheckPlacements(cases, Records().Style(1).StyleRef(9).Text("Hello").Paragraph().Text("World"),
                  nullptr);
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

// Reply and forward history: the signature goes right above it, with the built-in headers and an
// administrator's own.
class ReplyTest : public InsertTest {
 protected:
  ReplyTest() : markers_({u"=== earlier mail ==="}, {}) {}
  InsertOutcome InsertReply(InsertionSettings settings = {}) {
    settings.replyMarkers = &markers_;
    return Insert(settings);
  }
  const emailmime::ReplyMarkers markers_;
};

constexpr char kSig[] = "D1 P R1 '-- Re: Offer'";

// The user's answer, in a paragraph.
Records Thanks() {
  return Records().Paragraph().Text("Thanks");
}

TEST_F(ReplyTest, TheSignatureGoesAboveTheEarliestHeader) {
  using namespace std::string_literals;
  struct Case {
    const char* label;
    Records body;
    std::string shape;
  };
  const std::string sig = kSig;
  const Case cases[] = {
      {"new message", Records().Paragraph().Text("Thanks for the offer."),
       "P 'Thanks for the offer.' " + sig},
      {"separator paragraph",
       Thanks().Paragraph().Text("-----Original Message-----").Paragraph().Text("From: Ann Smith"),
       "P 'Thanks' " + sig + " P '-----Original Message-----' P 'From: Ann Smith'"},
      // A plain body converted to rich text: one run of lines, cut at the header.
      {"one run", Records().Lmbcs("Thanks\0\0-----Original Message-----\0From: Ann Smith"s),
       "'Thanks\n\n' " + sig + " P '-----Original Message-----\nFrom: Ann Smith'"},
      // Characters of two LMBCS bytes before the header: the cut is a character index, not a
      // byte offset.
      {"one run with Cyrillic", Records().Text("Привет\0-----Original Message-----"s),
       "'Привет\n' " + sig + " P '-----Original Message-----'"},
      // The client changed the font inside the separator.
      {"marker across two runs",
       Thanks()
           .Paragraph()
           .Text("-----Original ")
           .Text("Message-----", 6)
           .Paragraph()
           .Text("From: Ann Smith"),
       "P 'Thanks' " + sig + " P '-----Original ' 'Message-----' P 'From: Ann Smith'"},
      {"forward before an older reply",
       Records()
           .Paragraph()
           .Text("FYI")
           .Paragraph()
           .Text("----- Forwarded by Ann Smith/Acme on 02/03/2024 10:00 -----")
           .Paragraph()
           .Text("Hello")
           .Paragraph()
           .Text("-----Original Message-----"),
       "P 'FYI' " + sig +
           " P '----- Forwarded by Ann Smith/Acme on 02/03/2024 10:00 -----' P 'Hello' P "
           "'-----Original Message-----'"},
      {"attribution line",
       Records()
           .Paragraph()
           .Text("Fine by me.")
           .Paragraph()
           .Text("On 4 May 2024, at 10:12, Ann Smith <ann@example.com> wrote:")
           .Paragraph()
           .Text("> Shall we meet?"),
       "P 'Fine by me.' " + sig +
           " P 'On 4 May 2024, at 10:12, Ann Smith <ann@example.com> wrote:' P '> Shall we meet?'"},
      {"administrator's marker", Thanks().Paragraph().Text("=== earlier mail ==="),
       "P 'Thanks' " + sig + " P '=== earlier mail ==='"},
      // A reply section (a message naming no sender: every section is history) and a header:
      // the earlier wins. Inside the body the signature's style 1 moves past the message's 2.
      {"header inside a reply section",
       Thanks().ReplySection(2, "Ann").Paragraph().Text("-----Original Message-----").SectionEnd(),
       "P 'Thanks' D3 P R3 '-- Re: Offer' P D2 R2 '' B H B S E P '-----Original Message-----' /H "
       "E"},
      {"header above a later reply section",
       Thanks()
           .Paragraph()
           .Text("-----Original Message-----")
           .ReplySection(2, "Ann")
           .Paragraph()
           .Text("older")
           .SectionEnd(),
       "P 'Thanks' D3 P R3 '-- Re: Offer' P '-----Original Message-----' P D2 R2 '' B H B S E P "
       "'older' /H E"},
      // Text in front of the header in its paragraph stays in front of the signature.
      {"header after text in one paragraph", Thanks().Text("-----Original Message-----", 6),
       "P 'Thanks' " + sig + " P '-----Original Message-----'"},
  };
  for (const Case& c : cases) {
    FreshMessage();
    AddBody(c.body);
    if (!NSFItemIsPresent(config_.get(), "EmailSigMime")) StandardSignature();
    EXPECT_EQ(InsertReply(), InsertOutcome::kInserted) << c.label;
    EXPECT_EQ(Shape(), c.shape) << c.label;
  }
}

TEST_F(ReplyTest, AudienceAndPlacementOfAReply) {
  const char* kAbove = "P 'Thanks' D1 P R1 '-- Re: Offer' P '-----Original Message-----'";
  const char* kTop = "D1 P R1 '-- Re: Offer' P 'Thanks' P '-----Original Message-----'";
  const char* kEnd = "P 'Thanks' P '-----Original Message-----' D1 P R1 '-- Re: Offer'";
  const Placement cases[] = {
      {0, false, false, kAbove}, {0, true, false, kTop},     {0, false, true, kEnd},
      {0, true, true, kEnd},     {1, false, false, nullptr}, {1, true, false, nullptr},
      {1, false, true, nullptr}, {2, false, false, kAbove},  {2, true, false, kTop},
      {2, false, true, kEnd},
  };
  CheckPlacements(cases, Thanks().Paragraph().Text("-----Original Message-----"), &markers_);
}

// The client's reply section: history when its title names the sender replied to, or, for a
// message that names nobody, unless the platform's own client wrote it.
TEST_F(ReplyTest, AReplySectionIsHistoryWhenItsTitleNamesTheSenderRepliedTo) {
  struct Case {
    const char* inherited_from;  // nullptr: none
    const char* mailer;          // nullptr: none
    const char* title;
    bool history;
  };
  const Case cases[] = {
      {"Ann Smith <ann@example.com>", nullptr, " Ann Smith ", true},
      {"CN=Ann Smith/O=Acme", nullptr, "Ann Smith/Acme", true},
      {"ann@example.com", nullptr, "ann", true},
      {"CN=Ann Smith/O=Acme", nullptr, "Bob Jones/Acme", false},
      {nullptr, "Lotus Notes Release 9.0.1", "Ann Smith", false},
      {nullptr, "Outlook 16", "Ann Smith", true},
      {nullptr, nullptr, "Ann Smith", true},
  };
  for (const Case& c : cases) {
    FreshMessage();
    if (c.inherited_from != nullptr) {
      EXPECT_EQ(NSFItemSetText(message_.get(), "InheritedFrom", c.inherited_from), NOERROR);
    }
    if (c.mailer != nullptr) {
      EXPECT_EQ(NSFItemSetText(message_.get(), "$Mailer", c.mailer), NOERROR);
    }
    AddBody(Thanks().ReplySection(2, c.title).Paragraph().Text("quoted").SectionEnd());
    if (!NSFItemIsPresent(config_.get(), "EmailSigMime")) StandardSignature();
    ASSERT_EQ(InsertReply(), InsertOutcome::kInserted) << c.title;
    const std::string section = "P D2 R2 '' B H B S E P 'quoted' /H E";
    // Inside the body the signature's style 1 moves past the message's 2.
    EXPECT_EQ(Shape(), c.history ? "P 'Thanks' D3 P R3 '-- Re: Offer' " + section
                                 : "P 'Thanks' " + section + " D1 P R1 '-- Re: Offer'")
        << c.title;
  }
}

// Text that is no valid LMBCS is searched as its substitutes: the header after it is found, and
// the message's records in front of the signature stay byte for byte.
TEST_F(ReplyTest, TextThatIsNotValidIsSearchedAndKept) {
  using namespace std::string_literals;
  const Records before = Records().Paragraph().Lmbcs("\x14\xff\x10"s).Text("Thanks");
  AddBody(Records(before).Paragraph().Text("-----Original Message-----"));
  StandardSignature();
  ASSERT_EQ(InsertReply(), InsertOutcome::kInserted);
  const std::vector<BYTE> stored = testing::ItemValues(message_.get(), "Body").at(0);
  EXPECT_EQ(stored, before.bytes());
  const std::vector<Rec> records = Body();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().text(), "-----Original Message-----");
}

}  // namespace
}  // namespace richtext
