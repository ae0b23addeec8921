// Base64 both ways: the RFC 4648 vectors, MIME line lengths, both decoding modes, and every way
// of cutting the input.
#include "platform/base/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/testing/base64_reference.h"
#include "platform/testing/cuts.h"

namespace platform {
namespace {

using Mode = Base64Decoder::Mode;
using testing::Splits;

std::string EncodeInPieces(const std::vector<std::string_view>& pieces, size_t line_length) {
  Base64Encoder encoder(line_length);
  std::string out;
  for (std::string_view p : pieces) encoder.Update(p, &out);
  encoder.Finish(&out);
  return out;
}

TEST(Base64, EncodesInGroupsWithPaddingAndMimeLines) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\0", 3), "//4A"},
  };
  for (const auto& [data, text] : vectors) EXPECT_EQ(Base64Encode(data), text) << data;

  // 57 bytes fill one MIME line exactly, and the line end follows it; 58 bytes start a second
  // line that ends without one.
  std::string line57 = Base64Encode(std::string(57, 'x'), 76);
  EXPECT_EQ(line57.size(), 78u);
  EXPECT_TRUE(line57.ends_with("eHh4\r\n"));
  std::string line58 = Base64Encode(std::string(58, 'x'), 76);
  EXPECT_EQ(line58.substr(76), "\r\neA==");
  EXPECT_EQ(Base64Encode("abcdef", 4, "\n"), "YWJj\nZGVm\n");
}

TEST(Base64, EncodingIsTheSameHoweverTheInputIsCut) {
  std::mt19937 rng(7);
  std::string binary(200, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  for (std::string data : {std::string(), std::string("a"), std::string(58, 'x'), binary}) {
    for (size_t line_length : {size_t{0}, size_t{76}}) {
      const std::string whole = Base64Encode(data, line_length);
      EXPECT_EQ(Base64Encoder(line_length).EncodedSize(data.size()), whole.size());
      for (const auto& pieces : Splits(data)) {
        ASSERT_EQ(EncodeInPieces(pieces, line_length), whole) << pieces.size() << " pieces";
      }
      std::string back;
      ASSERT_TRUE(Base64Decode(whole, &back, Mode::kStrict));
      EXPECT_EQ(back, data);
    }
  }
}

TEST(Base64, DecodesLenientlyOrStrictly) {
  struct Case {
    std::string text;
    Mode mode;
    bool ok;
    std::string data;  // lenient, and strict when ok
  };
  const Case cases[] = {
      {"Zm9v\r\nYmFy\r\n", Mode::kLenient, true, "foobar"},
      {"Zm9vYg", Mode::kLenient, true, "foob"},           // padding missing
      {"Zm9vYg==Zm9v", Mode::kLenient, true, "foobfoo"},  // joined encodings
      {"Zm*9v!", Mode::kLenient, true, "foo"},            // stray bytes skipped
      {"Zm9vY", Mode::kLenient, true, "foo"},             // a lone character carries no byte
      {"=Zg=", Mode::kLenient, true, "f"},
      {"Zm9v YmFy\n", Mode::kStrict, true, "foobar"},
      {"Zm9vYg==\r\n", Mode::kStrict, true, "foob"},
      {"", Mode::kStrict, true, ""},
      {"Zm9v!", Mode::kStrict, false, ""},
      {"Zm9vYg==Zm9v", Mode::kStrict, false, ""},  // data after the padding
      {"Zm9vYg===", Mode::kStrict, false, ""},     // a third "="
      {"Zm9vYmE==", Mode::kStrict, false, ""},     // two "=" after three characters
      {"Zm9v=", Mode::kStrict, false, ""},         // "=" that pads nothing
      {"Zm9vY", Mode::kStrict, false, ""},         // groups cut short
      {"Zm9vYg", Mode::kStrict, false, ""},
      {"Zm9vYg=", Mode::kStrict, false, ""},
      {"Z===", Mode::kStrict, false, ""},
  };
  for (const Case& c : cases) {
    for (const auto& pieces : Splits(c.text)) {
      Base64Decoder decoder(c.mode);
      std::string out;
      bool ok = true;
      for (std::string_view p : pieces) ok = decoder.Update(p, &out) && ok;
      ok = decoder.Finish(&out) && ok;
      ASSERT_EQ(ok, c.ok) << c.text << " in " << pieces.size() << " pieces";
      if (c.ok) {
        ASSERT_EQ(out, c.data) << c.text << " in " << pieces.size() << " pieces";
      }
    }
  }
  Base64Decoder lenient;
  std::string out;
  lenient.Update("Zm9v\r\n", &out);
  EXPECT_FALSE(lenient.skipped_invalid());
  lenient.Update("Y*", &out);
  EXPECT_TRUE(lenient.skipped_invalid());
}

// The encoder and the decoder take whole groups in one step where they can: against the plainest
// byte-at-a-time codec, on random bytes of many lengths, line lengths that are and are not whole
// groups, input cut at random places, and text with line ends, blanks and stray bytes in it.
TEST(Base64, WholeGroupStepsAgreeWithAByteAtATimeCodec) {
  std::mt19937 rng(11);
  for (size_t size : {0, 1, 2, 3, 4, 5, 56, 57, 58, 59, 60, 100, 171, 1000, 10001}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    for (size_t line_length : {size_t{0}, size_t{4}, size_t{10}, size_t{76}}) {
      const std::string expected = testing::ReferenceBase64(data, line_length);
      // Cut in up to five random places.
      std::vector<size_t> cuts{0, data.size()};
      for (int k = 0; k < 5 && !data.empty(); ++k) cuts.push_back(rng() % data.size());
      std::sort(cuts.begin(), cuts.end());
      std::vector<std::string_view> pieces;
      for (size_t k = 1; k < cuts.size(); ++k)
        pieces.push_back(std::string_view(data).substr(cuts[k - 1], cuts[k] - cuts[k - 1]));
      ASSERT_EQ(EncodeInPieces(pieces, line_length), expected) << size << "/" << line_length;

      // Back, cut elsewhere, with blanks and (lenient) stray bytes between the characters.
      std::string text;
      for (char c : expected) {
        if (rng() % 29 == 0) text += ' ';
        if (rng() % 31 == 0) text += '*';
        text += c;
      }
      std::string lenient;
      Base64Decoder decoder;
      const size_t half = text.size() / 2;
      decoder.Update(std::string_view(text).substr(0, half), &lenient);
      decoder.Update(std::string_view(text).substr(half), &lenient);
      ASSERT_TRUE(decoder.Finish(&lenient));
      ASSERT_EQ(lenient, data) << size << "/" << line_length;
      std::string strict;
      ASSERT_TRUE(Base64Decode(expected, &strict, Mode::kStrict));
      ASSERT_EQ(strict, data);
    }
  }
  // A strict failure keeps what was decoded before it.
  std::string out;
  Base64Decoder strict(Mode::kStrict);
  EXPECT_FALSE(strict.Update("Zm9vYmFy!Zm9v", &out));
  EXPECT_EQ(out, "foobar");
}

}  // namespace
}  // namespace platform
