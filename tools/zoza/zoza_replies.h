// Test support for the end-to-end reply tests: the replies and forwards of the shared corpus with
// the text that must follow the signature in each text part the sender wrote, and the check of a
// signed message against it (testdata/reply_position.py reads the message with Python's email
// package and html.parser, independent of the code under test).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/zoza/zoza_test_util.h"

namespace zoza::testing {

// Where the signature stands in a reply or forward: in each text part the sender wrote, the
// visible text right after it is the quoted header (its first characters here); an empty text
// means the part holds no header and the signature ends it.
struct ReplyCase {
  const char* file;
  std::vector<std::pair<const char*, const char*>> parts;  // subtype, text after the signature
};

inline const ReplyCase kReplies[] = {
    {"forward-german-gmx-html-fw-gesendet-von-an-betreff.eml", {{"html", "Gesendet: Donnerstag"}}},
    {"forward-gmail-html-forwarded-message-gmail-quote-nested.eml",
     {{"plain", "---------- Forwarded message"}, {"html", "---------- Forwarded message"}}},
    {"forward-lotus-notes-enron-forwarded-by-text-libpst.eml",
     {{"plain", "---------------------- Forwarded by Drew"}}},
    {"forward-outlook-italian-border-top-e1e1e1-mixed-with-apple-parts.eml",
     {{"plain", "Da: export@agade.info"}, {"html", "Da: export@agade.info"}}},
    {"forward-thunderbird-forwarded-message-czech-8bit-crlf.eml",
     {{"plain", "-------- Forwarded Message --------"}, {"html", ""}}},
    {"forward-zimbra-mixed-alt-message-rfc822-attached.eml", {{"plain", ""}, {"html", ""}}},
    {"reply-aol-html-original-message-alt.eml",
     {{"plain", "-----Original Message----- From: bob"},
      {"html", "-----Original Message----- From: bob"}}},
    {"reply-apple-mail-blockquote-cite-html-only-qp-via-owa.eml",
     {{"html", "On May 10, 2023 6:35 AM, from"}}},
    {"reply-apple-mail-text-quoted-on-at-wrote.eml", {{"plain", "On 22 Aug 2015, at 19:21"}}},
    {"reply-french-apple-quote-le-a-ecrit-blockquote-cite-ox-related.eml",
     {{"html", "Le 5 août 2020 à 10:46"}}},
    {"reply-german-allinkl-webmail-html-schrieb-am-latin1.eml",
     {{"html", "Hocuri schrieb am 17.03.2021"}}},
    {"reply-german-webde-html-gesendet-von-aw-antwort.eml",
     {{"html", "Gesendet: Montag, 10. April"}}},
    {"reply-german-yahoo-alt-qp-yahoo-quoted-von-gesendet.eml",
     {{"plain", "Von: \"support@example.org\""}, {"html", "Von: \"support@example.org\""}}},
    {"reply-gmail-android-html-gmail-quote-alt-base64-utf8.eml",
     {{"plain", "02.04.2012 14:20 пользователь"}, {"html", "02.04.2012 14:20 пользователь"}}},
    {"reply-gmail-html-gmail-quote-alt-7bit.eml",
     {{"plain", "On Mon, Apr 2, 2012 at 6:26 PM"}, {"html", "On Mon, Apr 2, 2012 at 6:26 PM"}}},
    {"reply-hotmail-html-gt-quoted-headers-alt.eml",
     {{"plain", "Subject: Test From: bob"}, {"html", "Subject: Test From: bob"}}},
    {"reply-iphone-text-qp-soft-break-inside-wrote.eml", {{"plain", "On Apr 3, 2012, at 4:19 PM"}}},
    {"reply-mailinglist-text-original-message-5dash-outlook-express-style.eml",
     {{"plain", "----- Original Message ----- From:"}}},
    {"reply-outlook-chinese-gb2312-8bit-from-mailto-raw-8bit-header.eml",
     {{"plain", "From: 邓惠成 [mailto:"}}},
    {"reply-outlook-french-message-d-origine-text-qp-latin1-pdf.eml",
     {{"plain", "-----Message d'origine----- De : Retour"}}},
    {"reply-outlook2010-html-from-sent-block-alt-latin1.eml",
     {{"plain", "From: xxx@xxx.mailgun.org"}, {"html", "From: xxx@xxx.mailgun.org"}}},
    {"reply-thunderbird-html-moz-cite-prefix-blockquote-crlf.eml",
     {{"plain", "On 5/7/2019 11:44 AM, Paterson"},
      {"html", "On 5/7/2019 11:44 AM, Paterson"},
      {"plain", ""}}},  // the list's footer
    {"reply-thunderbird-text-flowed-wrote.eml", {{"plain", "On 04/02/2012 06:26 PM, Megan One"}}},
    {"reply-thunderbird-text-outlook-style-original-message-from-sent-crlf.eml",
     {{"plain", "-----Original Message----- From: GitHub"}}},
    {"reply-yahoo-html-base64-utf8-on-wrote-blockquote.eml",
     {{"plain", "--- On Wed, 4/4/12"}, {"html", "--- On Wed, 4/4/12"}}},
    {"reply-yahoo-text-original-message.eml", {{"plain", "----- Original Message ----- From:"}}},
    {"reply-zimbra-html-original-message-from-sent.eml",
     {{"plain", "----- Original Message ----- From: bob"},
      {"html", "From: bob@xxx.mailgun.org To:"}}},
};

// Checks where the signature `signature` stands in each text part of the signed message `out`.
inline void ExpectReplyPositions(const std::filesystem::path& out, const std::string& signature,
                                 const std::vector<std::pair<const char*, const char*>>& parts) {
  const std::filesystem::path reader =
      std::filesystem::path(Z_SOURCE_DIR) / "tools/zoza/testdata/reply_position.py";
  std::string report;
  ASSERT_EQ(RunShell("python3 '" + reader.string() + "' '" + out.string() + "' '" + signature + "'",
                     &report),
            0)
      << report;
  std::istringstream lines(report);
  std::string line;
  size_t k = 0;
  for (; std::getline(lines, line); ++k) {
    ASSERT_LT(k, parts.size()) << report;
    const auto& [subtype, after] = parts[k];
    EXPECT_TRUE(line.starts_with(std::string(subtype) + "\t1\t" + after) &&
                (*after != '\0' || line.size() == std::string(subtype).size() + 3))
        << line << "\n"
        << report;
  }
  EXPECT_EQ(k, parts.size()) << report;
}

}  // namespace zoza::testing
