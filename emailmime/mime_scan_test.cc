/*
 * Tests for ScanMessage and NextLine. A table of messages is scanned, and each result is checked
 * three ways: its parts must tile the input, its Picture strings must match, and its defect bits
 * must match. Further tests cover the nesting, part-count and header-size limits, and check that
 * every prefix of a message, and every single-byte flip to a line end, still tiles. NextLine is
 * compared with a byte-by-byte reference at every start position of texts whose line ends fall
 * near chosen offsets.
 */
#include "emailmime/mime_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emailmime/header_block.h"
#include "emailmime/mime_limits.h"

namespace emailmime {
namespace {

// A compact picture of the scan: one entry per part, "kind:boundary|headers|body" with the
// texts as found in the message (the root's headers are the synthesized root headers).
std::vector<std::string> Picture(std::string_view msg, const ScannedMessage& s) {
  // The root part has no boundary line and no headers in the message, since its begin is
  // header_block_len and its headers_len stays 0, so its middle field shows root_headers instead.
  std::vector<std::string> out;
  for (size_t i = 0; i < s.parts.size(); ++i) {
    const ScannedPart& p = s.parts[i];
    // Any kind other than prolog or body is printed as E, the epilog written for a closing
    // boundary.
    std::string kind = p.kind == PartKind::kProlog ? "P" : p.kind == PartKind::kBody ? "B" : "E";
    std::string headers =
        i == 0 ? s.root_headers : std::string(msg.substr(p.begin + p.boundary_len, p.headers_len));
    out.push_back(kind + ":" + std::string(msg.substr(p.begin, p.boundary_len)) + "|" + headers +
                  "|" +
                  std::string(msg.substr(p.begin + p.boundary_len + p.headers_len, p.body_len)));
  }
  return out;
}

// The parts must tile the message after its header block: this is what makes export exact.
void ExpectTiles(std::string_view msg, const ScannedMessage& s) {
  // ASSERT rather than EXPECT, because after the first gap every later offset would also be off
  // and only add noise.
  ASSERT_FALSE(s.parts.empty());
  size_t at = s.header_block_len;
  for (const ScannedPart& p : s.parts) {
    ASSERT_EQ(p.begin, at);
    at = p.end();
  }
  EXPECT_EQ(at, msg.size());
}

struct Case {
  const char* name;
  std::string msg;
  std::vector<std::string> picture;
  // Compared for equality, so an unexpected extra defect bit fails the case just as a missing one
  // does.
  uint32_t defects;
};

// Worked example from the first case: "Subject: hi\n\n" is 13 bytes, so the root begins at offset
// 13 with body "body\n". The expected root headers end in LF there, yet in CR LF for the empty
// message.
TEST(MimeScan, SplitsMessagesIntoPartsAsReceived) {
  const std::string kPlainHeaders = "Content-Type: text/plain; charset=us-ascii\r\n";
  const std::vector<Case> cases = {
      {"non-MIME gets the implicit text/plain",
       "Subject: hi\n\nbody\n",
       {"B:|Content-Type: text/plain; charset=us-ascii\n\n|body\n"},
       0},
      {"multipart with preamble and epilogue, LF line ends",
       "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b\"\nSubject: x\n\n"
       "pre\n--b\nContent-Type: text/plain\n\nplain\n--b\nContent-Type: text/html\n\n<p>\n"
       "--b--\nepi\n",
       {"P:|MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b\"\n\n|pre\n",
        "B:--b\n|Content-Type: text/plain\n\n|plain\n", "B:--b\n|Content-Type: text/html\n\n|<p>\n",
        "E:--b--\n||epi\n"},
       0},
      {"nested multipart, CRLF, boundary with trailing blanks",
       "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
       "Content-Type: multipart/related; boundary=\"i\"\r\n\r\n--i \r\nX: 1\r\n\r\na\r\n--i--\r\n"
       "--o\r\nContent-Type: image/png\r\n\r\nzz\r\n--o--\r\n",
       {"P:|Content-Type: multipart/mixed; boundary=o\r\n\r\n|",
        "P:--o\r\n|Content-Type: multipart/related; boundary=\"i\"\r\n\r\n|",
        "B:--i \r\n|X: 1\r\n\r\n|a\r\n", "E:--i--\r\n||",
        "B:--o\r\n|Content-Type: image/png\r\n\r\n|zz\r\n", "E:--o--\r\n||"},
       0},
      {"missing closing boundary, spaced unquoted parameter, no final line end",
       "Content-Type: multipart/alternative; boundary = nextPart\r\n\r\n--nextPart\r\n"
       "Content-type: text/plain\r\n\r\nSome body",
       {"P:|Content-Type: multipart/alternative; boundary = nextPart\r\n\r\n|",
        "B:--nextPart\r\n|Content-type: text/plain\r\n\r\n|Some body"},
       kDefectMissingCloseBoundary},
      {"inner multipart ended by the outer boundary",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative; "
       "boundary=i\n\n--i\n\nx\n--o--\n",
       {"P:|Content-Type: multipart/mixed; boundary=o\n\n|",
        "P:--o\n|Content-Type: multipart/alternative; boundary=i\n\n|", "B:--i\n|\n|x\n",
        "E:--o--\n||"},
       kDefectMissingCloseBoundary},
      {"boundary lines with nothing between them, mixed line ends",
       "Content-Type: multipart/mixed; boundary=\":foo\"\n\n--:foo\n--:foo\nContent-Type: "
       "text/plain\n--:foo\r\n--:foo--\n",
       {"P:|Content-Type: multipart/mixed; boundary=\":foo\"\n\n|", "B:--:foo\n||",
        "B:--:foo\n|Content-Type: text/plain\n|", "B:--:foo\r\n||", "E:--:foo--\n||"},
       0},
      {"a non-header line ends the part's headers",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/zip;\n"
       "name=\"a.zip\"\n\nUEs=\n--b--\n",
       {"P:|Content-Type: multipart/mixed; boundary=b\n\n|",
        "B:--b\n|Content-Type: application/zip;\n|name=\"a.zip\"\n\nUEs=\n", "E:--b--\n||"},
       kDefectBadHeaderLine},
      {"multipart without boundary parameter stays one part",
       "Content-Type: multipart/mixed\n\n--x\n\ny\n",
       {"B:|Content-Type: multipart/mixed\n\n|--x\n\ny\n"},
       kDefectNoBoundary},
      {"no header/body separator",
       "Subject: a\nthis is body text\n",
       {"B:|Content-Type: text/plain; charset=us-ascii\n\n|this is body text\n"},
       kDefectNoHeaderSeparator | kDefectBadHeaderLine},
      {"bare CR line ends",
       "Content-Type: multipart/mixed; boundary=b\r\r--b\rX: y\r\rz\r--b--\r",
       {"P:|Content-Type: multipart/mixed; boundary=b\r\r|", "B:--b\r|X: y\r\r|z\r", "E:--b--\r||"},
       0},
      {"dashes inside lines and lines of dashes are body bytes",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx--b\n-\n---b\n- --b\n--\n-\r--b--\n",
       {"P:|Content-Type: multipart/mixed; boundary=b\n\n|",
        "B:--b\n|\n|x--b\n-\n---b\n- --b\n--\n-\r", "E:--b--\n||"},
       0},
      {"empty message", "", {"B:|" + kPlainHeaders + "\r\n|"}, kDefectNoHeaderSeparator},
      {"a lone CR before CR LF is a line end of its own in the body",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\na\r\r\n--b--\n",
       {"P:|Content-Type: multipart/mixed; boundary=b\n\n|", "B:--b\n|\n|a\r\r\n", "E:--b--\n||"},
       0},
  };
  // SCOPED_TRACE tags each failure with the case name, because all cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScannedMessage s = ScanMessage(c.msg);
    ExpectTiles(c.msg, s);
    EXPECT_EQ(Picture(c.msg, s), c.picture);
    EXPECT_EQ(s.defects, c.defects);
  }
}

// Each level's first child is itself a multipart with a new boundary. Opening stops once
// kMaxMimeDepth levels are open, so the root and the first kMaxMimeDepth-1 children become prologs
// and the next part stays a body.
TEST(MimeScan, NestingBeyondTheLimitStaysBodyBytes) {
  std::string msg = "Content-Type: multipart/mixed; boundary=b0\n\n";
  const size_t levels = kMaxMimeDepth + 10;
  for (size_t i = 1; i <= levels; ++i) {
    msg += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" +
           std::to_string(i) + "\n\n";
  }
  // Boundary b(levels) is never opened, so this line and "deep" are body bytes of the last part
  // that was followed.
  msg += "--b" + std::to_string(levels) + "\n\ndeep\n";
  ScannedMessage s = ScanMessage(msg);
  ExpectTiles(msg, s);
  EXPECT_TRUE(s.defects & kDefectTooDeep);
  size_t prologs = 0;
  for (const ScannedPart& p : s.parts) prologs += p.kind == PartKind::kProlog;
  EXPECT_EQ(prologs, kMaxMimeDepth);
  // The part where following stopped holds everything after it, "deep" included.
  EXPECT_NE(msg.substr(s.parts.back().begin).find("deep"), std::string::npos);
  EXPECT_EQ(s.parts.back().kind, PartKind::kBody);
}

// The part check runs before each push, so the prolog plus bodies stop at exactly kMaxParts. The
// remaining "--b" lines and the closing "--b--" stay in the last body, and no epilog is added.
TEST(MimeScan, PartCountAndHeaderSizeLimits) {
  std::string many = "Content-Type: multipart/mixed; boundary=b\n\n";
  for (size_t i = 0; i < kMaxParts + 50; ++i) many += "--b\n\nx\n";
  many += "--b--\n";
  ScannedMessage s = ScanMessage(many);
  ExpectTiles(many, s);
  EXPECT_EQ(s.parts.size(), kMaxParts);
  EXPECT_TRUE(s.defects & kDefectTooManyParts);

  std::string big_part = "Content-Type: multipart/mixed; boundary=b\n\n--b\nX-Big: a\n";
  // Each continuation line is 11 bytes, so this many lines pass kMaxPartHeaderBytes. The part
  // keeps its boundary, its header bytes count as body (headers_len 0), and the parts are still
  // prolog, body and epilog.
  for (size_t n = 0; n < kMaxPartHeaderBytes / 10 + 10; ++n) big_part += " 123456789\n";
  big_part += "\nbody\n--b--\n";
  s = ScanMessage(big_part);
  ExpectTiles(big_part, s);
  ASSERT_EQ(s.parts.size(), 3u);
  EXPECT_EQ(s.parts[1].headers_len, 0u);  // kept as body bytes
  EXPECT_TRUE(s.defects & kDefectPartHeadersTooLarge);

  std::string big_top = "X-Big: a\n";
  while (big_top.size() <= kMaxHeaderBlockBytes) big_top += " folded continuation line\n";
  big_top += "Content-Type: text/html\n\nbody\n";
  s = ScanMessage(big_top);
  ExpectTiles(big_top, s);
  EXPECT_LE(s.header_block_len, kMaxHeaderBlockBytes);
  EXPECT_TRUE(s.root_headers.empty());
  EXPECT_TRUE(s.defects & kDefectHeaderBlockTooLarge);
}

// Every prefix of a structured message, and every prefix of it with one byte flipped to a line
// end, still tiles: the scanner never loses or repeats a byte whatever the cut.
TEST(MimeScan, EveryPrefixTiles) {
  const std::string msg =
      "From: a@b\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\npre\r\n--o\r\n"
      "Content-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\nContent-Type: text/plain\r\n"
      "\r\nx\r\n--i\r\n\r\ny\r\n--i--\r\nepi\r\n--o\r\n\r\nz\r\n--o--\r\n";
  // n runs up to msg.size() inclusive, so the whole message is also checked. A flip to LF can cut
  // a line in two, turning a header line into a separator or making a "--o" or "--i" text start a
  // line of its own.
  for (size_t n = 0; n <= msg.size(); ++n) {
    SCOPED_TRACE(n);
    std::string cut = msg.substr(0, n);
    ExpectTiles(cut, ScanMessage(cut));
    if (n < msg.size()) {
      std::string flipped = msg;
      flipped[n] = '\n';
      ExpectTiles(flipped, ScanMessage(flipped));
    }
  }
}

// The line splitter searches in windows: line ends right at, just before and past a window's
// edge, and lines longer than a window, must be found where a byte-by-byte reading finds them.
TEST(NextLineTest, FindsEveryKindOfLineEndWhereverItFalls) {
  // A line's content ends at the first CR or LF. CR LF is one two-byte line end, and a lone CR or
  // LF is one byte. At the end of the text, end equals content_end. Example: "x\r" from 0 gives
  // content_end 1, end 2.
  auto reference = [](std::string_view s, size_t pos) {
    Line line;
    line.begin = pos;
    size_t i = pos;
    while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    line.content_end = i;
    line.end = i >= s.size()                                          ? i
               : s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? i + 2
                                                                      : i + 1;
    return line;
  };
  std::vector<std::string> texts = {
      "",       "a",      "a\r\nb",
      "a\nb\n", "a\rb\r", "\r\n\r\n",
      "x\r",    "\n\r",   std::string(600, 'z') + "\r" + std::string(300, 'y')};
  // Each of the three line-end kinds is placed right after runs of these lengths, with a second
  // end after "tail", so ends land just before, at and after each offset.
  for (size_t at : {254u, 255u, 256u, 257u, 511u, 512u}) {
    for (const char* end : {"\r\n", "\n", "\r"})
      texts.push_back(std::string(at, 'q') + end + "tail" + end + std::string(at, 'r'));
  }
  for (const std::string& text : texts) {
    // pos reaches text.size(), so the empty line at the very end is compared too.
    for (size_t pos = 0; pos <= text.size(); ++pos) {
      const Line want = reference(text, pos);
      const Line got = NextLine(text, pos);
      ASSERT_EQ(got.begin, want.begin) << text.size() << "@" << pos;
      ASSERT_EQ(got.content_end, want.content_end) << text.size() << "@" << pos;
      ASSERT_EQ(got.end, want.end) << text.size() << "@" << pos;
    }
  }
}

}  // namespace
}  // namespace emailmime
