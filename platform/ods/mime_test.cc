/*
 * Tests the byte layout, round trip and error cases of MIME part items and file object
 * descriptors, writing values with the Append functions and reading them back with the split and
 * read functions.
 */
#include "platform/ods/mime.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ods/fileobject.h"

namespace platform {
namespace {

using Bytes = std::vector<BYTE>;

TEST(MimePartTest, HeaderLayoutAndSplit) {
  MIME_PART h;
  h.Flags = MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS;
  h.PartType = MIME_PART_BODY;
  // A non-zero spare shows both that spares survive and, in the expected bytes, that DWORDs are
  // stored little-endian.
  h.Spare3 = 0xA1B2C3D4;  // spares are kept, not zeroed
  const std::string boundary = "--b1\r\n", headers = "Content-Type: text/plain\r\n\r\n",
                    body = "Hello\r\n";
  Bytes value;
  ASSERT_EQ(AppendMimePart(h, boundary, headers, body, true, &value), NOERROR);
  ASSERT_EQ(value.size(), 2 + 20 + boundary.size() + headers.size() + body.size());
  // The first 22 bytes are the 2-byte type word and the 20-byte header.
  const Bytes head(value.begin(), value.begin() + 22);
  const Bytes expected = {25, 0,           // TYPE_MIME_PART
                          2,  0,           // version, spare
                          3,  0, 0,    0,  // flags
                          2,  0,           // part type, spare
                          41, 0,           // byte count 6 + 28 + 7
                          6,  0, 28,   0,  // boundary and headers lengths
                          0,  0, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(head, expected);

  MimePartView v;
  ASSERT_EQ(MimePartSplitValue(value, &v), NOERROR);
  EXPECT_EQ(v.boundary, boundary);
  EXPECT_EQ(v.headers, headers);
  EXPECT_EQ(v.body, body);
  EXPECT_EQ(v.header.Spare3, 0xA1B2C3D4u);
  EXPECT_EQ(v.header.ByteCount, 41);
  Bytes again;
  // Writing the split view again must give the same bytes, so nothing is lost in a round trip.
  ASSERT_EQ(AppendMimePart(v.header, v.boundary, v.headers, v.body, true, &again), NOERROR);
  EXPECT_EQ(again, value);

  // Cut anywhere before the end of the body: short.
  for (size_t n = 0; n < value.size(); ++n) {
    MimePartView cut;
    const STATUS s = MimePartSplitValue(std::span<const BYTE>(value).first(n), &cut);
    EXPECT_EQ(s, ERR_ODS_SHORT) << n;
  }
  // Bytes after the byte count are not part of the body.
  value.push_back('!');
  ASSERT_EQ(MimePartSplitValue(value, &v), NOERROR);
  EXPECT_EQ(v.body, body);
}

TEST(MimePartTest, RefusesDamagedAndOversizedParts) {
  Bytes value;
  ASSERT_EQ(AppendMimePart(MIME_PART{}, "--b\r\n", "H: v\r\n\r\n", "x", false, &value), NOERROR);
  MimePartView v;
  // Offset 12 of data without a type word is the low byte of the headers length, now 255, and 5 +
  // 255 passes the byte count of 14.
  value[12] = 0xFF;  // headers length past the byte count
  EXPECT_EQ(MimePartSplit(value, &v), ERR_ODS_BAD);

  Bytes other;
  ASSERT_EQ(AppendMimePart(MIME_PART{}, "", "", "x", true, &other), NOERROR);
  // 1 is TYPE_COMPOSITE.
  other[0] = 1;  // a rich-text value
  EXPECT_EQ(MimePartSplitValue(other, &v), ERR_ITEM_TYPE);

  Bytes out;
  // 5 boundary bytes plus 65531 body bytes make 65536, one past the limit.
  EXPECT_EQ(AppendMimePart(MIME_PART{}, "--b\r\n", "", std::string(65531, 'x'), false, &out),
            ERR_ODS_TOO_LARGE);
  EXPECT_TRUE(out.empty());
  // 65530 brings the total to exactly 65535, which is accepted.
  ASSERT_EQ(AppendMimePart(MIME_PART{}, "--b\r\n", "", std::string(65530, 'x'), false, &out),
            NOERROR);
  ASSERT_EQ(MimePartSplit(out, &v), NOERROR);
  EXPECT_EQ(v.body.size(), 65530u);
}

TEST(FileObjectTest, DescriptorLayoutAndRoundTrip) {
  FILEOBJECT f;
  f.Header.RRV = 0x01020304;
  f.HostType = FILE_HOST_UNIX;
  f.Flags = FILE_FLAG_INDOC;
  f.FileAttributes = FILE_ATTR_READONLY;
  f.FileSize = 123456;
  f.FileCreated = TIMEDATE{{1, 2461387}};
  f.FileModified = TIMEDATE{{2, 2461388}};
  Bytes value;
  ASSERT_EQ(AppendFileObject(f, "search.html", true, &value), NOERROR);
  ASSERT_EQ(value.size(), 2u + 36 + 11);
  EXPECT_EQ(value[0] | value[1] << 8, TYPE_OBJECT);
  const std::span<const BYTE> data = std::span<const BYTE>(value).subspan(2);
  // Object type 0, then RRV 0x01020304 in little-endian order, then name length 11.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), (Bytes{0, 0, 4, 3, 2, 1, 11, 0}));
  EXPECT_EQ(data[16] | data[17] << 8 | data[18] << 16, 123456);
  EXPECT_EQ(std::string(data.begin() + 36, data.end()), "search.html");

  FileObjectView v;
  ASSERT_EQ(ReadFileObject(data, &v), NOERROR);
  EXPECT_EQ(v.name, "search.html");
  // The append set the name length from the name, so the expected struct needs it before
  // comparing.
  f.FileNameLength = 11;
  EXPECT_EQ(v.file, f);
  EXPECT_FALSE(FileObjectIsCompressed(v.file));
  Bytes again;
  ASSERT_EQ(AppendFileObject(v.file, v.name, true, &again), NOERROR);
  EXPECT_EQ(again, value);

  for (size_t n = 0; n < data.size(); ++n) {
    EXPECT_EQ(ReadFileObject(data.first(n), &v), ERR_ODS_SHORT) << n;
  }
}

TEST(FileObjectTest, CompressionAndDamage) {
  FILEOBJECT f;
  f.CompressionType = FILE_COMPRESS_LZ1;
  EXPECT_TRUE(FileObjectIsCompressed(f));
  f.CompressionType = FILE_COMPRESS_NONE;
  f.Flags = FILE_FLAG_COMPRESSED;
  EXPECT_TRUE(FileObjectIsCompressed(f));

  Bytes data;
  ASSERT_EQ(AppendFileObject(FILEOBJECT{}, "a.gif", false, &data), NOERROR);
  // Without a type word, byte 0 is the low byte of the object type.
  data[0] = 7;  // not a file object
  FileObjectView v;
  EXPECT_EQ(ReadFileObject(data, &v), ERR_ODS_BAD);
  // 0x10000 is 65536 bytes, one past what the WORD name length can hold.
  EXPECT_EQ(AppendFileObject(FILEOBJECT{}, std::string(0x10000, 'n'), false, &data),
            ERR_ODS_TOO_LARGE);
}

}  // namespace
}  // namespace platform
