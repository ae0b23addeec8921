// Import and export through a real mail box: byte-identical round trips (the whole corpus,
// malformed input, every prefix), the header items, and bodies kept in database objects.
#include "tools/mailconv/mailconv.h"

#include <gtest/gtest.h>

#include <random>

#include "emailmime/header_block.h"
#include "emailmime/mime_scan.h"
#include "platform/ods/fileobject.h"
#include "platform/ods/mime.h"
#include "platform/testing/corpus.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"
#include "tools/mailconv/mailconv_test_util.h"

namespace mailconv {

using emailmime::FindField;
using emailmime::HeaderBlock;
using emailmime::HeaderField;
using emailmime::ParseContentType;
using emailmime::PartKind;
using emailmime::ScanMessage;
using emailmime::ScannedMessage;
using emailmime::ScannedPart;
using emailmime::SplitHeaderBlock;

namespace {

using namespace platform;
using platform::testing::CorpusTestNames;
using platform::testing::ReadCorpusMessage;
using testing::MailBoxTest;
using testing::ReadFile;

// Runs once for each corpus message name, through the instantiation that uses TestName.
class CorpusRoundTrip : public MailBoxTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CorpusRoundTrip, StoredMessageExportsByteIdentical) {
  Z_REQUIRE_CORPUS();
  std::string msg = ReadCorpusMessage(GetParam());
  ASSERT_FALSE(msg.empty());
  ImportReport report;
  NOTEID id = Store(msg, {}, &report);
  ASSERT_NE(id, 0u);
  std::string out = Export(id);
  // Sizes are checked first, so the std::mismatch below cannot walk msg past its end, since it
  // only bounds itself by out's range.
  ASSERT_EQ(out.size(), msg.size());
  // Comparing with == keeps large messages out of the failure output. Only the offset of the first
  // differing byte is printed.
  EXPECT_TRUE(out == msg) << "first difference at byte "
                          << std::mismatch(out.begin(), out.end(), msg.begin()).first - out.begin();
  // The stored parts are what the extension reads: one Body item per part, every one a MIME part
  // within the 16-bit byte count.
  UniqueNote note = Open(id);
  size_t parts = 0;
  // Every Body item must split as a MIME part. The EXPECT inside the callback reports each one
  // that does not.
  EXPECT_EQ(NSFItemScan(note.get(),
                        [&](const ItemInfo& info) -> STATUS {
                          if (info.name != "Body") return NOERROR;
                          ++parts;
                          MimePartView view;
                          EXPECT_EQ(MimePartSplitValue(info.value, &view), NOERROR);
                          return NOERROR;
                        }),
            NOERROR);
  // The number of Body items must equal the part count the import reported.
  EXPECT_EQ(parts, report.parts);
}

// The structure the scanner finds (depth and media type of every container and leaf) is the one
// Python's email package finds.
TEST_P(CorpusRoundTrip, StructureMatchesAnIndependentParser) {
  Z_REQUIRE_CORPUS();
  if (!testing::HavePython()) GTEST_SKIP() << "no Python interpreter";
  std::string msg = ReadCorpusMessage(GetParam());
  ScannedMessage scan = ScanMessage(msg);
  std::vector<std::string> mine;
  // The list built here holds "part <depth> <type>" lines, in the same form as Python's outline.
  for (size_t i = 0; i < scan.parts.size(); ++i) {
    const ScannedPart& p = scan.parts[i];
    // Epilogs are left out of the comparison.
    if (p.kind == PartKind::kEpilog) continue;
    // A boundary line right after another one: Python counts no part there; we keep the line as
    // an empty part of its own (so no byte moves), which the comparison leaves out.
    if (i > 0 && p.headers_len == 0 && p.body_len == 0) continue;
    // Part 0 takes the message's root headers. Any other part's headers start right after its
    // boundary line, at begin + boundary_len.
    std::string headers =
        i == 0 ? scan.root_headers : msg.substr(p.begin + p.boundary_len, p.headers_len);
    HeaderBlock block = SplitHeaderBlock(headers);
    const HeaderField* f = FindField(block, "Content-Type");
    std::string type = f != nullptr ? ParseContentType(f->value).type : "";
    if (type.find('/') == std::string::npos) type = "text/plain";  // the MIME default
    mine.push_back("part " + std::to_string(p.depth) + " " + type);
  }
  std::vector<std::string> theirs;
  for (std::string line :
       testing::LinesStarting(testing::PythonOutline(data_dir(), msg), "part ")) {
    // Python's lines may end in a charset. For example, "part 1 text/plain charset=utf-8" is cut
    // to "part 1 text/plain" so that only depth and type are compared.
    theirs.push_back(line.substr(0, line.find(" charset=")));
  }
  EXPECT_EQ(mine, theirs);
}

// Turns a corpus file name into a valid test name. For example,
// "nested-mixed-alternative-related-utf8-qp.eml" becomes
// "nested_mixed_alternative_related_utf8_qp", and an empty name becomes "none".
std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.empty() ? "none" : info.param;
  if (name.ends_with(".eml")) name.resize(name.size() - 4);
  for (char& c : name) {
    // The cast keeps bytes above 127 from reaching isalnum as negative values, which it does not
    // accept.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRoundTrip, ::testing::ValuesIn(CorpusTestNames()), TestName);

using RoundTrip = MailBoxTest;

// Malformed mail is stored as received and comes back byte for byte.
TEST_F(RoundTrip, MalformedMessagesComeBackAsReceived) {
  // Sixty nested multipart levels, b0 through b59. Each one opens the next, and none is ever
  // closed.
  std::string deep = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  for (int i = 1; i < 60; ++i) {
    deep += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
            std::to_string(i) + "\r\n\r\n";
  }
  std::string folded = "Subject: start\r\n";
  // About five thousand continuation lines fold into one Subject field far larger than any
  // ordinary header.
  for (int i = 0; i < 5000; ++i) folded += " continuation of a very long subject line\r\n";
  folded += "\r\nbody\r\n";
  // One line of 24,000 characters, with no line end until its close.
  std::string long_line = "Content-Type: text/html\r\n\r\n<p>" + std::string(24000, 'x') + "\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no separator, no line end", "Subject: x\nFrom: a@b"},
      {"body only", "\n\njust text"},
      {"starts with a body line", "hello world\nSubject: not a header\n"},
      {"envelope line", "From someone Tue Jan  1 00:00:00 2020\nSubject: s\n\nb\n"},
      {"stray continuation first", " folded\nSubject: s\n\nb\n"},
      {"8-bit header bytes", "Subject: caf\xe9 \xff\xfe\nX-8bit\xe9: v\n\nbody\n"},
      {"NUL bytes", std::string("Subject: a\0b\n\nbo\0dy\0", 20)},
      {"bare CR everywhere",
       "Subject: cr\rContent-Type: multipart/mixed; boundary=q\r\r--q\r\rx\r--q--\r"},
      {"mixed line ends",
       "Subject: m\r\nContent-Type: multipart/mixed; boundary=q\n\r\n--q\r\n\nx\r--q--\n"},
      {"unquoted boundary with spaces, no close",
       "Content-Type: multipart/alternative; boundary = next Part\r\n\r\n--next Part\r\n"
       "Content-Type: text/plain\r\n\r\nx"},
      {"quote never closed", "Content-Type: multipart/mixed; boundary=\"abc\n\n--abc\n\nx\n"},
      {"deep nesting", deep},
      {"huge folded header", folded},
      {"24k-character line", long_line},
      {"garbage dates and addresses",
       "Date: not a date\nTo: <<<,,,\"unclosed\nCc: :;,;\nFrom: (((\n\nx\n"},
  };
  // SCOPED_TRACE names the failing case. Each message must export exactly as it was stored.
  for (const auto& [name, msg] : cases) {
    SCOPED_TRACE(name);
    NOTEID id = Store(msg);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(Export(id), msg);
  }
}

// Every cut of a few corpus messages imports and exports to itself, in memory.
TEST_F(RoundTrip, EveryPrefixOfCorpusMessagesComesBack) {
  Z_REQUIRE_CORPUS();
  const char* kFiles[] = {"malformed-mixed-lf-crlf-line-endings-empty-parts.eml",
                          "malformed-missing-final-boundary-unquoted-spaced-param.eml",
                          "nested-mixed-alternative-related-utf8-qp.eml"};
  for (const char* file : kFiles) {
    std::string msg = ReadCorpusMessage(file);
    ASSERT_FALSE(msg.empty());
    // n runs from 0 to size inclusive, so the empty message and the whole message are both tried.
    // Each cut goes into a fresh note that is never saved.
    for (size_t n = 0; n <= msg.size(); ++n) {
      std::string cut = msg.substr(0, n);
      UniqueNote note;
      ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
      // Import must accept every cut, even an empty one or one that ends mid-header.
      ASSERT_EQ(MailImport(note.get(), cut, {}), NOERROR);
      std::string out;
      ASSERT_EQ(MailExport(note.get(), &out), NOERROR);
      ASSERT_EQ(out, cut) << file << " cut at " << n;
    }
  }
}

// Random damage to corpus messages (boundary lines moved, bytes turned into line ends or
// dashes, ranges cut out or doubled) never loses a byte.
TEST_F(RoundTrip, DamagedCorpusMessagesComeBack) {
  Z_REQUIRE_CORPUS();
  const char* kFiles[] = {"nested-mixed-alternative-related-utf8-qp.eml",
                          "forward-zimbra-mixed-alt-message-rfc822-attached.eml",
                          "smime-encrypted-enveloped-data-thunderbird.eml"};
  // A fixed seed makes the damage the same on every run, so a failing round can be replayed.
  std::mt19937 rng(20261212);
  for (const char* file : kFiles) {
    std::string msg = ReadCorpusMessage(file);
    ASSERT_FALSE(msg.empty());
    for (int round = 0; round < 150; ++round) {
      std::string m = msg;
      for (int k = 0; k < 4; ++k) {
        // at can be anywhere from 0 to size, and len is clipped so that at + len never passes the
        // end.
        size_t at = rng() % (m.size() + 1);
        size_t len = std::min<size_t>(rng() % 64, m.size() - at);
        switch (rng() % 4) {
          case 0:
            // At the end there is no byte to overwrite, so byte 0 takes the change instead. The
            // index picks CR, LF, a dash, a colon or the explicit NUL.
            m[at == m.size() ? 0 : at] = "\r\n-:\0"[rng() % 5];
            break;
          case 1:
            m.erase(at, len);
            break;
          case 2:
            // Doubles a range by inserting a copy of it just before itself.
            m.insert(at, m.substr(at, len));
            break;
          default: {
            // A copy of some boundary line elsewhere.
            size_t b = m.find("\n--", rng() % (m.size() + 1));
            if (b != std::string::npos)
              m.insert(at, m.substr(b, std::min<size_t>(40, m.size() - b)));
          }
        }
        // Keeping m non-empty leaves case 0 a real byte to overwrite in the next step.
        if (m.empty()) m = "x";
      }
      UniqueNote note;
      ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
      ASSERT_EQ(MailImport(note.get(), m, {}), NOERROR);
      std::string out;
      ASSERT_EQ(MailExport(note.get(), &out), NOERROR);
      ASSERT_EQ(out, m) << file << " round " << round;
    }
  }
}

// A part too large for one item keeps its body in a database object named by a $FILE item.
TEST_F(RoundTrip, LargeBodiesLiveInDatabaseObjects) {
  // 200,000 'A's are broken into lines of 76 characters. CRLF goes at offsets 76 and 77, 154 and
  // 155, and so on, with the last pair at 199,990 and 199,991.
  std::string big(200000, 'A');
  for (size_t i = 76; i < big.size(); i += 78) big[i] = '\r', big[i + 1] = '\n';
  std::string msg =
      "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\n\r\nsmall\r\n--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      big + "\r\n--b\r\nContent-Type: text/plain\r\n\r\n" + big + "\r\n--b--\r\n";
  ImportReport report;
  NOTEID id = Store(msg, {}, &report);
  // Both big parts, the base64 one and the plain one, go to objects. The small part stays inline.
  EXPECT_EQ(report.object_parts, 2u);
  EXPECT_EQ(Export(id), msg);

  UniqueNote note = Open(id);
  std::vector<std::string> object_parts, files;
  EXPECT_EQ(
      NSFItemScan(note.get(),
                  [&](const ItemInfo& info) -> STATUS {
                    MimePartView part;
                    // A part flagged as living in a database object holds the object's name in its
                    // body, and that name is collected here.
                    if (info.name == "Body" && MimePartSplitValue(info.value, &part) == NOERROR &&
                        (part.header.Flags & MIME_PART_BODY_IN_DBOBJECT)) {
                      object_parts.emplace_back(part.body);
                    }
                    FileObjectView f;
                    if (info.name == "$FILE" && ReadFileObject(info.data(), &f) == NOERROR) {
                      files.emplace_back(f.name);
                      DWORD size = 0;
                      WORD flags = 0;
                      EXPECT_EQ(NSFDbGetObjectSize(db_.get(), f.file.Header.RRV, &size, &flags),
                                NOERROR);
                      // 200,000 + 2 = 200,002. The object also holds the CRLF that follows big in
                      // msg before the next boundary line.
                      EXPECT_EQ(size, big.size() + 2);
                    }
                    return NOERROR;
                  }),
      NOERROR);
  // Only the two large parts use objects, and each object part has a $FILE item with the same
  // name.
  EXPECT_EQ(object_parts, (std::vector<std::string>{"mime-part-0003", "mime-part-0004"}));
  EXPECT_EQ(files, object_parts);
}

TEST_F(RoundTrip, RefusesANoteThatHasABodyAndReportsMissingObjects) {
  UniqueNote note;
  ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
  ASSERT_EQ(MailImport(note.get(), "Subject: a\n\nb\n", {}), NOERROR);
  // A second import into a note that already has a Body is refused.
  EXPECT_EQ(MailImport(note.get(), "Subject: a\n\nb\n", {}), ERR_MAILCONV_NOTE_HAS_BODY);

  UniqueNote empty;
  ASSERT_EQ(NSFNoteCreate(db_.get(), empty.out()), NOERROR);
  std::string out;
  EXPECT_EQ(MailExport(empty.get(), &out), ERR_MAILCONV_NO_BODY);
  ASSERT_EQ(NSFItemSetText(empty.get(), "Body", "rich text is not MIME"), NOERROR);
  // A Body that is plain text, not MIME parts, is rejected as the wrong type.
  EXPECT_EQ(MailExport(empty.get(), &out), ERR_MAILCONV_BODY_TYPE);

  // A 70,000-byte body is past the 16-bit byte count, so it lives in an object. Deleting its $FILE
  // item leaves Body naming an object that can no longer be found.
  std::string msg = "Subject: big\n\n" + std::string(70000, 'z');
  NOTEID id = Store(msg);
  UniqueNote stored = Open(id);
  ASSERT_EQ(NSFItemDelete(stored.get(), "$FILE"), NOERROR);
  EXPECT_EQ(MailExport(stored.get(), &out), ERR_MAILCONV_OBJECT_MISSING);
}

}  // namespace
}  // namespace mailconv
