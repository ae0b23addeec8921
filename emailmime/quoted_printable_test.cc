// Quoted-printable both ways: tables of encodings and decodings (invalid sequences included),
// line lengths, round trips of random text and bytes, and every way of cutting the input.
#include "emailmime/quoted_printable.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <tuple>

#include "platform/testing/cuts.h"

namespace emailmime {
namespace {

using platform::testing::Splits;

std::string EncodePieces(const std::vector<std::string_view>& pieces, QpEncoder::Mode mode) {
  QpEncoder encoder(mode);
  std::string out;
  for (std::string_view p : pieces) encoder.Update(p, &out);
  encoder.Finish(&out);
  return out;
}

std::string DecodePieces(const std::vector<std::string_view>& pieces, QpDecoder::Mode mode,
                         bool* saw_invalid = nullptr) {
  QpDecoder decoder(mode);
  std::string out;
  for (std::string_view p : pieces) decoder.Update(p, &out);
  decoder.Finish(&out);
  if (saw_invalid != nullptr) *saw_invalid = decoder.saw_invalid();
  return out;
}

// Every output line is at most 76 characters, its line end not counted.
void ExpectShortLines(const std::string& encoded) {
  size_t start = 0;
  while (start <= encoded.size()) {
    size_t end = encoded.find("\r\n", start);
    if (end == std::string::npos) end = encoded.size();
    ASSERT_LE(end - start, kQpMaxLine) << encoded;
    start = end + 2;
  }
}

TEST(QuotedPrintable, EncodesTextAndBytes) {
  struct Case {
    std::string in;
    QpEncoder::Mode mode;
    std::string out;
  };
  using M = QpEncoder::Mode;
  const std::string a74(74, 'a');
  const Case cases[] = {
      {"", M::kText, ""},
      {"plain text", M::kText, "plain text"},
      {"a=b", M::kText, "a=3Db"},
      {"caf\xC3\xA9", M::kText, "caf=C3=A9"},
      {"one\r\ntwo", M::kText, "one\r\ntwo"},
      {"one\ntwo\n", M::kText, "one\r\ntwo\r\n"},  // LF line ends become CR LF
      {"bare\rcr", M::kText, "bare=0Dcr"},
      {"trail \r\nx\t\n", M::kText, "trail=20\r\nx=09\r\n"},  // blanks before a line end
      {"end ", M::kText, "end=20"},
      {"a  b", M::kText, "a  b"},
      {".dot\r\n.", M::kText, "=2Edot\r\n=2E"},  // a "." opening a line
      {"a.b", M::kText, "a.b"},
      {"\x01\x7F\xFF", M::kText, "=01=7F=FF"},
      {std::string(100, 'a'), M::kText, std::string(75, 'a') + "=\r\n" + std::string(25, 'a')},
      // An escape is never split: it goes to the next line whole.
      {a74 + "\xC3\xA9", M::kText, a74 + "=\r\n=C3=A9"},
      {"one\r\ntwo ", M::kBinary, "one=0D=0Atwo=20"},
      {"a b", M::kBinary, "a b"},
  };
  for (const Case& c : cases) {
    for (const auto& pieces : Splits(c.in)) {
      ASSERT_EQ(EncodePieces(pieces, c.mode), c.out) << c.in << " in " << pieces.size();
    }
  }
}

TEST(QuotedPrintable, DecodesLenientlyAndKeepsInvalidSequences) {
  struct Case {
    std::string in;
    QpDecoder::Mode mode;
    std::string out;
    bool invalid;
  };
  using M = QpDecoder::Mode;
  const Case cases[] = {
      {"a=3Db", M::kBody, "a=b", false},
      {"caf=c3=A9", M::kBody, "caf\xC3\xA9", false},  // either case
      {"soft=\r\nbreak", M::kBody, "softbreak", false},
      {"soft=\nbreak", M::kBody, "softbreak", false},
      {"soft= \t\r\nbreak", M::kBody, "softbreak", false},  // blanks after the "="
      {"soft=\rbreak", M::kBody, "softbreak", false},       // a bare CR line end
      {"last line=", M::kBody, "last line", false},
      {"last line= ", M::kBody, "last line", false},
      {"hard \r\nbreak", M::kBody, "hard \r\nbreak", false},
      {"=4G", M::kBody, "=4G", true},
      {"100% = sure", M::kBody, "100% = sure", true},
      {"==41", M::kBody, "=A", true},
      {"x=A", M::kBody, "x=A", true},
      {"x=\xC3\xA9", M::kBody, "x=\xC3\xA9", true},
      {"a_b=3F", M::kHeaderQ, "a b?", false},
      {"=5F_", M::kHeaderQ, "_ ", false},
      {"a=\r\nb", M::kHeaderQ, "a=\r\nb", true},  // encoded words have no lines
      {"end=", M::kHeaderQ, "end=", true},
      {"=_A", M::kHeaderQ, "= A", true},
  };
  for (const Case& c : cases) {
    for (const auto& pieces : Splits(c.in)) {
      bool invalid = false;
      ASSERT_EQ(DecodePieces(pieces, c.mode, &invalid), c.out) << c.in << " in " << pieces.size();
      ASSERT_EQ(invalid, c.invalid) << c.in;
    }
  }
}

// What the encoder writes, the decoder reads back (text with CR LF line ends, or any bytes in
// binary mode), in lines of at most 76 characters, whatever the cut.
TEST(QuotedPrintable, RoundTripsRandomTextAndBytes) {
  std::mt19937 rng(20261212);
  const std::string_view tokens[] = {"a", "Z", " ", "\t", "=", ".", "\xC3\xA9", "\r\n", "_", "~"};
  for (int round = 0; round < 200; ++round) {
    std::string text, bytes;
    const size_t n = rng() % 300;
    for (size_t i = 0; i < n; ++i) {
      text += tokens[rng() % std::size(tokens)];
      bytes.push_back(static_cast<char>(rng()));
    }
    const std::string enc_text = QpEncode(text);
    const std::string enc_bytes = QpEncode(bytes, QpEncoder::Mode::kBinary);
    ExpectShortLines(enc_text);
    ExpectShortLines(enc_bytes);
    EXPECT_LE(enc_text.size(), QpEncoder().MaxEncodedSize(text.size()));
    EXPECT_LE(enc_bytes.size(), QpEncoder().MaxEncodedSize(bytes.size()));
    ASSERT_EQ(QpDecode(enc_text), text) << enc_text;
    ASSERT_EQ(QpDecode(enc_bytes), bytes) << enc_bytes;
    if (round % 20 == 0) {
      for (const auto& pieces : Splits(text)) {
        ASSERT_EQ(EncodePieces(pieces, QpEncoder::Mode::kText), enc_text);
      }
      for (const auto& pieces : Splits(enc_bytes)) {
        ASSERT_EQ(DecodePieces(pieces, QpDecoder::Mode::kBody), bytes);
      }
    }
  }
}

// What the line walk accepts, said line by line: every LF ends a CR LF line end, no line is longer
// than 76 characters, and every "=" opens an escape or a soft line break (blanks, then the line end
// or the body's end).
bool WalkAccepts(std::string_view body) {
  for (size_t start = 0; start < body.size();) {
    size_t lf = body.find('\n', start);
    const bool has_lf = lf != std::string_view::npos;
    if (has_lf && (lf == start || body[lf - 1] != '\r')) return false;
    const size_t end = has_lf ? lf + 1 : body.size();
    const std::string_view text = body.substr(start, end - start - (has_lf ? 2 : 0));
    if (text.size() > kQpMaxLine) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '=') continue;
      if (i + 2 < text.size() + (has_lf ? 2 : 0) &&
          isxdigit(static_cast<unsigned char>(text[i + 1])) &&
          isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        i += 2;
        continue;
      }
      if (text.find_first_not_of(" \t", i + 1) != std::string_view::npos) return false;
      break;
    }
    start = end;
  }
  return true;
}

// The line found for each decoded offset is the line that decodes to it, with the decoded sizes
// around it; bodies that the walk cannot mirror are refused. Encoded text, and encoded text
// spoiled with a bare LF, a long line or a stray "=", at every place around the 16-byte steps.
TEST(QuotedPrintable, LocateLineFindsTheLineThatDecodesToTheOffset) {
  std::mt19937 rng(20261213);
  const std::string_view tokens[] = {"a", "Z", " ", "\t", "=", ".", "\xC3\xA9", "\r\n", "\n"};
  const std::string_view spoilers[] = {"",    "\n",  "=",   "=4", "=G1",
                                       "= x", "=\r", "=  ", "\r", std::string_view("\0", 1)};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const size_t n = rng() % 200;
    for (size_t i = 0; i < n; ++i) text += tokens[rng() % std::size(tokens)];
    std::string body = QpEncode(text);
    if (round % 3 == 0 && !body.empty()) body += "\r\n";
    const std::string_view spoiler = spoilers[rng() % std::size(spoilers)];
    body.insert(rng() % (body.size() + 1), spoiler);
    if (round % 7 == 0) body.insert(rng() % (body.size() + 1), std::string(rng() % 90, 'x'));
    const std::string decoded = QpDecode(body);
    for (size_t offset = 0; offset <= decoded.size() + 1; ++offset) {
      QpLine line;
      size_t size = 0;
      const bool ok = QpLocateLine(body, offset, &line, &size);
      ASSERT_EQ(ok, WalkAccepts(body) && offset <= decoded.size()) << body << " @" << offset;
      if (!ok) continue;
      ASSERT_EQ(size, decoded.size()) << body;
      ASSERT_LE(line.begin, line.end);
      ASSERT_LE(line.end, body.size());
      ASSERT_TRUE(line.begin == 0 || body[line.begin - 1] == '\n') << body << " @" << offset;
      ASSERT_TRUE(line.end == body.size() || body[line.end - 1] == '\n') << body << " @" << offset;
      EXPECT_EQ(line.decoded_begin, QpDecode(std::string_view(body).substr(0, line.begin)).size());
      EXPECT_EQ(line.decoded_end - line.decoded_begin,
                QpDecode(std::string_view(body).substr(line.begin, line.end - line.begin)).size())
          << body << " @" << offset;
      // A body known to pass gives the same line from the nearer end.
      QpLine checked;
      ASSERT_TRUE(QpLocateCheckedLine(body, offset, size, &checked)) << body << " @" << offset;
      EXPECT_EQ(std::tie(checked.begin, checked.end, checked.decoded_begin, checked.decoded_end),
                std::tie(line.begin, line.end, line.decoded_begin, line.decoded_end))
          << body << " @" << offset;
      if (offset < decoded.size()) {
        EXPECT_LE(line.decoded_begin, offset) << body;
        EXPECT_LT(offset, line.decoded_end) << body;
      } else {
        EXPECT_EQ(line.decoded_end, decoded.size()) << body;
      }
    }
  }
}

}  // namespace
}  // namespace emailmime
