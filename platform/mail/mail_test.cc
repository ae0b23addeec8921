/*
 * Tests the mail calls against a temporary data directory that holds a settings file and an empty
 * mail box. They check which server names open the mail box and how list entries are stored. They
 * also check the body's MIME form, the single hook call made for each deposit, and that a failed
 * store is reported and can be retried. The last test checks what a mail-box deletion handler is
 * shown. Hook callbacks report through globals (g_deposits, g_shown), so each test resets them
 * before the step it checks.
 */
#include "platform/mail/mail.h"

#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/base/settings.h"
#include "platform/em/em.h"
#include "platform/ods/mime.h"
#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

class MailTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // The ServerName written here is the own name that the server-name checks below are expected
    // to match, including the lowercase form.
    dir().Write("notes.ini", "ServerName=CN=Mail1/O=Acme\nDomain=AcmeDom\n");
    ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
  }
  // Builds a LIST by adding entries at indexes 0, 1, 2 and so on. It uses EXPECT rather than
  // ASSERT because gtest's fatal assertions only work in functions that return void.
  static std::vector<BYTE> List(std::initializer_list<std::string_view> entries) {
    std::vector<BYTE> list;
    EXPECT_EQ(ListAllocate(0, false, &list), NOERROR);
    WORD i = 0;
    for (std::string_view e : entries) EXPECT_EQ(ListAddEntry(&list, false, i++, e), NOERROR);
    return list;
  }
};

int g_deposits = 0;
// Returning ERR_EM_CONTINUE lets the deposit go on, so the hook only counts.
STATUS CountDeposits(EMRECORD*) {
  ++g_deposits;
  return ERR_EM_CONTINUE;
}

TEST_F(MailTest, BuildsAndDepositsAMessageThroughTheMailBoxHook) {
  HEMREGISTRATION reg = 0;
  ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, CountDeposits, 0, &reg), NOERROR);
  // g_deposits is global, so it is reset after registration and before anything could be
  // deposited.
  g_deposits = 0;
  UniqueDb box;
  ASSERT_EQ(MailOpenMessageFile("", box.out()), NOERROR);
  UniqueDb same;
  // Differs from the configured name only in letter case, which the local check ignores.
  EXPECT_EQ(MailOpenMessageFile("cn=mail1/o=acme", same.out()), NOERROR);
  UniqueDb other;
  EXPECT_EQ(MailOpenMessageFile("CN=Mail2/O=Acme", other.out()), ERR_MAIL_NO_MAILBOX);

  UniqueNote msg;
  ASSERT_EQ(MailCreateMessage(box.get(), msg.out()), NOERROR);
  // The whole recipients text is one entry, even when it names two people.
  std::vector<BYTE> to = List({"admin@acme.com, ops@acme.com"});
  ASSERT_EQ(MailAddRecipientsItem(msg.get(), to), NOERROR);
  // The same LIST bytes are reused for a second item; the call does not consume them.
  ASSERT_EQ(MailAddHeaderItemByHandle(msg.get(), "SendTo", to), NOERROR);
  ASSERT_EQ(MailAddHeaderItem(msg.get(), "Subject", "Error from DIROVIDIVA"), NOERROR);
  MailBody body;
  EXPECT_EQ(MailCreateBodyItem(&body), NOERROR);
  EXPECT_EQ(MailAppendBodyItemLine(&body, "CN=Mail1/O=Acme"), NOERROR);
  EXPECT_EQ(MailAppendBodyItemLine(&body, ""), NOERROR);
  ASSERT_EQ(MailAddBodyItem(msg.get(), body), NOERROR);
  // A list that fails validation is rejected, and CopyTo is never written.
  EXPECT_EQ(MailAddHeaderItemByHandle(msg.get(), "CopyTo", std::vector<BYTE>{9, 0}), ERR_ODS_SHORT);
  ASSERT_EQ(MailTransferMessageLocal(msg.get()), NOERROR);
  // Exactly one hook call, from the one deposit; building the message raised none.
  EXPECT_EQ(g_deposits, 1);
  EXPECT_EQ(EMDeregister(reg), NOERROR);

  UniqueNote stored;
  ASSERT_EQ(NSFNoteOpen(box.get(), NSFNoteGetId(msg.get()), 0, stored.out()), NOERROR);
  EXPECT_EQ(NSFItemGetTextList(stored.get(), "Recipients"),
            std::vector<std::string>{"admin@acme.com, ops@acme.com"});
  EXPECT_EQ(NSFItemGetTextList(stored.get(), "SendTo"),
            std::vector<std::string>{"admin@acme.com, ops@acme.com"});
  TIMEDATE posted;
  EXPECT_TRUE(NSFItemGetTime(stored.get(), "PostedDate", &posted));
  std::span<const BYTE> value;
  ASSERT_EQ(NSFItemInfo(stored.get(), "Body", nullptr, nullptr, &value), NOERROR);
  MimePartView part;
  ASSERT_EQ(MimePartSplitValue(value, &part), NOERROR);
  EXPECT_NE(part.headers.find("text/plain"), std::string_view::npos);
  // Each appended line ends in CRLF, so an empty line adds only the CRLF: 15 bytes of name plus 2,
  // then 2 more.
  EXPECT_EQ(part.body, "CN=Mail1/O=Acme\r\n\r\n");
}

TEST_F(MailTest, DepositFailuresAreReportedNotLost) {
  UniqueDb box;
  ASSERT_EQ(MailOpenMessageFile("", box.out()), NOERROR);
  UniqueNote msg;
  ASSERT_EQ(MailCreateMessage(box.get(), msg.out()), NOERROR);
  // No Recipients item yet, so nothing is stored.
  EXPECT_EQ(MailTransferMessageLocal(msg.get()), ERR_MAIL_NO_RECIPIENTS);
  EXPECT_EQ(MailAddRecipientsItem(msg.get(), List({"x@y.z"})), NOERROR);
  // The test expects this fault to hit only the next store in mail.box; the retry below succeeds.
  InjectFault("NSFNoteUpdate", "mail.box", ERR_DB_FULL);
  EXPECT_EQ(MailTransferMessageLocal(msg.get()), ERR_DB_FULL);
  EXPECT_EQ(MailTransferMessageLocal(msg.get()), NOERROR);  // the same message can be sent again
  DWORD count = 0;
  EXPECT_EQ(NSFDbNoteCount(box.get(), NOTE_CLASS_DOCUMENT, &count), NOERROR);
  // The failed deposit left no document, so the retry is the only one stored.
  EXPECT_EQ(count, 1u);

  ASSERT_EQ(NSFDbDelete("mail.box"), NOERROR);
  UniqueDb gone;
  // With mail.box deleted, the database-not-found status is mapped to ERR_MAIL_NO_MAILBOX.
  EXPECT_EQ(MailOpenMessageFile("", gone.out()), ERR_MAIL_NO_MAILBOX);
}

// What the deletion handler was last shown: the note's parent and, when asked to read it, Subject.
struct ShownDeletion {
  bool read_items = false;
  NOTEID parent = 0;
  std::string subject;
} g_shown;
STATUS RecordDeletion(EMRECORD* r) {
  // The hook also fires for stores, such as the parent and each message here, and those are
  // skipped so only deletions are recorded.
  if ((r->Args->update_flags & UPDATE_DELETED) == 0) return ERR_EM_CONTINUE;
  g_shown.parent = NSFNoteGetParent(r->Args->note);
  if (g_shown.read_items)
    g_shown.subject = NSFItemGetTextString(r->Args->note, "Subject").value_or("(unreadable)");
  return ERR_EM_CONTINUE;
}

// A message is mostly removed through the handle that stored it. Its deletion handlers are shown
// the note as it is in the file when it goes, also when another handle changed or removed it
// after that handle stored it.
TEST_F(MailTest, DeletionHandlersSeeTheMessageAsItIsWhenItGoes) {
  enum class Between { kNothing, kRewritten, kRemoved };
  struct Case {
    const char* what;
    Between between;
    bool read_items;
    STATUS deleted;
    const char* subject;  // as shown last (nullptr: not checked)
    bool response;        // shown last as a response (the rewrite makes it one)
  };
  // In the removed case the second delete fails, and what the handler saw is not checked, so
  // subject is nullptr.
  const Case cases[] = {
      {"as stored, header only", Between::kNothing, false, NOERROR, "", false},
      {"as stored, items read", Between::kNothing, true, NOERROR, "first", false},
      {"rewritten since, header only", Between::kRewritten, false, NOERROR, "", true},
      {"rewritten since, items read", Between::kRewritten, true, NOERROR, "second", true},
      {"removed since", Between::kRemoved, true, ERR_NOTE_NOT_FOUND, nullptr, false},
  };
  HEMREGISTRATION reg = 0;
  ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, RecordDeletion, 0, &reg), NOERROR);
  UniqueDb box;
  ASSERT_EQ(MailOpenMessageFile("", box.out()), NOERROR);
  UniqueNote parent;
  ASSERT_EQ(NSFNoteCreate(box.get(), parent.out()), NOERROR);
  // The parent is stored first so that it has a note ID the rewrite can point a response at.
  ASSERT_EQ(NSFNoteUpdate(parent.get(), 0), NOERROR);
  const NOTEID parent_id = NSFNoteGetId(parent.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueNote msg;
    ASSERT_EQ(NSFNoteCreate(box.get(), msg.out()), NOERROR);
    ASSERT_EQ(NSFItemSetText(msg.get(), "Subject", "first"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(msg.get(), 0), NOERROR);
    const NOTEID id = NSFNoteGetId(msg.get());
    UniqueDb other;
    // A second, independent handle on the same mail box stands for another writer.
    ASSERT_EQ(MailOpenMessageFile("", other.out()), NOERROR);
    if (c.between == Between::kRewritten) {
      UniqueNote again;
      ASSERT_EQ(NSFNoteOpen(other.get(), id, 0, again.out()), NOERROR);
      ASSERT_EQ(NSFItemSetText(again.get(), "Subject", "second"), NOERROR);
      // After this, the stored note reports parent_id as its parent; the first handle never saw
      // that change.
      ASSERT_EQ(NSFNoteMakeResponse(again.get(), parent_id), NOERROR);
      ASSERT_EQ(NSFNoteUpdate(again.get(), 0), NOERROR);
    } else if (c.between == Between::kRemoved) {
      ASSERT_EQ(NSFNoteDelete(other.get(), id, 0), NOERROR);
    }
    // Reset for each case so that a handler that did not run leaves empty values behind.
    g_shown = ShownDeletion();
    g_shown.read_items = c.read_items;
    // The delete goes through the handle that first stored the note.
    EXPECT_EQ(NSFNoteDelete(box.get(), id, 0), c.deleted);
    if (c.subject != nullptr) {
      EXPECT_EQ(g_shown.subject, c.subject);
      // Header-only cases read no items, so the subject stays empty, but the parent is still
      // checked.
      EXPECT_EQ(g_shown.parent, c.response ? parent_id : 0u);
    }
    UniqueNote left;
    // In every case, including the failed second delete, no note with that ID remains.
    EXPECT_EQ(NSFNoteOpen(box.get(), id, 0, left.out()), ERR_NOTE_NOT_FOUND);
  }
  EXPECT_EQ(EMDeregister(reg), NOERROR);
}

}  // namespace
}  // namespace platform
