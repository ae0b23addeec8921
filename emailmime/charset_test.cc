// Charsets and transfer encodings of body parts: every charset of the mail we see round-trips,
// labels are read leniently, nothing is cut or substituted silently, and the encoding named is
// the one applied.
#include "emailmime/charset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unicode/ustring.h>

#include "emailmime/quoted_printable.h"
#include "platform/base/base64.h"

namespace emailmime {
namespace {

icu::UnicodeString U(const char* utf8) {
  return icu::UnicodeString::fromUTF8(utf8);
}

// The text in each charset and back, through each transfer encoding.
TEST(Charset, EveryMailCharsetRoundTrips) {
  struct Case {
    const char* charset;
    const char* text;
  };
  const Case cases[] = {
      {"us-ascii", "plain text"},
      {"utf-8", "Grüße, 你好, Привет"},
      {"UTF8", "Grüße"},
      {"iso-8859-1", "Grüße aus Köln"},
      {"ISO-8859-15", "Preis: 10 €"},
      {"iso-8859-2", "Příliš žluťoučký kůň"},
      {"windows-1252", "„Zitat“ – €"},
      {"koi8-r", "Привет, мир"},
      {"big5", "中文測試"},
      {"gb2312", "中文测试"},
      {"GB18030", "中文测试 €"},
      {"shift_jis", "日本語のテスト"},
      {"iso-2022-jp", "日本語のテスト"},
      {"euc-kr", "한국어"},
  };
  for (const Case& c : cases) {
    for (const char* encoding : {"7bit", "quoted-printable", "base64"}) {
      std::string body, applied;
      ASSERT_TRUE(ConvertToCharset(U(c.text), c.charset, encoding, true, &body, &applied))
          << c.charset << " " << encoding;
      icu::UnicodeString back;
      bool invalid = false;
      ASSERT_TRUE(
          ConvertToUnicode(body, c.charset, ParseTransferEncoding(applied), &back, &invalid))
          << c.charset << " " << encoding;
      std::string utf8;
      back.toUTF8String(utf8);
      // The line end added after a body ends the last line; base64 carries it outside the data.
      const bool b64 = std::string_view(encoding) == "base64";
      EXPECT_EQ(utf8, std::string(c.text) + (b64 ? "" : "\r\n")) << c.charset << " " << encoding;
    }
  }
}

TEST(Charset, LabelsAreReadLeniently) {
  EXPECT_NE(OpenConverter("\"UTF-8\""), nullptr);
  EXPECT_NE(OpenConverter(" Iso-8859-1 "), nullptr);
  EXPECT_NE(OpenConverter(""), nullptr);  // US-ASCII
  // ICU warns that these aliases are ambiguous; the converter works all the same.
  EXPECT_NE(OpenConverter("shift_jis"), nullptr);
  EXPECT_NE(OpenConverter("ISO-2022-JP"), nullptr);
  EXPECT_EQ(OpenConverter("x-no-such-charset"), nullptr);
  EXPECT_EQ(OpenConverter(std::string(100, 'a')), nullptr);
  // GB2312 in any case is read with the GB18030 tables: a character outside GB2312 survives.
  for (const char* label : {"GB2312", "gb2312"}) {
    UErrorCode ec = U_ZERO_ERROR;
    EXPECT_STRCASEEQ(ucnv_getName(OpenConverter(label).get(), &ec), "GB18030") << label;
  }
}

TEST(Charset, EightBitTextDeclaredAsciiIsReadAsUtf8OrWindows1252) {
  icu::UnicodeString text;
  ASSERT_TRUE(ConvertUnencodedDataToUnicode("us-ascii",
                                            "Gr\xC3\xBC\xC3\x9F"
                                            "e",
                                            &text));
  EXPECT_EQ(text, U("Grüße"));
  ASSERT_TRUE(ConvertUnencodedDataToUnicode("",
                                            "Gr\xFC\xDF"
                                            "e \x80",
                                            &text));
  EXPECT_EQ(text, U("Grüße €"));
}

TEST(Charset, BytesThatAreNoTextInTheirCharsetAreReportedNotReplaced) {
  icu::UnicodeString text = U("before");
  bool invalid = false;
  // EUC-JP bytes labelled ISO-2022-JP, and broken UTF-8.
  EXPECT_FALSE(ConvertUnencodedDataToUnicode("iso-2022-jp", "\xA4\xA2", &text, &invalid));
  EXPECT_TRUE(invalid);
  EXPECT_FALSE(ConvertUnencodedDataToUnicode("utf-8", "ok \xC3(", &text, &invalid));
  EXPECT_TRUE(invalid);
  EXPECT_EQ(text, U("before"));
  // Without the check they become U+FFFD, as mail readers show them.
  ASSERT_TRUE(ConvertUnencodedDataToUnicode("utf-8", "ok \xC3(", &text));
  EXPECT_EQ(text, U("ok \xEF\xBF\xBD("));
  invalid = false;
  EXPECT_FALSE(ConvertUnencodedDataToUnicode("x-unknown", "abc", &text, &invalid));
  EXPECT_FALSE(invalid);  // an unknown charset is a different failure
}

// UTF-8 and ASCII bodies are read without a converter up to their first 8-bit byte: whatever
// stands before it and however far into a block of 32 or 8 bytes it falls, the text must be what
// ICU's own conversion gives, with the same verdict on bytes that are no UTF-8, and the facts must
// be true of the text.
TEST(Charset, Utf8AndAsciiBodiesReadAsIcuReadsThem) {
  const std::string tails[] = {"",
                               "\xC3\xBC",
                               "\xE2\x82\xAC end",
                               "\xF0\x9F\x98\x80",
                               "\xC3(",  // broken UTF-8
                               "\xED\xA0\x80",
                               "\xC0\xAF",
                               "\xFC"};
  for (const char* label : {"utf-8", "UTF8", "us-ascii", ""}) {
    for (size_t prefix = 0; prefix <= 40; ++prefix) {
      for (const std::string& tail : tails) {
        for (const char* line_end : {"\r\n", "\n"}) {
          const std::string bytes =
              std::string(prefix, 'a') + line_end + tail + std::string(prefix % 3, 'z');
          const bool utf8 = std::string_view(label) == "utf-8" || std::string_view(label) == "UTF8";
          icu::UnicodeString want;
          UErrorCode ec = U_ZERO_ERROR;
          icu::UnicodeString icu_utf8 = icu::UnicodeString::fromUTF8(bytes);
          int32_t subs = 0;
          std::u16string room(bytes.size() + 1, u'\0');
          u_strFromUTF8WithSub(room.data(), static_cast<int32_t>(room.size()), nullptr,
                               bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, &subs,
                               &ec);
          ASSERT_TRUE(U_SUCCESS(ec));
          const bool valid = subs == 0;
          if (utf8 || valid) {
            want = icu_utf8;
          } else {
            // ASCII-labelled bytes that are no UTF-8 are Windows-1252.
            want = icu::UnicodeString(bytes.data(), static_cast<int32_t>(bytes.size()),
                                      "windows-1252");
          }
          const std::string what = std::string(label) + " " + std::to_string(prefix) + " " + tail;
          icu::UnicodeString got;
          TextFacts facts;
          ASSERT_TRUE(ConvertUnencodedDataToUnicode(label, bytes, &got, nullptr, &facts)) << what;
          EXPECT_EQ(got, want) << what;
          bool ascii = true;
          for (int32_t i = 0; i < got.length(); ++i) ascii &= got.charAt(i) < 0x80;
          if (facts.known) {
            EXPECT_EQ(facts.ascii, ascii) << what;
            EXPECT_EQ(facts.bareLf, std::string_view(line_end) == "\n") << what;
          }
          EXPECT_EQ(facts.known, tail.empty()) << what;  // all-ASCII texts are known
          // Under the check, UTF-8 that is not valid fails and leaves the text as it was.
          bool invalid = false;
          icu::UnicodeString checked = U("before");
          const bool ok = ConvertUnencodedDataToUnicode(label, bytes, &checked, &invalid);
          EXPECT_EQ(ok, valid || !utf8) << what;
          EXPECT_EQ(invalid, !ok) << what;
          EXPECT_EQ(checked, ok ? want : U("before")) << what;
        }
      }
    }
  }
}

// UTF-8 and ASCII bodies, unencoded or quoted-printable, are read in one pass when their text is
// all ASCII. Whatever the bytes, that reading gives what decoding to bytes and converting them
// gives: the same text, facts, success and refusal, in steps of 32, 16 or 1 bytes. Each awkward
// sequence sits at every place around the steps, and random bodies mix them.
TEST(Charset, OnePassReadOfAsciiTextMatchesDecodeThenConvert) {
  for (int step : {32, 16, 1}) {
    SetWidestTextStepForTesting(step);
    auto check = [step](const std::string& body, const std::string& what_) {
      const std::string what = what_ + " step " + std::to_string(step);
      for (const char* label : {"utf-8", "us-ascii"}) {
        for (TransferEncoding e :
             {TransferEncoding::kIdentity, TransferEncoding::kQuotedPrintable}) {
          const std::string where =
              what + " " + label + (e == TransferEncoding::kIdentity ? "" : " qp");
          icu::UnicodeString want = U("before"), got = U("before");
          TextFacts want_facts, got_facts;
          bool want_invalid = false, got_invalid = false;
          const bool want_ok = ConvertUnencodedDataToUnicode(label, DecodeTransferEncoding(body, e),
                                                             &want, &want_invalid, &want_facts);
          const bool got_ok = ConvertToUnicode(body, label, e, &got, &got_invalid, &got_facts);
          ASSERT_EQ(got_ok, want_ok) << where;
          EXPECT_EQ(got_invalid, want_invalid) << where;
          EXPECT_EQ(got, want) << where;
          EXPECT_EQ(got_facts.known, want_facts.known) << where;
          EXPECT_EQ(got_facts.ascii, want_facts.ascii) << where;
          EXPECT_EQ(got_facts.bareLf, want_facts.bareLf) << where;
          // A quoted-printable body read in one pass is vouched for the splice's line walk
          // exactly when the walk accepts it.
          if (e != TransferEncoding::kQuotedPrintable) {
            EXPECT_TRUE(got_facts.qpLinesOf.empty()) << where;
            continue;
          }
          QpLine line;
          size_t size = 0;
          const bool walk = QpLocateLine(body, 0, &line, &size);
          const std::string decoded = QpDecode(body);
          const bool one_pass =
              got_ok &&
              std::all_of(decoded.begin(), decoded.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
              body.find("= ") == std::string::npos && body.find("=\t") == std::string::npos;
          EXPECT_EQ(!got_facts.qpLinesOf.empty(), walk && one_pass && !body.empty()) << where;
          if (!got_facts.qpLinesOf.empty()) {
            EXPECT_EQ(got_facts.qpLinesOf.data(), body.data()) << where;
            EXPECT_EQ(got_facts.qpLinesOf.size(), body.size()) << where;
          }
        }
      }
    };
    const std::string pieces[] = {
        "=41",  "=3d", "=\r\n", "=\n",    "=",         "= \r\n", "=4",    "=4G",
        "==41", "=\r", "=\rx",  "=C3=BC", "\xC3\xBC",  "\xFC",   "=FC",   "\n",
        "\r\n", "\r",  "=0A",   "=0D=0A", "\r=\r\n\n", "=0D\n",  "\r=0A", std::string(1, '\0')};
    for (const std::string& piece : pieces) {
      for (size_t before = 0; before <= 100; ++before) {
        for (size_t after : {0, 1, 15, 16, 17, 40}) {
          check(std::string(before, 'a') + piece + std::string(after, 'b'),
                "piece " + std::to_string(&piece - pieces) + " at " + std::to_string(before) + "+" +
                    std::to_string(after));
        }
      }
    }
    // Whole lines, the common text: one line just within or just beyond the quoted-printable
    // limit, ending anywhere in a step, among short lines (several line ends a step) that take
    // the body's end out of the steps.
    for (size_t length : {76, 77}) {
      for (size_t lead = 0; lead <= 70; ++lead) {
        for (const char* end : {"\r\n", "\n"}) {
          std::string body = std::string(lead, 'x') + end + std::string(length, 'a') + end;
          for (int k = 0; k < 12; ++k) body += std::string("short line") + end;
          check(body, "line of " + std::to_string(length) + " after " + std::to_string(lead) +
                          (end[1] == '\0' ? " lf" : ""));
        }
      }
    }
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 3000; ++round) {
      std::string body;
      const size_t size = next() % 150;
      while (body.size() < size) {
        const uint32_t r = next() % 100;
        if (r < 70)
          body += static_cast<char>('a' + r % 26);
        else if (r < 80)
          body += pieces[next() % std::size(pieces)];
        else if (r < 90)
          body += "\r\n";
        else
          body += std::string(next() % 20 + 1, ' ');
      }
      check(body, "random " + std::to_string(round));
    }
  }
  SetWidestTextStepForTesting(32);
}

TEST(Charset, NulBytesAreCarriedNotEndOfText) {
  icu::UnicodeString text;
  ASSERT_TRUE(ConvertUnencodedDataToUnicode("iso-8859-1", std::string_view("a\0b", 3), &text));
  EXPECT_EQ(text.length(), 3);
  std::string body, applied;
  ASSERT_TRUE(ConvertToCharset(text, "iso-8859-1", "base64", true, &body, &applied));
  std::string bytes;
  platform::Base64Decode(body, &bytes);
  EXPECT_EQ(bytes, std::string("a\0b", 3));
}

TEST(Charset, TheEncodingNamedIsTheOneApplied) {
  struct Case {
    const char* text;
    const char* encoding;
    const char* applied;
  };
  const Case cases[] = {
      {"ascii", "quoted-printable", "quoted-printable"},
      {"ascii", "Quoted-Printable", "quoted-printable"},
      {"ascii", "BASE64", "base64"},
      {"ascii", "", "7bit"},
      {"Grüße", "8BIT", "8bit"},
      {"Grüße", "7bit", "8bit"},  // 8-bit bytes are not 7bit, whatever was asked for
      {"Grüße", "x-uuencode", "8bit"},
  };
  for (const Case& c : cases) {
    std::string body, applied;
    ASSERT_TRUE(ConvertToCharset(U(c.text), "iso-8859-1", c.encoding, true, &body, &applied));
    EXPECT_EQ(applied, c.applied) << c.encoding;
  }
}

// A CR or LF byte of UTF-16 or UTF-32 text is half a character, never a line end to rewrite.
TEST(Charset, WideCharsetsKeepEveryByteUnderAnyEncoding) {
  const icu::UnicodeString text = U("line\r\nend \u0d0a\u0a0d \U0001F600\n");
  const struct {
    const char* charset;
    const char* encoding;
    const char* applied;
  } cases[] = {
      {"UTF-16BE", "quoted-printable", "quoted-printable"},
      {"utf-16le", "quoted-printable", "quoted-printable"},
      {"UTF-16", "8bit", "base64"},
      {"UTF-32BE", "", "base64"},
      {"UTF-16BE", "base64", "base64"},
  };
  for (const auto& c : cases) {
    std::string body, applied, bytes;
    ASSERT_TRUE(ConvertToCharset(text, c.charset, c.encoding, true, &body, &applied)) << c.charset;
    EXPECT_EQ(applied, c.applied) << c.charset << " " << c.encoding;
    ASSERT_TRUE(UnicodeToCharset(text, c.charset, true, &bytes));
    // The CR LF that ends the body belongs to the boundary line that follows it.
    std::string decoded = DecodeTransferEncoding(body, ParseTransferEncoding(applied));
    if (decoded != bytes && decoded.ends_with("\r\n")) decoded.resize(decoded.size() - 2);
    EXPECT_EQ(decoded, bytes) << c.charset << " " << c.encoding;
  }
}

TEST(Charset, UnrepresentableTextFailsOnlyUnderTheCheck) {
  // Invisible characters too: a soft hyphen or a zero-width joiner is part of the text.
  for (const char* text : {"soft\u00adhyphen", "a\u200db", "\ufeffbom"}) {
    std::string out = "kept";
    EXPECT_FALSE(UnicodeToCharset(U(text), "us-ascii", true, &out)) << text;
    EXPECT_EQ(out, "kept");
  }
  std::string body = "kept", applied;
  EXPECT_FALSE(ConvertToCharset(U("€ 10"), "iso-8859-1", "7bit", true, &body, &applied));
  EXPECT_EQ(body, "kept");
  ASSERT_TRUE(ConvertToCharset(U("€ 10"), "iso-8859-1", "7bit", false, &body, &applied));
  EXPECT_EQ(body, "\x1A 10\r\n");
  EXPECT_FALSE(ConvertToCharset(U("x"), "x-no-such-charset", "", false, &body, &applied));
}

TEST(Charset, Gb2312TextBeyondGb2312IsLabelledGb18030) {
  std::string body, applied, label;
  ASSERT_TRUE(ConvertToCharset(U("中文"), "gb2312", "8bit", true, &body, &applied, &label));
  EXPECT_EQ(label, "gb2312");
  ASSERT_TRUE(ConvertToCharset(U("中文 €"), "gb2312", "8bit", true, &body, &applied, &label));
  EXPECT_EQ(label, "GB18030");
}

// CJK text in UTF-8 is nine quoted-printable characters a character: nothing is cut, and no
// line passes 76 characters in either encoding.
TEST(Charset, LongTextIsNeverCutAndLinesStayShort) {
  icu::UnicodeString text;
  for (int i = 0; i < 3000; ++i) text += U(i % 100 == 50 ? "\n" : "中");
  for (const char* encoding : {"quoted-printable", "base64"}) {
    std::string body, applied;
    ASSERT_TRUE(ConvertToCharset(text, "utf-8", encoding, true, &body, &applied));
    size_t start = 0;
    while (start < body.size()) {
      size_t end = body.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      ASSERT_LE(end - start, 76u) << encoding;
      start = end + 2;
    }
    icu::UnicodeString back;
    ASSERT_TRUE(ConvertToUnicode(body, "utf-8", ParseTransferEncoding(applied), &back));
    // Quoted-printable text mode writes line ends as CR LF and ends the last line; base64 keeps
    // the bytes as they are.
    icu::UnicodeString want = text;
    if (std::string_view(encoding) == "quoted-printable") {
      want.findAndReplace(U("\n"), U("\r\n"));
      want += U("\r\n");
    }
    EXPECT_EQ(back, want) << encoding;
  }
}

TEST(Charset, Base64LinesAreFullAndEndWithCrLf) {
  const std::string one = EncodeTransferEncoding(std::string(57, 'a'), TransferEncoding::kBase64);
  EXPECT_EQ(one.size(), 78u);
  EXPECT_EQ(one.substr(76), "\r\n");
  const std::string two = EncodeTransferEncoding(std::string(58, 'a'), TransferEncoding::kBase64);
  EXPECT_EQ(two.substr(76, 2), "\r\n");
  EXPECT_EQ(two.substr(78), "YQ==\r\n");
}

TEST(Charset, TransferEncodingValuesAreTokensInAnyCase) {
  struct Case {
    const char* value;
    TransferEncoding e;
    bool known;
  };
  const Case cases[] = {
      {"Quoted-printable", TransferEncoding::kQuotedPrintable, true},
      {" BASE64 ", TransferEncoding::kBase64, true},
      {"8BIT", TransferEncoding::kIdentity, true},
      {"binary (raw)", TransferEncoding::kIdentity, true},
      {"", TransferEncoding::kIdentity, true},
      {"base9000", TransferEncoding::kIdentity, false},
  };
  for (const Case& c : cases) {
    bool known = !c.known;
    EXPECT_EQ(ParseTransferEncoding(c.value, &known), c.e) << c.value;
    EXPECT_EQ(known, c.known) << c.value;
  }
  // Invalid quoted-printable stays as written.
  EXPECT_EQ(DecodeTransferEncoding("a=4G=\r\nb =3D", TransferEncoding::kQuotedPrintable),
            "a=4Gb =");
}

TEST(Charset, OnlyTokensMayBeWrittenIntoAHeader) {
  for (const char* good : {"UTF-8", "iso-8859-1", "x-mac_roman", "quoted-printable"})
    EXPECT_TRUE(IsHeaderToken(good)) << good;
  for (const char* bad : {"", "utf-8\r\nBcc: x@y", "a b", "\"utf-8\"", "utf-8;x=1", "ü"})
    EXPECT_FALSE(IsHeaderToken(bad)) << bad;
}

}  // namespace
}  // namespace emailmime
