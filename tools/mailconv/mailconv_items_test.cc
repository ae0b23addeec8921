// The header items of imported messages, read back from the stored note.
#include <gtest/gtest.h>

#include "emailmime/rfc822_date.h"
#include "platform/testing/corpus.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"
#include "tools/mailconv/header_items.h"
#include "tools/mailconv/mailconv.h"
#include "tools/mailconv/mailconv_test_util.h"

namespace mailconv {
namespace {

using emailmime::FormatRfc822Date;

using namespace platform;
using testing::MailBoxTest;
using testing::ReadFile;

// An item as text: entries (UTF-8) joined by " | ", a time as an RFC 822 date, "<none>" when
// missing.
std::string ItemText(NOTEHANDLE note, std::string_view name) {
  if (!NSFItemIsPresent(note, name)) return "<none>";
  TIMEDATE td;
  WORD type = 0;
  EXPECT_EQ(NSFItemInfo(note, name, nullptr, &type, nullptr), NOERROR);
  if (type == TYPE_TIME && NSFItemGetTime(note, name, &td)) return FormatRfc822Date(td);
  std::string out;
  for (const std::string& e : NSFItemGetTextList(note, name)) {
    if (!out.empty()) out += " | ";
    out += LmbcsToUtf8(e);
  }
  return out;
}

const char kSynthetic[] =
    "Received: from a by b; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
    "Received: from c by a; Mon, 1 Jan 2024 09:59:00 +0000\r\n"
    "From: =?ISO-8859-1?Q?J=FCrgen_M=FCller?= <jm@example.de>\r\n"
    "Sender: list-bounces@example.org\r\n"
    "To: undisclosed-recipients:;\r\n"
    "Cc: \"Doe, Jane\" <jane@example.com>, bob@example.com (Bob),\r\n"
    " Team: carol@example.com, dave@example.com;\r\n"
    "Bcc: <hidden@example.com>\r\n"
    "Subject: =?UTF-8?B?w5xiZXJzaWNodA==?= =?UTF-8?Q?_f=C3=BCr?= Q3\r\n"
    "Date: Mon, 1 Jan 24 11:00 +0100\r\n"
    "Message-ID: <m1@example.de>\r\n"
    "X-VXeSigProcessed: Y\r\n"
    "X_Underscore: kept apart\r\n"
    "x-mailer: one\r\n"
    "X-Mailer: two\r\n"
    "Principal: someone-else@example.net\r\n"
    "Path-Info: /mail/other.nsf\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "body\r\n";

TEST_F(MailBoxTest, HeaderFieldsBecomeItems) {
  NOTEID id = Store(kSynthetic);
  UniqueNote note = Open(id);
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"Form", "Memo"},
      {"From", "Jürgen Müller <jm@example.de>"},
      // The author, not the list in Sender; a Principal header does not steer it.
      {"Principal", "jm@example.de"},
      {"Sender", "list-bounces@example.org"},
      {"SendTo", "<none>"},
      {"CopyTo",
       "\"Doe, Jane\" <jane@example.com> | bob@example.com (Bob) | carol@example.com | "
       "dave@example.com"},
      {"BlindCopyTo", "<hidden@example.com>"},
      {"Recipients",
       "jane@example.com | bob@example.com | carol@example.com | dave@example.com | "
       "hidden@example.com"},
      {"Subject", "Übersicht für Q3"},
      {"PostedDate", "Mon, 1 Jan 2024 10:00:00 +0000"},
      {"$MessageID", "<m1@example.de>"},
      {"X_VXeSigProcessed", "Y"},
      {"X$5FUnderscore", "kept apart"},
      {"X_Mailer", "one | two"},
      {"Received",
       "from a by b; Mon, 1 Jan 2024 10:00:00 +0000 | from c by a; Mon, 1 Jan 2024 09:59:00 "
       "+0000"},
      // Names that would steer the server are not taken from the message.
      {"Path_Info", "<none>"},
      {"Content_Type", "<none>"},
  };
  for (const auto& [item, value] : expected) {
    EXPECT_EQ(ItemText(note.get(), item), value) << item;
  }
}

TEST_F(MailBoxTest, EnvelopeRecipientsWinOverTheHeaders) {
  ImportOptions options;
  options.envelope_recipients = {"rcpt1@example.com", "rcpt2@example.com"};
  NOTEID id = Store(kSynthetic, options);
  UniqueNote note = Open(id);
  EXPECT_EQ(ItemText(note.get(), "Recipients"), "rcpt1@example.com | rcpt2@example.com");
}

TEST_F(MailBoxTest, CorpusHeadersBecomeItems) {
  Z_REQUIRE_CORPUS();
  struct Case {
    const char* file;
    const char* item;
    const char* value;
  };
  const Case cases[] = {
      {"forward-thunderbird-forwarded-message-czech-8bit-crlf.eml", "Subject",
       "Fwd: Cyklozaměstnavatel - změna vyhodnocení"},
      {"calendar-gmail-invite-mixed-alt-text-calendar-8bit.eml", "SendTo",
       "Benoît TELLIER <tellier@linagora.com>"},
      {"calendar-gmail-invite-mixed-alt-text-calendar-8bit.eml", "Recipients",
       "tellier@linagora.com"},
      {"reply-german-webde-html-gesendet-von-aw-antwort.eml", "Principal", "e.j@web.de"},
      {"reply-german-webde-html-gesendet-von-aw-antwort.eml", "Subject",
       "Aw: Antwort: ich kann leider keine neue Ausgabe des Schoppenstechers als PDF auf die "
       "Plattform laden. Fehlen mir"},
      {"charset-iso-2022-jp-7bit-reply.eml", "PostedDate", "Sun, 20 Feb 2000 13:07:29 +0000"},
      {"charset-iso-2022-jp-7bit-reply.eml", "Sender", "owner-ports-jp@jp.freebsd.org"},
      // Lower-case field names, an empty Cc and a doubled Date value.
      {"forward-lotus-notes-enron-forwarded-by-text-libpst.eml", "SendTo", "\"Mary Kay Miller\""},
      {"forward-lotus-notes-enron-forwarded-by-text-libpst.eml", "CopyTo", "<none>"},
      {"forward-lotus-notes-enron-forwarded-by-text-libpst.eml", "PostedDate",
       "Wed, 4 Apr 2001 20:19:00 +0000"},
      {"forward-lotus-notes-enron-forwarded-by-text-libpst.eml", "X_libpst_forensic_sender",
       "Drew Fossum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.item);
    std::string msg = platform::testing::ReadCorpusMessage(c.file);
    ASSERT_FALSE(msg.empty());
    UniqueNote note = Open(Store(msg));
    EXPECT_EQ(ItemText(note.get(), c.item), c.value);
  }
  // Raw 8-bit bytes in a header are read in the message's own charset (Big5 here).
  std::string big5 =
      platform::testing::ReadCorpusMessage("charset-big5-html-base64-raw-8bit-subject.eml");
  UniqueNote note = Open(Store(big5));
  EXPECT_TRUE(ItemText(note.get(), "Subject").starts_with("[SLAT-talk] 鉅靡6月17日新片又到"))
      << ItemText(note.get(), "Subject");
}

TEST(HeaderItems, ItemNamesMapBothWays) {
  const std::pair<const char*, const char*> cases[] = {
      {"X-VXeSigProcessed", "X_VXeSigProcessed"},
      {"X_VxZozaProcessed", "X$5FVxZozaProcessed"},
      {"X-Weird.Name", "X_Weird$2EName"},
      {"Received", "Received"},
  };
  for (const auto& [header, item] : cases) {
    EXPECT_EQ(HeaderNameToItemName(header), item);
    EXPECT_EQ(ItemNameToHeaderName(item), header);
  }
  EXPECT_EQ(ItemNameToHeaderName("X$3AColon"), "");  // a colon cannot be in a header name
}

// Export asks this of every item of a note; most are never headers, and the answer for them is
// found without building a header name: the names around that shortcut.
TEST(HeaderItems, NewItemsThatBecomeHeaders) {
  const std::pair<const char*, const char*> cases[] = {
      {"Body", ""},
      {"Form", ""},
      {"Recipients", ""},
      {"$RawHeaders", ""},
      {"X_", ""},
      {"Xa_Foo", ""},
      {"Return_Pathway", ""},
      {"X$3AColon", ""},
      {"SendTo", "To"},
      {"VXeSigProcessed", "X-VXeSigProcessed"},
      {"MAIL_SIG_VERSION", "X-MAIL-SIG-VERSION"},
      {"X_Foo", "X-Foo"},
      {"x-bar", "x-bar"},
      {"X$5FStamp", "X_Stamp"},
      {"$58_Escaped", "X-Escaped"},
      {"return_path", "return-path"},
      {"List-Id", "List-Id"},
      {"Auto$2DSubmitted", "Auto-Submitted"},
  };
  for (const auto& [item, header] : cases) {
    ItemKind kind;
    EXPECT_EQ(HeaderNameForNewItem(item, &kind), header) << item;
  }
}

// A message with more header fields and items than are searched one by one (the lookups are
// hashed beyond a few) changed as the extension changes it: both sizes give the same fields (a
// list is rewritten in place of its first field).
TEST_F(MailBoxTest, ChangedItemsOfSmallAndLargeBlocks) {
  for (int extra : {2, 40}) {
    SCOPED_TRACE(extra);
    std::string fields = "From: Anna <anna@example.com>\r\nTo: bob@example.com\r\n";
    for (int i = 0; i < extra; ++i) fields += "X-F" + std::to_string(i) + ": v\r\n";
    const std::string message = fields +
                                "X-Keep: one\r\nX-Gone: old\r\nx-list: a\r\nX-Change: old\r\n"
                                "X-List: b\r\nSubject: Plans\r\n\r\nbody\r\n";
    NOTEID id = Store(message);
    {
      UniqueNote note = Open(id);
      EXPECT_EQ(ItemText(note.get(), "X_List"), "a | b");
      ASSERT_EQ(NSFItemSetText(note.get(), "X_Change", "new"), NOERROR);
      ASSERT_EQ(NSFItemDelete(note.get(), "X_Gone"), NOERROR);
      ASSERT_EQ(NSFItemSetTextList(note.get(), "X_List", {"c"}), NOERROR);
      ASSERT_EQ(NSFItemSetText(note.get(), "VXeSigProcessed", "Y"), NOERROR);
      ASSERT_EQ(NSFItemSetText(note.get(), "X_Added", "z"), NOERROR);
      ASSERT_EQ(NSFItemSetText(note.get(), "Subject", "Plans v2"), NOERROR);
      ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    }
    EXPECT_EQ(Export(id), fields +
                              "X-Keep: one\r\nx-list: c\r\nX-Change: new\r\nSubject: Plans v2\r\n"
                              "X-VXeSigProcessed: Y\r\nX-Added: z\r\n\r\nbody\r\n");
  }
}

}  // namespace
}  // namespace mailconv
