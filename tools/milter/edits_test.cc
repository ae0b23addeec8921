// The edits the milter hands the MTA: applied the way an MTA applies them (the n-th field of a
// name changed or deleted, additions at the end or at a position), they must give the written
// message back byte for byte, and a message the extension left alone gets none.
#include "tools/milter/edits.h"

#include <gtest/gtest.h>

#include "platform/base/ascii.h"

namespace zmilter {
namespace {

// What the MTA does with the edits, one at a time, in order.
std::string ApplyLikeMta(std::vector<HeaderField> headers, std::string body,
                         const MessageEdits& edits) {
  // Edits are applied one by one against the header as already changed by the earlier ones, so
  // each index counts fields as they stand at that moment; this is why the deletions of a name
  // come last-first.
  for (const HeaderEdit& e : edits.headers) {
    if (e.kind == HeaderEdit::Kind::kAdd) {
      headers.push_back({e.name, e.value});
      continue;
    }
    if (e.kind == HeaderEdit::Kind::kInsert) {
      // Position equal to the size inserts at the end; a larger one returns a marker text, which
      // can never equal the written message and so fails the comparison.
      if (e.index > headers.size()) return "no position " + std::to_string(e.index);
      headers.insert(headers.begin() + static_cast<ptrdiff_t>(e.index), {e.name, e.value});
      continue;
    }
    // Change and delete find the index-th field of the name, 1-based and without regard to ASCII
    // case; index 0 never matches because nth is 1 at the first hit, and a missing field returns a
    // marker text.
    size_t nth = 0;
    auto it = headers.begin();
    for (; it != headers.end(); ++it) {
      if (platform::AsciiEqualsNoCase(it->name, e.name) && ++nth == e.index) break;
    }
    if (it == headers.end()) return "no field " + e.name + " #" + std::to_string(e.index);
    if (e.kind == HeaderEdit::Kind::kDelete) {
      headers.erase(it);
    } else {
      it->value = e.value;
    }
  }
  // An empty new body with replace_body set still empties the body.
  if (edits.replace_body) body = edits.body;
  return ComposeMessage(headers, body);
}

std::vector<HeaderField> Received(std::string_view message, std::string* body) {
  std::vector<HeaderField> headers;
  SplitMessage(message, &headers, body);
  return headers;
}

// The cases cover CRLF and bare-LF line ends with continuations kept in the value, a header with
// no empty line (empty body), and a line without a colon, which ends the header block and starts
// the body.
TEST(Split, FieldsContinuationsAndTheBody) {
  struct Case {
    const char* message;
    std::vector<HeaderField> headers;
    const char* body;
  };
  const Case cases[] = {
      {"A: 1\r\nSubject: x\r\n\ty\r\n\r\nbody\r\n",
       {{"A", " 1"}, {"Subject", " x\r\n\ty"}},
       "body\r\n"},
      {"A:1\nB: 2\n  more\n\nbody\n\nend", {{"A", "1"}, {"B", " 2\n  more"}}, "body\n\nend"},
      {"A: 1\r\n", {{"A", " 1"}}, ""},                                 // no empty line, no body
      {"A: 1\r\nnot a field\r\nB: 2\r\n", {{"A", " 1"}}, "not a field\r\nB: 2\r\n"},
      {"A: 1\r\n\r\n", {{"A", " 1"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string body;
    EXPECT_EQ(Received(c.message, &body), c.headers);
    EXPECT_EQ(body, c.body);
  }
}

TEST(Edits, UnchangedMessageGetsNone) {
  // X-Dup and x-dup share one key but are the first and second occurrence, each matched to itself.
  const std::string m =
      "Received: from a\r\n\tby b\r\nFrom: Jane <jane@acme.example>\r\nX-Dup: 1\r\nx-dup: 2\r\n"
      "Content-Type: text/plain\r\n\r\nHello\r\n";
  std::string body;
  std::vector<HeaderField> headers = Received(m, &body);
  // The split must compose back to the same bytes, or an empty edit list would prove nothing.
  ASSERT_EQ(ComposeMessage(headers, body), m);
  EXPECT_TRUE(ComputeEdits(headers, body, m).empty());
}

TEST(Edits, AppliedTheyGiveTheWrittenMessage) {
  struct Case {
    const char* what;
    const char* received;
    const char* written;
    size_t header_edits;
    bool body;
  };
  // Swapped places, traced: A, B, C are written at 1, 0, 2; the longest increasing run keeps B and
  // C, so A is deleted (#1) and inserted at 1, two edits. With the changed case, Mime-Version and
  // MIME-Version share a key but not a spelling, so one is deleted and the other inserted at 0.
  const Case cases[] = {
      {"signed and restructured: new Content-Type, MIME-Version and stamps, new body",
       "From: j@a\r\nSubject: s\r\nContent-Type: text/plain;\r\n charset=us-ascii\r\n\r\nHi\r\n",
       "From: j@a\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative;\r\n "
       "boundary=\"b1\"\r\nX-VXeSigProcessed: Y\r\nX-MAIL-SIG-CONFIGAPPLIED: A\r\n"
       "X-MAIL-SIG-CONFIGAPPLIED: B\r\n\r\n--b1\r\n\r\nHi\r\n--b1--\r\n",
       5, true},
      {"stamps only, body as it was", "From: j@a\r\n\r\nHi\r\n",
       "From: j@a\r\nX-VXeSigProcessed: Y\r\n\r\nHi\r\n", 1, false},
      {"the second of three same-named fields changes, the third goes",
       "X-A: 1\r\nTo: t@b\r\nX-a: 2\r\nX-A: 3\r\n\r\nb",
       "X-A: 1\r\nTo: t@b\r\nX-a: two\r\n\r\nb", 2, false},
      {"every field of a name goes, last first", "Z: 1\r\nZ: 2\r\nZ: 3\r\nK: k\r\n\r\nb",
       "K: k\r\n\r\nb", 3, false},
      {"the top-level MIME fields rewritten move together to the place of the first",
       "MIME-Version: 1.0\r\nReceived: r\r\nDate: d\r\nContent-Type: text/plain\r\nTo: t\r\n\r\nb",
       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=x\r\n"
       "Content-Transfer-Encoding: 8bit\r\nReceived: r\r\nDate: d\r\nTo: t\r\n\r\nb",
       3, false},
      {"fields that swapped places", "A: 1\r\nB: 2\r\nC: 3\r\n\r\n", "B: 2\r\nA: 1\r\nC: 3\r\n\r\n",
       2, false},
      {"a name that changed case", "Mime-Version: 1.0\r\nTo: t\r\n\r\n",
       "MIME-Version: 1.0\r\nTo: t\r\n\r\n", 2, false},
      {"the body only, to nothing", "From: j@a\r\n\r\nHi\r\n", "From: j@a\r\n\r\n", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    std::vector<HeaderField> headers = Received(c.received, &body);
    MessageEdits edits = ComputeEdits(headers, body, c.written);
    EXPECT_EQ(edits.headers.size(), c.header_edits);
    EXPECT_EQ(edits.replace_body, c.body);
    EXPECT_EQ(ApplyLikeMta(headers, body, edits), c.written);
  }
}

TEST(Edits, DeletionsKeepTheirIndexesRightWhenAppliedInOrder) {
  std::string body;
  // Deleting Z #4 first leaves Z #3 where it was, so the second deletion still finds the right
  // field.
  std::vector<HeaderField> headers = Received("Z: 1\r\nZ: 2\r\nZ: 3\r\nZ: 4\r\n\r\n", &body);
  MessageEdits edits = ComputeEdits(headers, body, "Z: 1\r\nZ: 2\r\n\r\n");
  ASSERT_EQ(edits.headers.size(), 2u);
  EXPECT_EQ(edits.headers[0], (HeaderEdit{HeaderEdit::Kind::kDelete, "Z", 4, ""}));
  EXPECT_EQ(edits.headers[1], (HeaderEdit{HeaderEdit::Kind::kDelete, "Z", 3, ""}));
}

TEST(Edits, FieldsAtTheEndAreAddedOthersInsertedInPlace) {
  std::string body;
  std::vector<HeaderField> headers =
      Received("Received: r\r\nFrom: f\r\nContent-Type: text/plain\r\n\r\n", &body);
  // Traced: Received, From and Content-Type land at 0, 1 and 3, all in increasing order, so all
  // stay and the last one in place ends at 4. MIME-Version at 2 comes before that and is inserted;
  // X-VXeSigProcessed at 4 is added at the end with index 0.
  MessageEdits edits = ComputeEdits(
      headers, body,
      "Received: r\r\nFrom: f\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n"
      "X-VXeSigProcessed: Y\r\n\r\n");
  const std::vector<HeaderEdit> want = {
      {HeaderEdit::Kind::kChange, "Content-Type", 1, " multipart/mixed"},
      {HeaderEdit::Kind::kInsert, "MIME-Version", 2, " 1.0"},
      {HeaderEdit::Kind::kAdd, "X-VXeSigProcessed", 0, " Y"},
  };
  // Changes come first, then the new fields in written order.
  EXPECT_EQ(edits.headers, want);
}

}  // namespace
}  // namespace zmilter
