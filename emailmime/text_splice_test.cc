// Writing a signature into a text part by splicing it into the encoded bytes: whatever the splice
// writes must read exactly as the full encoding of the merged text would (same decoded bytes,
// same charset and encoding labels), keep the encoded bytes away from the seam as they were, and
// keep quoted-printable lines within 76 characters. Where it cannot promise that, it must decline
// so that the full encoding runs. Checked on hand-made parts and on every text part of the corpus,
// and through CopyHTMLField against the full encoding on the whole corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/utf16.h>

#include "emailmime/charset.h"
#include "emailmime/mime_insert.h"
#include "emailmime/mime_parts.h"
#include "emailmime/reply_search.h"
#include "emailmime/test_parts.h"
#include "platform/base/base64.h"
#include "platform/testing/base64_reference.h"
#include "platform/testing/corpus.h"

namespace emailmime {
namespace {

icu::UnicodeString U(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
}

std::string Bytes(const icu::UnicodeString& text, const char* charset) {
  std::string out;
  EXPECT_TRUE(UnicodeToCharset(text, charset, true, &out)) << charset;
  return out;
}

size_t CommonPrefix(std::string_view a, std::string_view b) {
  return static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                             a.begin());
}

size_t CommonSuffix(std::string_view a, std::string_view b) {
  return static_cast<size_t>(std::mismatch(a.rbegin(), a.rend(), b.rbegin(), b.rend()).first -
                             a.rbegin());
}

size_t LongestLine(std::string_view body) {
  size_t longest = 0;
  for (size_t pos = 0; pos < body.size();) {
    size_t end = body.find("\r\n", pos);
    if (end == std::string_view::npos) end = body.size();
    longest = std::max(longest, end - pos);
    pos = end + 2;
  }
  return longest;
}

struct Outcome {
  bool spliced = false;
  std::string body;
  size_t rewritten = 0;  // encoded bytes of the old body that the new one does not keep
};

// Splices `inserted` into the part at `at` and checks it against the full encoding of the merged
// text. A splice that declines is always right: the full encoding then runs.
Outcome SpliceAndCompare(std::string_view body, const char* charset, const char* encoding,
                         const icu::UnicodeString& text, int32_t at,
                         const icu::UnicodeString& inserted, const std::string& what,
                         const TextFacts* facts = nullptr) {
  Outcome o;
  std::string applied, label;
  BodyEdit edit;
  o.spliced =
      SpliceEncodedText(body, charset, encoding, text, at, inserted, &edit, &applied, &label);
  if (o.spliced) o.body = ApplyBodyEdit(body, edit);
  if (facts != nullptr) {
    // What the reading learned about the text spares a scan of it, and changes nothing.
    std::string hinted_applied, hinted_label;
    BodyEdit hinted;
    EXPECT_EQ(SpliceEncodedText(body, charset, encoding, text, at, inserted, &hinted,
                                &hinted_applied, &hinted_label, facts),
              o.spliced)
        << what;
    if (o.spliced) {
      EXPECT_EQ(ApplyBodyEdit(body, hinted), o.body) << what;
      EXPECT_EQ(hinted_applied, applied) << what;
      EXPECT_EQ(hinted_label, label) << what;
    }
  }
  if (!o.spliced) return o;
  icu::UnicodeString merged(text, 0, at);
  merged.append(inserted).append(text, at, text.length() - at);
  std::string full, full_applied, full_label;
  // The splice may only succeed where the full encoding would keep the charset and encoding.
  EXPECT_TRUE(ConvertToCharset(merged, charset, encoding, true, &full, &full_applied, &full_label))
      << what;
  EXPECT_EQ(applied, full_applied) << what;
  EXPECT_EQ(label, full_label) << what;
  const TransferEncoding e = ParseTransferEncoding(applied);
  EXPECT_EQ(DecodeTransferEncoding(o.body, e), DecodeTransferEncoding(full, e)) << what;
  icu::UnicodeString read;
  EXPECT_TRUE(ConvertToUnicode(o.body, label, e, &read)) << what;
  if (e != TransferEncoding::kIdentity) {
    EXPECT_LE(LongestLine(o.body), 76u) << what;
  }
  // Padding only at the end: strict readers stop at the first "=".
  std::string strict;
  if (e == TransferEncoding::kBase64) {
    EXPECT_TRUE(platform::Base64Decode(o.body, &strict, platform::Base64Decoder::Mode::kStrict))
        << what;
  }
  // A body without a final line end gets one, as from the full encoding.
  std::string_view kept = o.body;
  if (!body.ends_with('\n') && kept.ends_with("\r\n")) kept.remove_suffix(2);
  const size_t front = CommonPrefix(body, kept);
  const size_t back = std::min(CommonSuffix(body, kept), body.size() - front);
  o.rewritten = body.size() - front - back;
  return o;
}

// Hand-made parts. `after` places the insertion point after its first occurrence in the decoded
// text ("" is the start, "$" the end); `front` and `back` are how many encoded bytes at each end
// of the body must be kept as they were.
struct Case {
  const char* name;
  const char* charset;
  const char* encoding;
  std::string body;
  const char* after;
  const char* inserted;
  bool splices;
  size_t front = 0, back = 0;
};

std::string Base64Lines(std::string_view bytes, size_t line) {
  return platform::testing::ReferenceBase64(bytes, line, /*end_every_line=*/true);
}

TEST(TextSplice, HandMadePartsReadAsTheFullEncodingAndKeepTheirBytesAwayFromTheSeam) {
  const std::string a70(70, 'a');
  const std::string lines = "first line of the text\r\nsecond line of the text\r\n";
  const std::string latin =
      "Gr\xFC\xDF"
      "e aus K\xF6ln, " +
      std::string(60, 'x') + "\r\nEnde\r\n";
  const std::string sjis =
      Bytes(U("日本語のテキスト、二行目。\r\n三行目のテキスト\r\n"), "Shift_JIS");
  const std::string utf8 = "Grüße aus Köln — " + std::string(100, 'y') + "\r\nEnde\r\n";
  const Case cases[] = {
      // Quoted-printable.
      {"seam at a soft line break", "utf-8", "quoted-printable", a70 + "=\r\nbbbb\r\nlast\r\n",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "-- SIG", true, 73,
       6},
      {"seam between two escapes of one character", "utf-8", "quoted-printable",
       "first\r\nGr=C3=BC=C3=9Fe und mehr\r\nlast\r\n", "Grü", "<b>SIG</b>", true, 7, 6},
      {"encoded blank before a line end", "utf-8", "quoted-printable", "end of line=20\r\nnext\r\n",
       "end", " SIG ", true, 0, 6},
      {"seam at a line start, signature with bare LF", "utf-8", "quoted-printable", lines,
       "text\r\n", "-- \nSIG\n", true, 24, 0},
      {"a dot that opens the re-encoded line", "us-ascii", "quoted-printable",
       "one\r\n=2E two\r\nthree\r\n", "one\r\n", ".SIG ", true, 5, 7},
      {"seam at the start", "utf-8", "quoted-printable", lines, "", "SIG\r\n", true, 0, 25},
      {"seam at the end, no final line end", "utf-8", "quoted-printable", "abc=\r\ndef", "$",
       "\r\nSIG", true, 6, 0},
      {"ISO-8859-1 escapes", "ISO-8859-1", "quoted-printable", "Gr=FC=DFe aus K=F6ln\r\nEnde\r\n",
       "aus ", "Grüße", true, 0, 6},
      {"CR LF split over a soft line break", "utf-8", "quoted-printable", "abc=0D=\r\n=0Adef\r\n",
       "abc\r\n", "SIG", false},
      {"the last line ends in a soft line break", "utf-8", "quoted-printable",
       "one\r\ntwo\r\nthree=", "one", "SIG", false},
      {"bare LF line ends", "utf-8", "quoted-printable", "line one\nline two\n", "one\n", "SIG",
       false},
      {"a line longer than 76", "utf-8", "quoted-printable", std::string(80, 'z') + "\r\n", "zz",
       "SIG", false},
      {"an = that is no escape", "utf-8", "quoted-printable", "a=4G b\r\n", "a", "SIG", false},
      {"signature the charset lacks", "ISO-8859-1", "quoted-printable", "abc\r\n", "a", "10 €",
       false},
      // Base64.
      {"76-character lines, whole groups inserted", "utf-8", "base64", Base64Lines(utf8, 76),
       "Köln", "SIG", true, 0, 0},
      {"76-character lines, groups move", "utf-8", "base64", Base64Lines(utf8, 76), "Köln", "SIGN",
       true},
      {"64-character lines", "utf-8", "base64", Base64Lines(utf8 + utf8, 64), "Ende", "<p>SIG</p>",
       true, 64 + 2},
      {"Shift_JIS in base64", "Shift_JIS", "base64", Base64Lines(sjis, 76), "二行目", "署名：山田",
       true},
      {"padding inside the body", "utf-8", "base64", "QQ==\r\nQg==\r\n", "A", "SIG", false},
      // 7bit and 8bit.
      {"8bit UTF-8", "UTF-8", "8bit", utf8, "Köln", "— SIG", true, 10, 106},
      {"8bit ISO-8859-1", "iso-8859-1", "8bit", latin, "K\xC3\xB6ln", " SIG ", true, 12, 70},
      {"8bit Shift_JIS", "shift_jis", "8bit", sjis, "二行目", "署名", true, 16, 19},
      {"no encoding, no final line end", "us-ascii", "", "abc", "$", "\r\nSIG", true, 3, 0},
      {"ISO-2022-JP keeps a shift state", "ISO-2022-JP", "7bit",
       Bytes(U("日本語\r\n"), "ISO-2022-JP"), "日", "SIG", false},
      {"ASCII label over 8-bit bytes", "us-ascii", "8bit",
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n",
       "G", "SIG", false},
      {"GB2312 label", "gb2312", "8bit", Bytes(U("中文\r\n"), "GB18030"), "中", "SIG", false},
      {"an encoding we do not know", "utf-8", "x-uuencode", "abc\r\n", "a", "SIG", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    icu::UnicodeString text;
    TextFacts facts;
    ASSERT_TRUE(ConvertToUnicode(c.body, c.charset, ParseTransferEncoding(c.encoding), &text,
                                 nullptr, &facts));
    const std::string_view after = c.after;
    int32_t at = 0;
    if (after == "$") {
      at = text.length();
    } else if (!after.empty()) {
      // `after` is UTF-8; in a Latin-1 case it was written as UTF-8 of the decoded text.
      const icu::UnicodeString mark = U(after);
      const int32_t found = text.indexOf(mark);
      ASSERT_GE(found, 0);
      at = found + mark.length();
    }
    const Outcome o =
        SpliceAndCompare(c.body, c.charset, c.encoding, text, at, U(c.inserted), c.name, &facts);
    EXPECT_EQ(o.spliced, c.splices);
    if (!o.spliced) continue;
    EXPECT_EQ(o.body.substr(0, c.front), c.body.substr(0, c.front));
    EXPECT_TRUE(o.body.ends_with(c.body.substr(c.body.size() - c.back)));
  }
}

// The tail of a base64 body moves when the inserted bytes are not whole groups; otherwise only
// the line that holds the seam is encoded again.
TEST(TextSplice, Base64KeepsTheLinesAfterTheSeamWhenWholeGroupsGoIn) {
  const std::string text(600, 'q');
  const std::string body = Base64Lines(text, 76);  // 800 characters, 11 lines
  const Outcome whole =
      SpliceAndCompare(body, "utf-8", "base64", U(text), 300, U("SIG"), "whole groups");
  ASSERT_TRUE(whole.spliced);
  EXPECT_LE(whole.rewritten, 78u);  // one line
  const Outcome moved =
      SpliceAndCompare(body, "utf-8", "base64", U(text), 300, U("SIGN"), "groups move");
  ASSERT_TRUE(moved.spliced);
  EXPECT_GE(CommonPrefix(body, moved.body), 5 * 78u);  // the lines before the seam's line
}

// A corpus message as stored, and as SMTP would have delivered it: many of the files have LF line
// ends, and quoted-printable bodies with bare LF line ends are left to the full encoding (which
// turns them into CR LF).
std::vector<std::string> CorpusMessageForms(const std::string& file) {
  const std::string stored = platform::testing::ReadCorpusMessage(file);
  std::string crlf;
  crlf.reserve(stored.size() + stored.size() / 32);
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '\n' && (i == 0 || stored[i - 1] != '\r')) crlf += '\r';
    crlf += stored[i];
  }
  if (crlf == stored) return {stored};
  return {stored, crlf};
}

// Every text part of the corpus, at its start, middle and end, with an ASCII signature of whole
// and of broken base64 groups and with one the narrower charsets cannot hold.
TEST(TextSplice, CorpusTextPartsReadAsTheFullEncoding) {
  Z_REQUIRE_CORPUS();
  const icu::UnicodeString signatures[] = {U("\r\n-- \r\nJane Doe\r\n"),
                                           U("<p>-- <br><b>Jane Doe</b></p>\n"),
                                           U("\r\nJane Doe — Grüße 日本\r\n")};
  size_t spliced[3] = {};  // by transfer encoding
  for (const auto& file : platform::testing::CorpusFiles()) {
    for (const std::string& eml : CorpusMessageForms(file.filename().string())) {
      MimeParts parts = Parts(eml);
      for (size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        const MIMESTRUCT* p = parts.GetMimeStruct(i);
        if (!p->isBody() || !(IsUserText(p->headers) || IsUserTextPlain(p->headers))) continue;
        const PartHeaderInfo info = ReadPartHeader(p->headers);
        const std::string charset = info.charset.empty() ? "us-ascii" : info.charset;
        const TransferEncoding e = ParseTransferEncoding(info.encoding);
        icu::UnicodeString text;
        bool invalid = false;
        TextFacts facts;
        if (!ConvertToUnicode(p->body, charset, e, &text, &invalid, &facts)) continue;
        int32_t middle = text.length() / 2;
        if (middle > 0 && U16_IS_TRAIL(text.charAt(middle))) --middle;
        for (const int32_t at : {0, middle, text.length()}) {
          for (const icu::UnicodeString& sig : signatures) {
            const std::string what = file.filename().string() + " part " + std::to_string(i) +
                                     " at " + std::to_string(at);
            const Outcome o = SpliceAndCompare(p->body, charset.c_str(), info.encoding.c_str(),
                                               text, at, sig, what, &facts);
            if (!o.spliced) continue;
            ++spliced[static_cast<int>(e)];
            // One line of the old body at most, but for base64 whose groups moved.
            if (o.rewritten > 2 * 80 && e != TransferEncoding::kBase64) {
              ADD_FAILURE() << what << ": " << o.rewritten << " bytes encoded again";
            }
          }
        }
      }
    }
  }
  // Each encoding was spliced somewhere, or the test checked little.
  EXPECT_GT(spliced[static_cast<int>(TransferEncoding::kIdentity)], 0u);
  EXPECT_GT(spliced[static_cast<int>(TransferEncoding::kQuotedPrintable)], 0u);
  EXPECT_GT(spliced[static_cast<int>(TransferEncoding::kBase64)], 0u);
}

// Through CopyHTMLField, for every corpus message: with and without the splice, every part reads
// the same, has the same header block and the same merged text.
TEST(TextSplice, CopyHTMLFieldSplicedReadsAsTheFullEncodingOnTheCorpus) {
  Z_REQUIRE_CORPUS();
  const ReplyMarkers markers;
  struct Placement {
    const char* name;
    bool top, footer;
    const ReplyMarkers* markers;
  };
  const Placement placements[] = {{"reply search", false, false, &markers},
                                  {"top", true, false, nullptr},
                                  {"footer", false, true, nullptr}};
  // An ASCII pair that every charset holds, and one that sends narrow charsets to UTF-8.
  const icu::UnicodeString signatures[][2] = {
      {U("<p>-- <br><b>Jane Doe, Acme</b></p>\n"), U("-- \nJane Doe\n")},
      {U("<p>-- <br><b>Jane Doe — Grüße</b></p>\n"), U("-- \nJane Doe — Grüße\n")}};
  size_t changed = 0;
  for (const auto& file : platform::testing::CorpusFiles()) {
    for (const std::string& eml : CorpusMessageForms(file.filename().string())) {
      for (const Placement& where : placements) {
        for (const auto& [html, plain] : signatures) {
          SCOPED_TRACE(file.filename().string() + ", " + where.name);
          InsertSettings s;
          s.useEmailCharset = true;
          s.charset = "UTF-8";
          s.encoding = "quoted-printable";
          s.signatureName = "Test";
          s.top = where.top;
          s.noSearch = where.footer;
          s.replyMarkers = where.markers;
          MimeParts spliced = Parts(eml), full = Parts(eml);
          InsertSettings no_splice = s;
          no_splice.splice = false;
          // Two configurations in a row: the second reads the first one's result.
          for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(CopyHTMLField(&spliced, s, html, true),
                      CopyHTMLField(&full, no_splice, html, true));
            EXPECT_EQ(CopyHTMLField(&spliced, s, plain, false),
                      CopyHTMLField(&full, no_splice, plain, false));
          }
          ASSERT_EQ(spliced.GetNumberOfParts(), full.GetNumberOfParts());
          for (size_t i = 1; i <= full.GetNumberOfParts(); ++i) {
            const MIMESTRUCT& a = *spliced.GetMimeStruct(i);
            const MIMESTRUCT& b = *full.GetMimeStruct(i);
            EXPECT_EQ(a.headers, b.headers) << "part " << i;
            EXPECT_EQ(a.changed, b.changed) << "part " << i;
            if (!b.changed) {
              EXPECT_EQ(a.body, b.body) << "part " << i;
              continue;
            }
            ++changed;
            EXPECT_EQ(a.CurrentText(), b.CurrentText()) << "part " << i;
            const PartHeaderInfo info = ReadPartHeader(b.headers);
            const TransferEncoding e = ParseTransferEncoding(info.encoding);
            EXPECT_EQ(DecodeTransferEncoding(a.body, e), DecodeTransferEncoding(b.body, e))
                << "part " << i;
            if (e == TransferEncoding::kQuotedPrintable) {
              EXPECT_LE(LongestLine(a.body), 76u) << "part " << i;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(changed, 0u);
}

}  // namespace
}  // namespace emailmime
