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
    dir().Write("notes.ini", "ServerName=CN=Mail1/O=Acme\nDomain=AcmeDom\n");
    ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
  }
  static std::vector<BYTE> List(std::initializer_list<std::string_view> entries) {
    std::vector<BYTE> list;
    EXPECT_EQ(ListAllocate(0, false, &list), NOERROR);
    WORD i = 0;
    for (std::string_view e : entries) EXPECT_EQ(ListAddEntry(&list, false, i++, e), NOERROR);
    return list;
  }
};

int g_deposits = 0;
STATUS CountDeposits(EMRECORD*) {
  ++g_deposits;
  return ERR_EM_CONTINUE;
}

TEST_F(MailTest, BuildsAndDepositsAMessageThroughTheMailBoxHook) {
  HEMREGISTRATION reg = 0;
  ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, CountDeposits, 0, &reg), NOERROR);
  g_deposits = 0;
  UniqueDb box;
  ASSERT_EQ(MailOpenMessageFile("", box.out()), NOERROR);
  UniqueDb same;
  EXPECT_EQ(MailOpenMessageFile("cn=mail1/o=acme", same.out()), NOERROR);
  UniqueDb other;
  EXPECT_EQ(MailOpenMessageFile("CN=Mail2/O=Acme", other.out()), ERR_MAIL_NO_MAILBOX);

  UniqueNote msg;
  ASSERT_EQ(MailCreateMessage(box.get(), msg.out()), NOERROR);
  // The whole recipients text is one entry, even when it names two people.
  std::vector<BYTE> to = List({"admin@acme.com, ops@acme.com"});
  ASSERT_EQ(MailAddRecipientsItem(msg.get(), to), NOERROR);
  ASSERT_EQ(MailAddHeaderItemByHandle(msg.get(), "SendTo", to), NOERROR);
  ASSERT_EQ(MailAddHeaderItem(msg.get(), "Subject", "Error from DIROVIDIVA"), NOERROR);
  MailBody body;
  EXPECT_EQ(MailCreateBodyItem(&body), NOERROR);
  EXPECT_EQ(MailAppendBodyItemLine(&body, "CN=Mail1/O=Acme"), NOERROR);
  EXPECT_EQ(MailAppendBodyItemLine(&body, ""), NOERROR);
  ASSERT_EQ(MailAddBodyItem(msg.get(), body), NOERROR);
  EXPECT_EQ(MailAddHeaderItemByHandle(msg.get(), "CopyTo", std::vector<BYTE>{9, 0}), ERR_ODS_SHORT);
  ASSERT_EQ(MailTransferMessageLocal(msg.get()), NOERROR);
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
  EXPECT_EQ(part.body, "CN=Mail1/O=Acme\r\n\r\n");
}

TEST_F(MailTest, DepositFailuresAreReportedNotLost) {
  UniqueDb box;
  ASSERT_EQ(MailOpenMessageFile("", box.out()), NOERROR);
  UniqueNote msg;
  ASSERT_EQ(MailCreateMessage(box.get(), msg.out()), NOERROR);
  EXPECT_EQ(MailTransferMessageLocal(msg.get()), ERR_MAIL_NO_RECIPIENTS);
  EXPECT_EQ(MailAddRecipientsItem(msg.get(), List({"x@y.z"})), NOERROR);
  InjectFault("NSFNoteUpdate", "mail.box", ERR_DB_FULL);
  EXPECT_EQ(MailTransferMessageLocal(msg.get()), ERR_DB_FULL);
  EXPECT_EQ(MailTransferMessageLocal(msg.get()), NOERROR);  // the same message can be sent again
  DWORD count = 0;
  EXPECT_EQ(NSFDbNoteCount(box.get(), NOTE_CLASS_DOCUMENT, &count), NOERROR);
  EXPECT_EQ(count, 1u);

  ASSERT_EQ(NSFDbDelete("mail.box"), NOERROR);
  UniqueDb gone;
  EXPECT_EQ(MailOpenMessageFile("", gone.out()), ERR_MAIL_NO_MAILBOX);
}

}  // namespace
}  // namespace platform
