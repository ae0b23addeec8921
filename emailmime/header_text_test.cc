// Header texts: encoded words both ways, address lists, dates, Content-Type parameters.
#include "emailmime/header_text.h"

#include <gtest/gtest.h>

#include "emailmime/header_block.h"
#include "emailmime/rfc822_date.h"
#include "platform/time/timedate.h"

namespace emailmime {
namespace {

TEST(HeaderText, DecodesEncodedWordsAndRawBytes) {
  struct Case {
    std::string in, fallback, out;
  };
  const Case cases[] = {
      {"plain text", "", "plain text"},
      {"=?ISO-8859-1?Q?J=FCrgen_M=FCller?=", "", "Jürgen Müller"},
      // Blanks between encoded words vanish; those next to plain text stay.
      {"Re: =?UTF-8?B?w5w=?= =?UTF-8?Q?ber?= x", "", "Re: Über x"},
      {"=?utf-8*de?q?gr=C3=BC=C3=9Fe?=", "", "grüße"},
      {"=?iso-2022-jp?B?GyRCJEgkahsoQg==?=", "", "とり"},
      {"=?unknown-charset?Q?abc?= tail", "", "=?unknown-charset?Q?abc?= tail"},
      {"=?UTF-8?Q?not closed", "", "=?UTF-8?Q?not closed"},
      {"caf\xe9", "", "café"},               // not UTF-8: Windows-1252
      {"\xa4\xa4\xa4\xe5", "big5", "中文"},  // the message's charset
      {"caf\xc3\xa9", "big5", "café"},       // valid UTF-8 stays UTF-8
      {std::string("a\0b", 3), "", "ab"},    // NULs dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeHeaderText(c.in, c.fallback), c.out) << c.in;
  }
  // One character split across two encoded words of the same charset ("é" is C3 A9).
  EXPECT_EQ(DecodeHeaderText("=?UTF-8?Q?=C3?= =?UTF-8?Q?=A9t=C3=A9?=", ""), "été");
}

TEST(HeaderText, EncodedTextDecodesToTheSameText) {
  const std::string texts[] = {
      "Plans",
      "Pläne für 2024 – Ω",
      std::string(300, 'x') + " tail",
      "a =?fake?= word",
      "日本語のとても長い件名です。" + std::string("繰り返し") + "日本語のとても長い件名です。",
      "tab\there",
      [] {
        std::string t = "emoji";
        for (int i = 0; i < 30; ++i) t += "\xF0\x9F\x91\x8B";  // U+1F44B, four bytes each
        return t;
      }(),
      "line\r\nBcc: injected@example.com",
  };
  // Printable ASCII words stay as written; anything else is encoded.
  const std::pair<std::string, bool> as_written[] = {
      {"Plans", true},
      {"tab\there", true},
      {std::string(900, 'x'), true},
      {"a =?fake?= word", false},
      {"line\r\nBcc: x@y", false},
      {std::string(901, 'x'), false},
      {"Pläne", false},
  };
  for (const auto& [t, plain] : as_written) {
    EXPECT_EQ(EncodeHeaderText(t, 9, "\r\n") == t, plain) << t.substr(0, 20);
  }
  for (const std::string& t : texts) {
    std::string enc = EncodeHeaderText(t, 9, "\r\n");
    // Unfolding removes the line ends; decoding must give the text back.
    std::string unfolded;
    for (char c : enc) {
      if (c != '\r' && c != '\n') unfolded.push_back(c);
    }
    EXPECT_EQ(DecodeHeaderText(unfolded, ""), t) << enc;
    // Encoded words fold freely: no line passes 78 bytes ("Subject: " is 9 of the first).
    if (enc.starts_with("=?")) {
      size_t used = 9, start = 0;
      for (size_t nl; (nl = enc.find("\r\n", start)) != std::string::npos; start = nl + 2) {
        EXPECT_LE(used + nl - start, 78u) << enc;
        used = 0;
      }
      EXPECT_LE(used + enc.size() - start, 78u) << enc;
    }
  }
}

TEST(HeaderText, AddressLists) {
  EXPECT_EQ(
      SplitAddressList("\"Doe, Jane\" <jane@x>, bob@x (Bob, B.), grp: c@x, d@x;, e@x"),
      (std::vector<std::string>{"\"Doe, Jane\" <jane@x>", "bob@x (Bob, B.)", "c@x", "d@x", "e@x"}));
  EXPECT_EQ(SplitAddressList("undisclosed-recipients:;"), std::vector<std::string>{});
  EXPECT_EQ(SplitAddressList("<@route,@x:a@b>"), std::vector<std::string>{"<@route,@x:a@b>"});
  // Folded lists: line ends are left out of the entries, except one escaped inside quotes or a
  // comment, which is part of the text.
  EXPECT_EQ(SplitAddressList("a@x,\r\n b@x,\r\n\tJane\r\n Doe <j@x>, grp:\r\n c@x;\r\n"),
            (std::vector<std::string>{"a@x", "b@x", "Jane Doe <j@x>", "c@x"}));
  EXPECT_EQ(SplitAddressList("d@x (x\r\ny), \"q\\\r\n\" <q@x>, \r\n"),
            (std::vector<std::string>{"d@x (xy)", "\"q\\\r\" <q@x>"}));
  EXPECT_EQ(AddrSpecOf("\"A <not> B\" <a@b>"), "a@b");
  EXPECT_EQ(AddrSpecOf("bob@x (Bob)"), "bob@x");
  EXPECT_EQ(EncodeMailbox("Jürgen <j@x>"), "=?UTF-8?B?SsO8cmdlbg==?= <j@x>");
  EXPECT_EQ(EncodeMailbox("\"Doe, Jane\" <jane@x>"), "\"Doe, Jane\" <jane@x>");
  // A line end in an item value never reaches the header as one.
  for (const char* evil :
       {"Eve <e@x>\r\nBcc: all@x", "Eve\r\nBcc: all@x", "Ève <e@x\r\nBcc: a@x>"}) {
    std::string enc = EncodeMailbox(evil);
    EXPECT_EQ(enc.find_first_of("\r\n"), std::string::npos) << enc;
  }
}

TEST(Rfc822Date, ReadsWhatMailersWrite) {
  const std::pair<const char*, int64_t> cases[] = {
      {"Thu, 18 Oct 2012 22:48:39 -0700", 1350625719},
      {"18 Oct 2012 22:48:39 -0700 (PDT)", 1350625719},
      {"Thu, 18 Oct 2012 22:48 PDT", 1350625680},
      {"Sun, 20 Feb 2000 22:07:29 +0900 (JST)", 951052049},
      {"Mon, 1 Jan 24 11:00 +0100", 1704103200},
      {"Wed, 4 Apr 2001 13:19:00 -0700 (PDT),Wed, 4 Apr 2001 13:19:00 -0700", 986415540},
      {"Oct 18 2012 22:48:39 GMT", 1350600519},
      {"Thu, 18 Oct 2012 22:48:39 +0000", 1350600519},
  };
  for (const auto& [text, unix_time] : cases) {
    platform::TIMEDATE td;
    ASSERT_TRUE(ParseRfc822Date(text, &td)) << text;
    EXPECT_EQ(platform::TimeDateToUnix(td), unix_time) << text;
  }
  for (const char* bad : {"", "not a date", "31 Feb 2020 10:00", "1 Foo 2020 10:00", "1 Jan 2020",
                          "99 Jan 2020 10:00", "1 Jan 2020 25:00"}) {
    platform::TIMEDATE td;
    EXPECT_FALSE(ParseRfc822Date(bad, &td)) << bad;
  }
  EXPECT_EQ(FormatRfc822Date(platform::TimeDateFromUnix(1350600519)),
            "Thu, 18 Oct 2012 22:48:39 +0000");
}

TEST(HeaderBlock, ContentTypeParameters) {
  struct Case {
    const char* value;
    const char* type;
    const char* boundary;
    const char* charset;
  };
  const Case cases[] = {
      {" multipart/mixed; boundary=\"=_mixed 005C_=\"", "multipart/mixed", "=_mixed 005C_=", ""},
      {" multipart/alternative; boundary = nextPart", "multipart/alternative", "nextPart", ""},
      {" Multipart/Related;\r\n\ttype=\"text/html\";\r\n boundary=\"b;c\"", "multipart/related",
       "b;c", ""},
      {" text/plain; charset=\"UTF-8\"; boundary=x; boundary=y", "text/plain", "x", "UTF-8"},
      {" text/plain (comment); charset=us-ascii", "text/plain", "", "us-ascii"},
      {" multipart/mixed; boundary=\"unclosed", "multipart/mixed", "unclosed", ""},
      {" multipart/mixed; boundary=\"trail  \"", "multipart/mixed", "trail", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    ContentType ct = ParseContentType(c.value);
    EXPECT_EQ(ct.type, c.type) << c.value;
    EXPECT_EQ(ct.boundary, c.boundary) << c.value;
    EXPECT_EQ(ct.charset, c.charset) << c.value;
  }
}

}  // namespace
}  // namespace emailmime
