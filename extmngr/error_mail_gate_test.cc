// The error-mail gate: an identical mail at most once per interval, its record in the
// configuration database, with the time given.
#include "extmngr/error_mail_gate.h"

#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"

namespace zodi {
namespace {
using namespace platform;

constexpr int64_t kHour = kErrorMailRepeatMinutes * 60;
constexpr int64_t kNow = 1'800'000'000;

TEST(ErrorMailKey, EveryPartOfTheMailCounts) {
  uint64_t base = ErrorMailKey("CN=Mail1/O=Acme", "Cache Loaded", 0, "admins");
  EXPECT_EQ(ErrorMailKey("CN=Mail1/O=Acme", "Cache Loaded", 0, "admins"), base);
  EXPECT_NE(ErrorMailKey("CN=Mail2/O=Acme", "Cache Loaded", 0, "admins"), base);
  EXPECT_NE(ErrorMailKey("CN=Mail1/O=Acme", "Cache Loaded!", 0, "admins"), base);
  EXPECT_NE(ErrorMailKey("CN=Mail1/O=Acme", "Cache Loaded", 1, "admins"), base);
  EXPECT_NE(ErrorMailKey("CN=Mail1/O=Acme", "Cache Loaded", 0, "others"), base);
  // Parts do not run into each other.
  EXPECT_NE(ErrorMailKey("ab", "c", 0, ""), ErrorMailKey("a", "bc", 0, ""));
}

TEST(ErrorMailGate, AnIdenticalMailWaitsForTheIntervalAndADifferentOneDoesNot) {
  std::vector<std::string> record;
  struct Step {
    uint64_t key;
    int64_t at;
    bool sent;
  };
  for (Step s :
       {Step{1, kNow, true}, Step{1, kNow + 1, false}, Step{2, kNow + 2, true},
        Step{1, kNow + kHour - 1, false}, Step{1, kNow + kHour, true},  // an hour after it went out
        Step{2, kNow + kHour, false}, Step{1, kNow + kHour + 5, false},
        // The clock was set back a day: the record does not hold mails back for a day.
        Step{1, kNow - 86400, true}}) {
    EXPECT_EQ(ShouldSendErrorMail(&record, s.key, s.at), s.sent) << s.key << " at " << s.at;
  }
  EXPECT_EQ(record.size(), 1u);  // only the mail sent last is within its hour
}

TEST(ErrorMailGate, TheRecordStaysBoundedAndDropsWhatItCannotRead) {
  std::vector<std::string> record = {"not an entry", "00000000000000zz 5", ""};
  for (uint64_t k = 0; k < kMaxRememberedErrorMails + 10; ++k)
    EXPECT_TRUE(ShouldSendErrorMail(&record, k, kNow));
  EXPECT_EQ(record.size(), kMaxRememberedErrorMails);
  EXPECT_FALSE(ShouldSendErrorMail(&record, kMaxRememberedErrorMails + 9, kNow));  // newest kept
  EXPECT_TRUE(ShouldSendErrorMail(&record, 0, kNow));  // the oldest was forgotten
}

class ErrorMailRecordTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme"), NOERROR);
    ASSERT_EQ(NSFDbOpen("zoza.nsf", db_.out()), NOERROR);
  }
  void TearDown() override {
    db_.reset();
    DataDirTest::TearDown();
  }
  UniqueDb db_;
};

TEST_F(ErrorMailRecordTest, EachServerHasItsOwnRecordInTheConfigurationDatabase) {
  EXPECT_TRUE(ClaimErrorMail(db_.get(), "CN=Mail1/O=Acme", 7, kNow));
  EXPECT_FALSE(ClaimErrorMail(db_.get(), "CN=Mail1/O=Acme", 7, kNow + 10));
  EXPECT_TRUE(ClaimErrorMail(db_.get(), "CN=Mail2/O=Acme", 7, kNow + 10));
  // Another handle (another process) sees the same record.
  UniqueDb other;
  ASSERT_EQ(NSFDbOpen("zoza.nsf", other.out()), NOERROR);
  EXPECT_FALSE(ClaimErrorMail(other.get(), "CN=Mail1/O=Acme", 7, kNow + 20));
  EXPECT_TRUE(ClaimErrorMail(other.get(), "CN=Mail1/O=Acme", 7, kNow + kHour));
  // The record is one profile per server, not a document that views or change detection see.
  WORD type = 0;
  std::vector<BYTE> value;
  EXPECT_EQ(NSFProfileGetField(db_.get(), kErrorMailProfile, "CN=Mail1/O=Acme", kSentMailsItem,
                               &type, &value),
            NOERROR);
  std::vector<NOTEID> documents;
  ASSERT_EQ(NSFDbGetNoteIds(db_.get(), NOTE_CLASS_DOCUMENT, &documents), NOERROR);
  EXPECT_TRUE(documents.empty());
}

TEST_F(ErrorMailRecordTest, AMailGoesOutWhenTheRecordCannotBeWritten) {
  ASSERT_TRUE(ClaimErrorMail(db_.get(), "CN=Mail1/O=Acme", 7, kNow));
  InjectFault("NSFDbTransactionBegin", "zoza.nsf", ERR_DB_BUSY);
  EXPECT_TRUE(ClaimErrorMail(db_.get(), "CN=Mail1/O=Acme", 9, kNow + 1));
  InjectFault("NSFNoteUpdate", "zoza.nsf", ERR_DB_BUSY);
  EXPECT_TRUE(ClaimErrorMail(db_.get(), "CN=Mail1/O=Acme", 8, kNow + 1));
  // That failed write was rolled back: the record does not hold mail 8.
  EXPECT_TRUE(ClaimErrorMail(db_.get(), "CN=Mail1/O=Acme", 8, kNow + 2));
  // A mail the record shows as sent within the hour is refused without taking a transaction.
  InjectFault("NSFDbTransactionBegin", "zoza.nsf", ERR_DB_BUSY);
  EXPECT_FALSE(ClaimErrorMail(db_.get(), "CN=Mail1/O=Acme", 7, kNow + 3));
}

}  // namespace
}  // namespace zodi
