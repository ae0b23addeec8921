// Mail modifiers through the hook path: the rules of the modifier a configuration names rewrite
// the message's fields and body text once per message, whole values, lists kept as lists, and a
// rule that is bad or reaches a bound rewrites nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RichText/rt_testing.h"
#include "emailmime/charset.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "tests/support/test_server.h"
#include "tools/mailconv/mailconv.h"

namespace zodi::testing {
namespace {
using namespace platform;

// One rule document of a modifier, written by Modifier as a MailModifierItem response; `link`
// orders the rules, so 10 runs before 20 whatever order the documents were added in. With
// `fieldType` 2 the rule replaces the field by a lookup in `view` returning `lookupItem`, as the
// name-lookup test uses it.
struct Rule {
  double link;
  std::string type;  // "1" body rule, "2" field rule
  std::vector<std::string> expressions;
  std::string replacement;
  std::string field;      // field rules
  double fieldType = 1;   // 2: name lookup
  std::string view = "";  // name lookup
  std::string lookupItem = "";
};

// Modifier and configuration documents are written into zoza.nsf before Start; messages are then
// deposited into mail.box and read back as stored once the hook has handled them.
class ModifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.InitPlatform();
    server_.Person(kSender, "jdoe");
  }
  // A modifier document named `name` with `rules` as its responses.
  void Modifier(const std::string& name, const std::vector<Rule>& rules) {
    // The parent's id is kept so each rule document can be made its response below.
    const NOTEID parent = server_.Add(
        "zoza.nsf", {{"Form", std::string("MailModifier")}, {"MailModifierName", name}});
    for (const Rule& r : rules) {
      // The replacement is converted from UTF-8 to LMBCS, the form item text is stored in, so
      // UTF-8 literals in tests mean what they show.
      Items items = {{"Form", std::string("MailModifierItem")},
                     {"LinkNumber", r.link},
                     {"MailModifierItemType", r.type},
                     {"MailModifierItemTypeField", r.fieldType},
                     {"MailModifierItemOtherField", r.field},
                     {"MailModifierItemReplaceText", Utf8ToLmbcs(r.replacement)},
                     {"MailModifierItemViewName", r.view},
                     {"MailModifierItemFieldName", r.lookupItem}};
      // With no expressions the item is left out entirely rather than written as an empty list;
      // the name-lookup rule relies on that.
      if (!r.expressions.empty()) items.push_back({"MailModifierItemRegExp", r.expressions});
      // Each rule is saved first and then reopened and turned into a response, since Respond needs
      // an existing note id.
      Respond(server_.Add("zoza.nsf", items), parent);
    }
  }
  // A failed ASSERT here returns only from this helper, so the calling test goes on and fails at
  // its later checks.
  static void Respond(NOTEID id, NOTEID parent) {
    UniqueDb db;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", db.out()), NOERROR);
    UniqueNote note;
    ASSERT_EQ(NSFNoteOpen(db.get(), id, 0, note.out()), NOERROR);
    ASSERT_EQ(NSFNoteMakeResponse(note.get(), parent), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  }
  // The DEFAULT configuration naming `modifier`.
  NOTEID Default(const std::string& modifier, const std::string& type = "1") {
    return server_.Config("DEFAULT", "Default",
                          {{"ModifierName", modifier}, {"ConfigurationType", type}});
  }
  void Start() { ASSERT_EQ(server_.Start(), NOERROR); }
  // Deposits an Internet message (`eml`) with `items` set over it.
  UniqueNote SendMime(const std::string& eml, const Items& items = {}) {
    // EXPECT rather than ASSERT throughout, because ASSERT cannot be used in a function that
    // returns a value.
    UniqueDb box;
    EXPECT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
    UniqueNote note;
    EXPECT_EQ(NSFNoteCreate(box.get(), note.out()), NOERROR);
    EXPECT_EQ(mailconv::MailImport(note.get(), eml, {}), NOERROR);
    // Sender items are set before `items`, so a caller can still override Principal or From.
    SetItems(note.get(), {{"Principal", std::string(kSender)}, {"From", std::string(kSender)}});
    SetItems(note.get(), items);
    EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    // The update deposits the note and runs the hook; Message reads it back as it was stored.
    return server_.Message(NSFNoteGetId(note.get()));
  }
  UniqueNote Send(const Items& items = {}) { return server_.Message(server_.Deposit(items)); }
  // Deposits a message from kSender with `items`, after `finish` has added to it what items cannot
  // say (flags, rich text).
  UniqueNote SendBuilt(const Items& items, const std::function<void(NOTEHANDLE)>& finish) {
    return server_.Message(server_.Deposit(items, finish));
  }
  // "<absent>" stands for a missing item so a comparison fails visibly; the value is converted
  // back from LMBCS to compare with UTF-8 literals.
  static std::string Text(const UniqueNote& note, const char* item) {
    return LmbcsToUtf8(NSFItemGetTextString(note.get(), item).value_or("<absent>"));
  }
  // The message as an Internet message would carry it.
  // (Opened here with its database, which a part kept in a database object is read from.)
  static std::string Exported(const UniqueNote& note) {
    UniqueDb box;
    EXPECT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
    UniqueNote open;
    EXPECT_EQ(NSFNoteOpen(box.get(), NSFNoteGetId(note.get()), 0, open.out()), NOERROR);
    std::string eml;
    EXPECT_EQ(mailconv::MailExport(open.get(), &eml), NOERROR);
    return eml;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  TestServer server_;
};

// The quoted-printable bytes must reach the export unchanged, showing that a body rule rewrites
// only the matched words.
const char kPlainMail[] =
    "From: jdoe@acme.com\r\nTo: someone@example.com\r\nSubject: Quote\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
    "\r\nOur acme widget costs 10 =E2=82=AC.\r\n";

// Two things name the modifier, DEFAULT and the sub-signature Linked; with the rule "^" a second
// run would give "[Acme] [Acme] Quote" instead of "[Acme] Quote".
TEST_F(ModifierTest, SubjectTagAndBodyRuleApplyOncePerMessageWhenConfigurationsShareTheModifier) {
  // No guard in the expression: only running the modifier once keeps the tag single.
  Modifier("Tag",
           {{10, "2", {"^"}, "[Acme] ", "Subject"}, {20, "1", {"acme widget"}, "Acme Widget"}});
  const NOTEID config = Default("Tag", "2");  // itself and its sub-signatures
  const NOTEID link = server_.Add("zoza.nsf", {{"Form", std::string("SubSignature")},
                                               {"SubSigName", std::string("Linked")},
                                               {"SubSigType", std::string("1")},
                                               {"LinkNumber", 1.0},
                                               {"ModifierName", std::string("Tag")}});
  // Making the sub-signature a response of the configuration is what links it.
  Respond(link, config);
  Start();
  UniqueNote m = SendMime(kPlainMail);
  // This checks the premise: without both names applied, a single tag would prove nothing.
  ASSERT_EQ(NSFItemGetTextList(m.get(), "MAIL_SIG_CONFIGAPPLIED"),
            (std::vector<std::string>{"DEFAULT", "Linked"}))
      << "the linked sub-signature must apply beside the configuration for this test to mean "
         "anything";
  EXPECT_EQ(Text(m, "Subject"), "[Acme] Quote");
  const std::string eml = Exported(m);
  EXPECT_TRUE(Has(eml, "Our Acme Widget costs 10 =E2=82=AC.")) << eml;
  EXPECT_FALSE(Has(eml, "acme widget")) << eml;
}

TEST_F(ModifierTest, RulesRunInLinkOrderAndRewriteWholeValuesWithoutLineBreaks) {
  // 10 runs before 20 whatever the order of the documents: "A" becomes "B", never "C".
  Modifier("Order", {{20, "2", {"A"}, "B", "Subject"},
                     {10, "2", {"B"}, "C", "Subject"},
                     {30, "2", {"^(B)(x*)$"}, "$1\r\nBcc: evil@example.com\n$2", "Subject"}});
  Default("Order");
  Start();
  // 10000 characters make the subject long enough that truncation would show in the comparison.
  const std::string tail(10000, 'x');  // past any fixed-size buffer
  UniqueNote m = Send({{"Subject", "A" + tail}});
  EXPECT_EQ(Text(m, "Subject"), "BBcc: evil@example.com" + tail);
}

TEST_F(ModifierTest, AListFieldIsRewrittenEntryByEntryAndKeepsItsFlagsAndType) {
  Modifier("Lists", {{10, "2", {"@old\\.example$"}, "@new.example", "CopyTo"}});
  Default("Lists");
  Start();
  ITEMREF ref;
  // Flags cannot be given through Items, so the finish callback sets summary and names on CopyTo
  // before the deposit.
  UniqueNote m = SendBuilt(
      {{"CopyTo", std::vector<std::string>{"a@old.example", "b@other.example", "c@old.example"}}},
      [&ref](NOTEHANDLE note) {
        ASSERT_EQ(NSFItemInfo(note, "CopyTo", &ref, nullptr, nullptr), NOERROR);
        ASSERT_EQ(NSFItemSetFlags(note, ref, ITEM_SUMMARY | ITEM_NAMES), NOERROR);
      });
  // The rule applies to each entry: a and c end in @old.example and change, b stays.
  EXPECT_EQ(NSFItemGetTextList(m.get(), "CopyTo"),
            (std::vector<std::string>{"a@new.example", "b@other.example", "c@new.example"}));
  WORD type = 0;
  ASSERT_EQ(NSFItemInfo(m.get(), "CopyTo", &ref, &type, nullptr), NOERROR);
  ItemInfo info;
  ASSERT_EQ(NSFItemQuery(m.get(), ref, &info), NOERROR);
  // The rewritten item must still be a text list and keep both flags set before the deposit.
  EXPECT_EQ(type, TYPE_TEXT_LIST);
  EXPECT_EQ(info.flags & (ITEM_SUMMARY | ITEM_NAMES), ITEM_SUMMARY | ITEM_NAMES);
}

TEST_F(ModifierTest, BadRulesAreRefusedWhenLoadedAndCostlyOnesRewriteNothing) {
  // "$2" names a group the expression lacks, so the rule is refused when the modifier is loaded
  // and logs the pattern.
  Modifier("Bad", {{10, "2", {"^(Quote)$"}, "$2", "Subject"},  // no group 2
                   {20, "1", {"(a+)+b"}, "x"}});               // backtracks without end
  Default("Bad");
  Start();
  // 50000 letters "a" with no "b" make the nested quantifier too costly; the body rule gives up,
  // logs "nothing replaced" and leaves the body as deposited.
  const std::string body(50000, 'a');
  UniqueNote m =
      SendMime("From: jdoe@acme.com\r\nSubject: Quote\r\nContent-Type: text/plain\r\n\r\n" + body);
  EXPECT_EQ(Text(m, "Subject"), "Quote");
  EXPECT_TRUE(Has(Exported(m), "\r\n\r\n" + body)) << "the body must stay as it came";
  EXPECT_TRUE(server_.Logged("Failed to create RegexPattern:^(Quote)$"));
  EXPECT_TRUE(server_.Logged("nothing replaced"));
}

TEST_F(ModifierTest, NameLookupRulesUseTheValueAsAKeyNeverAsCommandText) {
  // No expressions and an empty replacement: the Subject value itself is the key looked up in
  // $Users, and InternetAddress replaces it.
  Modifier("Lookup", {{10, "2", {}, "", "Subject", 2, "$Users", "InternetAddress"}});
  Default("Lookup");
  Start();
  struct Case {
    const char* subject;
    const char* expected;
  };
  // Only "jdoe" is a key with an entry; the other subjects come back unchanged, showing quotes and
  // formula text are not read as lookup options or formula code.
  for (Case c :
       {Case{"jdoe", "jdoe@acme.com"},
        // As command text this would look up another key and another field.
        Case{"nobody\" field=\"FullName\" key=\"jdoe", "nobody\" field=\"FullName\" key=\"jdoe"},
        Case{"(!username!)", "(!username!)"}}) {
    UniqueNote m = Send({{"Subject", std::string(c.subject)}});
    EXPECT_EQ(Text(m, "Subject"), c.expected);
  }
}

TEST_F(ModifierTest, InternetAddressFieldsAreFilledOnlyWhenMissing) {
  // The rule matches nothing; the address fields below are filled anyway when the modifier runs.
  Modifier("Addresses", {{10, "2", {"nothing to match"}, "", "Subject"}});
  Default("Addresses");
  server_.Person("CN=Mary Major/O=Acme", "mmajor");
  Start();
  // Mary's directory name, with its domain suffix, maps to her person document's address; the
  // Internet address is kept as it is.
  UniqueNote m = Send({{"SendTo", std::vector<std::string>{"CN=Mary Major/O=Acme@AcmeDom",
                                                           "outside@example.com"}}});
  EXPECT_EQ(NSFItemGetTextList(m.get(), "iNetSendTo"),
            (std::vector<std::string>{"mmajor@acme.com", "outside@example.com"}));
  EXPECT_EQ(Text(m, "iNetFrom"), "jdoe@acme.com");
  // A message that already has iNetSendTo keeps it.
  UniqueNote kept = Send({{"SendTo", std::string("CN=Mary Major/O=Acme@AcmeDom")},
                          {"iNetSendTo", std::string("mary@elsewhere.example")}});
  EXPECT_EQ(Text(kept, "iNetSendTo"), "mary@elsewhere.example");
}

TEST_F(ModifierTest, CalendarPartsStayValidInvitations) {
  // Removing "END:VEVENT" plus CR LF would leave an event without its end, so the calendar part
  // must be left untouched.
  Modifier("Calendar", {{10, "1", {"acme widget"}, "Acme Widget"},
                        {20, "1", {"END:VEVENT\\r\\n"}, ""}});  // would break the invitation
  Default("Calendar");
  Start();
  const std::string ics =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Acme//Test//EN\r\nMETHOD:REQUEST\r\n"
      "BEGIN:VEVENT\r\nUID:1@acme.example\r\nDTSTAMP:20240101T100000Z\r\n"
      "DTSTART:20240102T100000Z\r\nSUMMARY:acme widget review\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  UniqueNote m = SendMime(
      "From: jdoe@acme.com\r\nSubject: Invite\r\n"
      "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nReview the acme widget\r\n"
      "--b\r\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\n" +
      ics + "--b--\r\n");
  // The plain part takes both rules; the calendar part would lose its event with the second one,
  // so it is left as it came.
  const std::string eml = Exported(m);
  EXPECT_TRUE(Has(eml, "Review the Acme Widget")) << eml;
  EXPECT_TRUE(Has(eml, ics)) << eml;
  EXPECT_TRUE(server_.Logged("no longer a valid invitation"));
}

// A calendar part too large for one item lives in a database object; base64 keeps it out of the
// bodies read with the message's text, and the body rules still reach it.
TEST_F(ModifierTest, ALargeCalendarPartInADatabaseObjectIsRewrittenToo) {
  Modifier("Calendar", {{10, "1", {"acme widget"}, "Acme Widget"}});
  Default("Calendar");
  Start();
  std::string ics =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Acme//Test//EN\r\nMETHOD:REQUEST\r\n"
      "BEGIN:VEVENT\r\nUID:2@acme.example\r\nDTSTAMP:20240101T100000Z\r\n"
      "DTSTART:20240102T100000Z\r\nSUMMARY:acme widget review\r\nDESCRIPTION:agenda";
  // 2500 agenda lines push the calendar text past 70000 bytes, which the assert below confirms, so
  // the part is stored in a database object.
  for (int i = 0; i < 2500; ++i) ics += "\r\n  item " + std::to_string(i) + " of the long agenda";
  ics += "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  ASSERT_GT(ics.size(), 70000u);
  UniqueNote m = SendMime(
      "From: jdoe@acme.com\r\nSubject: Invite\r\n"
      "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nReview\r\n"
      "--b\r\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      emailmime::EncodeTransferEncoding(ics, emailmime::TransferEncoding::kBase64) + "--b--\r\n");
  std::string expected = ics;
  // Only the first occurrence is replaced, 11 being the length of "acme widget"; the text holds it
  // once, in SUMMARY.
  expected.replace(expected.find("acme widget"), 11, "Acme Widget");
  const std::string eml = Exported(m);
  // The comparison uses the base64 of the expected text, so the part must also be re-encoded in
  // base64.
  EXPECT_TRUE(
      Has(eml, emailmime::EncodeTransferEncoding(expected, emailmime::TransferEncoding::kBase64)))
      << "the calendar part must be rewritten, in base64 as it came";
}

TEST_F(ModifierTest, BodyRulesRewriteTheTextRunsOfARichTextBodyKeepingTheirFonts) {
  Modifier("Runs", {{10, "1", {"acme widget"}, "Acme Widget"}});
  Default("Runs");
  Start();
  // A paragraph with style 1 and two text runs: the first with font face 5, which the font table
  // below names Arial, the second without a face.
  const std::vector<BYTE> body = richtext::testing::Records()
                                     .Style(1)
                                     .Paragraph()
                                     .StyleRef(1)
                                     .Text("Our acme widget", 5)
                                     .Text(" is ready.")
                                     .bytes();
  UniqueNote m = SendBuilt({{"Subject", std::string("Offer")}}, [&body](NOTEHANDLE note) {
    ASSERT_EQ(NSFItemAppend(note, 0, "$Fonts", TYPE_COMPOSITE,
                            richtext::testing::FontTable({{5, "Arial"}})),
              NOERROR);
    ASSERT_EQ(NSFItemAppend(note, 0, "Body", TYPE_COMPOSITE, body), NOERROR);
  });
  // The runs read together give the rewritten text, although the match lay inside the first run.
  EXPECT_EQ(richtext::testing::FieldText(m.get(), "Body"), "Our Acme Widget is ready.");
  std::vector<int> faces;
  for (const auto& r : richtext::testing::FieldRecords(m.get(), "Body"))
    if (r.Is(SIG_CD_TEXT)) faces.push_back(r.face());
  // Face 5 stays on the rewritten run and the second run keeps FONT_FACE_SWISS, so the rewrite did
  // not merge or restyle the runs.
  EXPECT_EQ(faces, (std::vector<int>{5, FONT_FACE_SWISS}));
}

}  // namespace
}  // namespace zodi::testing
