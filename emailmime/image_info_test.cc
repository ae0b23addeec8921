// Image types and sizes: a table of small files of each format (JPEG with JFIF, Exif and Adobe
// starts, progressive and baseline frames, fill bytes and standalone markers before the frame),
// and damaged files: every file cut at every length, a segment length of zero or one (which
// would never move the walk on), a length that runs past the end.
#include "emailmime/image_info.h"

#include <gtest/gtest.h>

#include <string>

namespace emailmime {
namespace {

// A view of the string's bytes that is valid while the string lives; each caller passes a string
// that outlives the call.
std::span<const uint8_t> Bytes(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Big-endian, for JPEG lengths and sizes; Le16 writes the low byte first, so Le16(640) gives 80
// 02.
std::string Be16(int v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
std::string Le16(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string Le32(int32_t v) {
  // Goes through unsigned so a negative value keeps its two's-complement bytes: -60 becomes C4 FF
  // FF FF, which GetBMPSize reads back as a top-down height.
  const uint32_t u = static_cast<uint32_t>(v);
  return Le16(static_cast<int>(u & 0xFFFF)) + Le16(static_cast<int>(u >> 16));
}

// Width at 6 and height at 8, followed by three more header bytes.
std::string Gif(int w, int h) {
  return "GIF89a" + Le16(w) + Le16(h) + std::string("\x80\x00\x00", 3);
}
// The first sixteen bytes hold the signature, the chunk length and "IHDR". Width and height follow
// as 32-bit big-endian values built from two halves, so Png(300, 70000) puts 00 00 01 2C at 16 and
// 00 01 11 70 at 20.
std::string Png(uint32_t w, uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16) + Be16(w >> 16) +
         Be16(w & 0xFFFF) + Be16(h >> 16) + Be16(h & 0xFFFF) +
         std::string("\x08\x02\x00\x00\x00", 5);
}
// Header size 40 lands at 14, width at 18 and height at 22, each as 32-bit little-endian.
std::string BmpInfo(int32_t w, int32_t h) {
  return "BM" + Le32(70) + Le32(0) + Le32(54) + Le32(40) + Le32(w) + Le32(h) + Le16(1) + Le16(24);
}
// Header size 12 at 14, then a 16-bit width at 18 and height at 20.
std::string BmpCore(int w, int h) {
  return "BM" + Le32(40) + Le32(0) + Le32(26) + Le32(12) + Le16(w) + Le16(h) + Le16(1) + Le16(24);
}

// A segment: FF, marker, length (counting itself), payload.
std::string Segment(int marker, const std::string& payload) {
  // The length is the payload plus its own two bytes, so a 14-byte payload gets length 16.
  return std::string("\xFF", 1) + static_cast<char>(marker) +
         Be16(static_cast<int>(payload.size()) + 2) + payload;
}
std::string Frame(int marker, int w, int h) {
  // The precision byte comes first, so, counting from the length field, the height sits at +3 and
  // the width at +5, where GetJPegSize reads them.
  return Segment(marker,
                 std::string("\x08", 1) + Be16(h) + Be16(w) + std::string("\x03\x01\x22\x00", 4));
}
const std::string kSoi("\xFF\xD8", 2);
const std::string kJfif = Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
// The 300-byte filler makes the walk hop over one long segment.
const std::string kExif = Segment(0xE1, std::string("Exif\0\0MM\0*", 10) + std::string(300, 'x'));
const std::string kTable = Segment(0xDB, std::string(65, '\x01'));
// Placed after a frame, the scan is never reached; placed before any frame, it is where the walk
// gives up.
const std::string kScan = Segment(0xDA, std::string(10, '\x02')) + "scan data";

TEST(ImageInfo, TellsTypesByTheirBytesAndReadsSizes) {
  struct Case {
    const char* what;
    std::string bytes;
    ImageType type;
    uint32_t width, height;
  };
  // In the fill-bytes case the three FF stand in for the JFIF segment's own leading FF (hence
  // substr(1)), and FF D0 is a restart marker with no length for the walk to step over.
  const Case cases[] = {
      {"gif", Gif(48, 24), kImageGif, 48, 24},
      {"gif87a", "GIF87a" + Le16(640) + Le16(480) + "xx", kImageGif, 640, 480},
      {"png", Png(300, 70000), kImagePng, 300, 70000},
      {"bmp info header", BmpInfo(120, 60), kImageBmp, 120, 60},
      {"bmp top-down", BmpInfo(120, -60), kImageBmp, 120, 60},
      {"bmp core header", BmpCore(33, 17), kImageBmp, 33, 17},
      {"jpeg jfif baseline", kSoi + kJfif + kTable + Frame(0xC0, 200, 100) + kScan, kImageJpeg, 200,
       100},
      {"jpeg exif", kSoi + kExif + kTable + Frame(0xC0, 4032, 3024) + kScan, kImageJpeg, 4032,
       3024},
      {"jpeg progressive", kSoi + kJfif + Frame(0xC2, 64, 32) + kScan, kImageJpeg, 64, 32},
      {"jpeg adobe app14, huffman table first",
       kSoi + Segment(0xEE, "Adobe\0\x64\0\0\0\0\x01") + Segment(0xC4, std::string(20, '\0')) +
           Frame(0xC1, 10, 20),
       kImageJpeg, 10, 20},
      {"jpeg fill bytes and restart marker",
       kSoi + "\xFF\xFF\xFF" + kJfif.substr(1) + "\xFF\xD0" + Frame(0xC0, 7, 9), kImageJpeg, 7, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DetectImageType(Bytes(c.bytes)), c.type);
    ImageSize size;
    // A failed ASSERT ends the whole test, not only this case.
    ASSERT_TRUE(GetImageSize(Bytes(c.bytes), &size));
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
  EXPECT_EQ(ImageSubtype(kImageJpeg), "jpeg");
  EXPECT_EQ(ImageSubtype(kImageUnknown), "");
}

TEST(ImageInfo, RefusesWhatIsNoImage) {
  // The "BMP file as text" entry starts with "BM" and is long enough, but its bytes at 14 are no
  // known header size.
  const std::string texts[] = {"",
                               "GIF8",
                               "BMP file as text, long enough to pass the header",
                               "\xFF\xD8",
                               std::string("\x89PNX\r\n\x1a\n", 8),
                               "<html>logo</html>"};
  for (const std::string& t : texts) {
    EXPECT_EQ(DetectImageType(Bytes(t)), kImageUnknown) << t;
    // Starts at {1, 1} so the checks below show that a refused file leaves *size as it was.
    ImageSize size{1, 1};
    EXPECT_FALSE(GetImageSize(Bytes(t), &size));
    EXPECT_EQ(size.width, 1u);
  }
}

TEST(ImageInfo, DamagedJpegEndsTheWalk) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* why;
  };
  // "length past the end" sends pos beyond the bytes and fails on the next pass. "frame cut short"
  // claims 17 bytes but ends two bytes after its length field. The "garbage" case fails where the
  // walk, past the JFIF segment, finds 'g' instead of FF.
  const Case cases[] = {
      // A length of 0 or 1 would leave the walk where it is.
      {"length 0", kSoi + std::string("\xFF\xE1\x00\x00", 4) + Frame(0xC0, 1, 1),
       "GetJPegSize-Not Start of Block"},
      {"length 1", kSoi + std::string("\xFF\xE1\x00\x01", 4) + Frame(0xC0, 1, 1),
       "GetJPegSize-Not Start of Block"},
      {"length past the end", kSoi + std::string("\xFF\xE1\x7F\xFF", 4) + "short",
       "GetJPegSize-Passed ond of datasize"},
      {"no marker where a segment starts", kSoi + kJfif + "garbage" + Frame(0xC0, 1, 1),
       "GetJPegSize-Not Start of Block"},
      {"scan before any frame", kSoi + kJfif + kScan, "GetJPegSize-no frame header"},
      {"frame cut short", kSoi + kJfif + "\xFF\xC0\x00\x11\x08\x00",
       "GetJPegSize-Passed ond of datasize"},
  };
  for (const Case& c : cases) {
    ImageSize size;
    // Null at first, so EXPECT_STREQ fails if the reader never set a reason.
    const char* why = nullptr;
    EXPECT_FALSE(GetJPegSize(Bytes(c.bytes), &size, &why)) << c.what;
    EXPECT_STREQ(why, c.why) << c.what;
  }
}

// Each reader, given every prefix of a good file, either reads the right size or says no, and
// never reads past what it was given (the sanitizer build checks the reads).
TEST(ImageInfo, EveryCutOfAFileIsReadSafely) {
  const std::string files[] = {Gif(48, 24), Png(5, 6), BmpInfo(7, 8), BmpCore(9, 10),
                               kSoi + kExif + kTable + Frame(0xC2, 11, 12) + kScan};
  for (const std::string& f : files) {
    ImageSize whole;
    ASSERT_TRUE(GetImageSize(Bytes(f), &whole));
    // Proper prefixes only, from empty upward. A prefix may still be read once it holds the size
    // fields (a GIF from 10 bytes, the JPEG once its frame is whole), and then it must agree with
    // the whole file.
    for (size_t n = 0; n < f.size(); ++n) {
      const std::string cut = f.substr(0, n);
      ImageSize size;
      if (GetImageSize(Bytes(cut), &size)) {
        EXPECT_EQ(size.width, whole.width) << n;
        EXPECT_EQ(size.height, whole.height) << n;
      }
    }
  }
}

}  // namespace
}  // namespace emailmime
