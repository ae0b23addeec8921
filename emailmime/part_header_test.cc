// Rewriting a text part's header block: only the charset and the transfer encoding change.
#include "emailmime/part_header.h"

#include <gtest/gtest.h>

namespace emailmime {
namespace {

TEST(PartHeader, OnlyCharsetAndEncodingChange) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // Other parameters and fields stay byte for byte.
      {"Content-Type: text/plain; charset=iso-8859-1; format=flowed\r\n"
       "Content-Transfer-Encoding: 8bit\r\nContent-ID: <a@b>\r\n\r\n",
       "Content-Type: text/plain; charset=\"UTF-8\"; format=flowed\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\nContent-ID: <a@b>\r\n\r\n"},
      // A quoted value, a parameter name in another case, blanks around "=".
      {"Content-Type: text/html; name=\"x;charset=y.htm\"; CharSet = \"us-ascii\"\r\n\r\n",
       "Content-Type: text/html; name=\"x;charset=y.htm\"; CharSet = \"UTF-8\"\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n"},
      // No charset: added; LF line ends stay LF; a second encoding field goes.
      {"content-type: text/plain\ncontent-transfer-encoding: 7BIT\nContent-Transfer-Encoding: "
       "base64\nX-Client: y\n\n",
       "content-type: text/plain; charset=\"UTF-8\"\ncontent-transfer-encoding: "
       "quoted-printable\nX-Client: y\n\n"},
      // A folded Content-Type keeps its folding.
      {"Content-Type: text/plain;\r\n\tcharset=\"koi8-r\"\r\n\r\n",
       "Content-Type: text/plain;\r\n\tcharset=\"UTF-8\"\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n"},
      // No Content-Type at all (the MIME default): one is added.
      {"MIME-Version: 1.0\r\n\r\n",
       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RewriteTextPartHeader(c.in, "text/plain", false, "UTF-8", "quoted-printable"), c.out)
        << c.in;
  }
}

TEST(PartHeader, APlainPartBecomesHtml) {
  EXPECT_EQ(RewriteTextPartHeader("Content-Type: text/plain; charset=utf-8; format=flowed\r\n"
                                  "Content-Disposition: inline\r\n\r\n",
                                  "text/html", true, "utf-8", "7bit"),
            "Content-Type: text/html; charset=\"utf-8\"\r\nContent-Disposition: inline\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\n");
}

}  // namespace
}  // namespace emailmime
