// The header block of an attachment part: whatever a file is called, the block holds exactly its
// three fields, the name quoted only when it is plain printable ASCII and otherwise RFC 2231
// percent-encoded UTF-8 (which Python's email package reads back in the end-to-end tests).
#include "emailmime/attachment_header.h"

#include <gtest/gtest.h>

#include <string>

#include "emailmime/header_block.h"

namespace emailmime {
namespace {

TEST(AttachmentPartHeaders, ANameNeverEndsAFieldOrItsQuotes) {
  struct Case {
    std::string name;
    std::string disposition;  // the Content-Disposition value, unfolded
  } cases[] = {
      {"terms.pdf", "attachment; filename=\"terms.pdf\""},
      {"", "attachment; filename=\"attachment\""},
      {"Grüße.txt", "attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe.txt"},
      {"a\"b\\c.txt", "attachment; filename*=UTF-8''a%22b%5Cc.txt"},
      {"x\r\nBcc: victim@example.com\r\n\r\nhi.pdf",
       "attachment; filename*=UTF-8''x%0D%0ABcc%3A%20victim%40example.com%0D%0A%0D%0Ahi.pdf"},
      {std::string(70, 'a') + "é", "attachment; filename*0*=UTF-8''" + std::string(60, 'a') +
                                       "; filename*1*=" + std::string(10, 'a') + "%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string headers = AttachmentPartHeaders(c.name);
    const HeaderBlock block = SplitHeaderBlock(headers);
    ASSERT_EQ(block.fields.size(), 3u) << headers;
    EXPECT_EQ(block.separator, "\r\n");
    EXPECT_EQ(block.fields[0].name, "Content-Type");
    EXPECT_EQ(block.fields[1].name, "Content-Disposition");
    EXPECT_EQ(Unfold(block.fields[1].value), c.disposition) << headers;
    EXPECT_EQ(block.fields[2].name, "Content-Transfer-Encoding");
  }
}

TEST(AttachmentContentType, ByTheExtensionElseOctetStream) {
  EXPECT_EQ(AttachmentContentType("Terms.PDF"), "application/pdf");
  EXPECT_EQ(AttachmentContentType("card.vcf"), "text/vcard");
  EXPECT_EQ(AttachmentContentType("archive.tar.gz"), "application/gzip");
  EXPECT_EQ(AttachmentContentType("README"), "application/octet-stream");
  EXPECT_EQ(AttachmentContentType("notes.pdf.exe"), "application/octet-stream");
}

}  // namespace
}  // namespace emailmime
