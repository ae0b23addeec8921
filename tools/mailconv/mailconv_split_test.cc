// What a message says can change neither its envelope nor where its header ends: hostile
// addresses, every mix of line ends, header blocks that end without their empty line, dates that
// cannot be read, each read in, stamped as the extension stamps it, written out and read again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emailmime/mime_scan.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"
#include "tools/mailconv/mailconv.h"
#include "tools/mailconv/mailconv_test_util.h"

namespace mailconv {
namespace {

using namespace platform;
using testing::MailBoxTest;

std::vector<std::string> Texts(NOTEHANDLE note, std::string_view item) {
  std::vector<std::string> out;
  for (const std::string& t : NSFItemGetTextList(note, item)) out.push_back(LmbcsToUtf8(t));
  return out;
}

// Everything after the header block, as a reader of the message finds it.
std::string BodyOf(const std::string& message) {
  return message.substr(emailmime::ScanMessage(message).header_block_len);
}

class SplitTest : public MailBoxTest {
 protected:
  // Stores `message`, changes the note as `change` says, and exports it.
  template <typename Change>
  std::string StoreChangeExport(const std::string& message, Change change) {
    NOTEID id = Store(message);
    if (id == 0) return {};
    {
      UniqueNote note = Open(id);
      change(note.get());
      EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    }
    return Export(id);
  }
  static void Stamp(NOTEHANDLE note) {
    ASSERT_EQ(NSFItemSetText(note, "VXeSigProcessed", "Y"), NOERROR);
    ASSERT_EQ(NSFItemSetTextList(note, "MAIL_SIG_CONFIGAPPLIED", {"DEFAULT"}), NOERROR);
  }
};

// Each thread keeps the items of the last header block it read: a block read again gives the
// items and defects it gave the first time, and another block is read anew.
TEST_F(SplitTest, ABlockReadAgainGivesWhatItGaveTheFirstTime) {
  const std::string bad =
      "From: =?utf-8?Q?jane=00@acme.example?=\r\nDate: someday\r\nSubject: a\r\n\r\nx\r\n";
  const std::string good =
      "From: jane@acme.example\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\nSubject: b\r\n\r\nx\r\n";
  for (const std::string* m : {&bad, &bad, &good, &bad}) {
    const bool is_bad = m == &bad;
    ImportReport report;
    const NOTEID id = Store(*m, {}, &report);
    ASSERT_NE(id, 0u);
    {
      UniqueNote note = Open(id);
      EXPECT_EQ(report.defects & (kDefectBadDate | kDefectBadAddress),
                is_bad ? kDefectBadDate | kDefectBadAddress : 0u);
      EXPECT_EQ(NSFItemIsPresent(note.get(), "Principal"), !is_bad);
      EXPECT_EQ(Texts(note.get(), "Subject"), std::vector<std::string>{is_bad ? "a" : "b"});
    }
    EXPECT_EQ(Export(id), *m);
  }
}

TEST_F(SplitTest, EncodedLineBreaksNeverReachRecipientsOrTheSender) {
  const std::string forged =
      "From: =?utf-8?Q?jane=00@acme.example?=\r\n"
      "To: =?utf-8?Q?bob@partner.example=0ARCPT_TO=3Avictim@evil.example?=, carol@partner.example,"
      " <dave@partner.example\r\n"
      "Subject: forged\r\n\r\nbody\r\n";
  ImportReport report;
  NOTEID id = Store(forged, {}, &report);
  ASSERT_NE(id, 0u);
  UniqueNote note = Open(id);
  EXPECT_EQ(Texts(note.get(), "Recipients"), std::vector<std::string>{"carol@partner.example"});
  EXPECT_FALSE(NSFItemIsPresent(note.get(), "Principal"));
  EXPECT_TRUE(report.defects & kDefectBadAddress);
  EXPECT_EQ(report.bad_address, "bob@partner.example\nRCPT TO:victim@evil.example");
  // The message itself is data: it comes back as it came.
  EXPECT_EQ(Export(id), forged);

  // Envelope recipients the caller gives are refused outright, and nothing is written.
  for (const std::string& bad :
       {std::string("bob@partner.example\r\nRCPT TO:<victim@evil.example>"),
        std::string("bob@partner.example>"), std::string("<bob@partner.example"),
        std::string("bob@partner.example\0x", 21), std::string("  ")}) {
    UniqueNote fresh;
    ASSERT_EQ(NSFNoteCreate(db_.get(), fresh.out()), NOERROR);
    ImportOptions options;
    options.envelope_recipients = {"ok@partner.example", bad};
    ImportReport r;
    EXPECT_EQ(MailImport(fresh.get(), "Subject: x\r\n\r\nx\r\n", options, &r),
              ERR_MAILCONV_BAD_ADDRESS)
        << bad;
    EXPECT_EQ(r.bad_address, bad);
    EXPECT_FALSE(NSFItemIsPresent(fresh.get(), "Recipients"));
  }
  for (const char* good : {"Jane Doe <jane@acme.example>", "\"a<b\" <x@y.example>", "Sales Team",
                           "CN=Jane Doe/O=Acme@Acme"})
    EXPECT_TRUE(IsValidEnvelopeAddress(good)) << good;
}

TEST_F(SplitTest, AddedAndRemovedLinesNeverMoveTheEndOfTheHeaderInAnyMixOfLineEnds) {
  const char* const kEnds[] = {"\r\n", "\n", "\r"};
  for (const char* e1 : kEnds) {
    for (const char* e2 : kEnds) {
      for (const char* blank : kEnds) {
        // A bare CR before an LF would read as one CR LF: such a message has no empty line.
        if (e2[0] == '\r' && e2[1] == '\0' && blank[0] == '\n') continue;
        // "Bcc:" in the body: were the empty line lost, it would become a header of the next hop.
        const std::string message = std::string("From: jane@acme.example") + e1 +
                                    "To: bob@partner.example" + e2 + "Subject: s" + e2 + blank +
                                    "Bcc: everyone@acme.example" + e2 + "body" + e1;
        SCOPED_TRACE(::testing::PrintToString(message));
        for (int change = 0; change < 3; ++change) {
          std::string out = StoreChangeExport(message, [&](NOTEHANDLE note) {
            if (change != 1) Stamp(note);
            if (change != 0) {
              ASSERT_EQ(NSFItemDelete(note, "Subject"), NOERROR);
            }
          });
          ASSERT_FALSE(out.empty());
          EXPECT_EQ(BodyOf(out), BodyOf(message)) << ::testing::PrintToString(out);
          EXPECT_EQ(out.find("Subject"), change == 0 ? out.find("Subject: s") : std::string::npos);
          NOTEID again = Store(out);
          UniqueNote note = Open(again);
          EXPECT_FALSE(NSFItemIsPresent(note.get(), "BlindCopyTo"));
          EXPECT_EQ(Texts(note.get(), "Recipients"),
                    std::vector<std::string>{"bob@partner.example"});
          EXPECT_EQ(NSFItemIsPresent(note.get(), "X_VXeSigProcessed"), change != 1);
        }
      }
    }
  }
}

TEST_F(SplitTest, AHeaderBlockWithoutItsEmptyLineGetsNoneAdded) {
  std::string filler;
  while (filler.size() <= 1024 * 1024) filler += "X-Filler: " + std::string(70, 'f') + "\r\n";
  struct Case {
    const char* what;
    std::string message;
  } cases[] = {
      {"a line that is no header line",
       "From: jane@acme.example\r\nTo: bob@partner.example\r\nthis line has no colon\r\n"
       "Subject: still a header for many readers\r\nContent-Type: text/plain\r\n"
       "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\n\r\nbody\r\n"},
      {"a header block past its size limit",
       "From: jane@acme.example\r\nTo: bob@partner.example\r\n" + filler +
           "Received: from a\r\n by b\r\nSubject: after the limit\r\nContent-Type: text/plain\r\n"
           "\r\nbody\r\n"},
      {"the end of the message", "From: jane@acme.example\nTo: bob@partner.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = StoreChangeExport(c.message, [](NOTEHANDLE note) { Stamp(note); });
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out.find("X-VXeSigProcessed: Y"), std::string::npos);
    // The stamp lines are the only difference: nothing that followed the block moved.
    std::string without = out;
    for (const char* line : {"X-VXeSigProcessed: Y\r\n", "X-MAIL-SIG-CONFIGAPPLIED: DEFAULT\r\n",
                             "X-VXeSigProcessed: Y\n", "X-MAIL-SIG-CONFIGAPPLIED: DEFAULT\n"}) {
      size_t at = without.find(line);
      if (at != std::string::npos) without.erase(at, std::string_view(line).size());
    }
    EXPECT_EQ(without, c.message);
    EXPECT_EQ(BodyOf(out), BodyOf(c.message));
  }
}

TEST_F(SplitTest, ADateThatCannotBeReadStaysAsReceived) {
  const std::string message =
      "From: jane@acme.example\r\nTo: bob@partner.example\r\nDate: the day after tomorrow\r\n"
      "Subject: s\r\n\r\nbody\r\n";
  std::string out = StoreChangeExport(message, [](NOTEHANDLE note) {
    // What a deposit gives a message without a readable date: the time of the deposit.
    ASSERT_EQ(NSFItemSetTime(note, "PostedDate", CurrentTimeDate()), NOERROR);
    Stamp(note);
  });
  EXPECT_EQ(
      out,
      "From: jane@acme.example\r\nTo: bob@partner.example\r\nDate: the day after tomorrow\r\n"
      "Subject: s\r\nX-VXeSigProcessed: Y\r\nX-MAIL-SIG-CONFIGAPPLIED: DEFAULT\r\n\r\nbody\r\n");
}

}  // namespace
}  // namespace mailconv
