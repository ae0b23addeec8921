// The why texts are the system's own log lines ("ond of datasize" included): keep them as they
// are.
#include "emailmime/image_info.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/ods/ods.h"

namespace emailmime {

namespace {

// Fail hands one of these texts back through *why, and the reader picks which one; kJpegPastEnd
// covers both a cut file and a frame too short to hold its size.
constexpr char kBmpBadHeader[] = "BMPSIZE BAD HEADER";
constexpr char kJpegNoHeader[] = "GetJPegSize- failed to detect header(1)";
constexpr char kJpegNotBlock[] = "GetJPegSize-Not Start of Block";
constexpr char kJpegPastEnd[] = "GetJPegSize-Passed ond of datasize";
constexpr char kJpegNoFrame[] = "GetJPegSize-no frame header";
constexpr char kGifBadHeader[] = "GetGIFSize-bad header";
constexpr char kPngBadHeader[] = "GetPNGSize-bad header";

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Returns false so a reader can fail in one statement; *why is set only when the caller gave a
// place for it, and *size is not touched.
bool Fail(const char** why, const char* text) {
  if (why != nullptr) *why = text;
  return false;
}

// Compares bytes from the start, so a span shorter than the prefix never matches: "GIF8" is no
// GIF.
bool StartsWith(std::span<const uint8_t> b, std::string_view prefix) {
  if (b.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (b[i] != static_cast<uint8_t>(prefix[i])) return false;
  return true;
}

// Big-endian fields (JPEG, PNG); the caller has checked that the bytes are there.
uint32_t Be16(std::span<const uint8_t> b, size_t at) {
  // High byte first, so bytes 01 2C read as 300.
  return (uint32_t{b[at]} << 8) | b[at + 1];
}
uint32_t Be32(std::span<const uint8_t> b, size_t at) {
  // Two 16-bit halves, high first: 00 01 11 70 give 70000.
  return (Be16(b, at) << 16) | Be16(b, at + 2);
}

// The DIB header sizes of the bitmap versions (core, info, v2, v3, OS/2 2, v4, v5).
bool KnownDibHeader(uint32_t size) {
  // A "BM" file counts as a bitmap only when the header size at offset 14 is one of these; text
  // that merely starts with "BM" stays unknown.
  switch (size) {
    case 12:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      return true;
    default:
      return false;
  }
}

// Start-of-frame markers: C0..CF except DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameMarker(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Markers that stand alone, without a length: TEM, RST0..RST7, SOI.
bool IsStandaloneMarker(uint8_t m) {
  return m == 0x01 || (m >= 0xD0 && m <= 0xD8);
}

}  // namespace

// GIF and PNG are told by whole signatures and JPEG by three bytes; BMP also needs 18 bytes so
// that the header size at 14 can be read.
ImageType DetectImageType(std::span<const uint8_t> b) {
  if (StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a")) return kImageGif;
  if (b.size() >= sizeof kPngSignature &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), b.begin()))
    return kImagePng;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return kImageJpeg;
  if (StartsWith(b, "BM") && b.size() >= 18) {
    platform::OdsReader r(b, 14);
    if (KnownDibHeader(r.U32())) return kImageBmp;
  }
  return kImageUnknown;
}

// Empty for kImageUnknown, and for any value outside the enum, since both reach the final return.
std::string_view ImageSubtype(ImageType type) {
  switch (type) {
    case kImageGif:
      return "gif";
    case kImageJpeg:
      return "jpeg";
    case kImageBmp:
      return "bmp";
    case kImagePng:
      return "png";
    case kImageUnknown:
      break;
  }
  return {};
}

// Ten bytes hold the six-byte signature, the width at 6 and the height at 8.
bool GetGIFSize(std::span<const uint8_t> b, ImageSize* size, const char** why) {
  if (!(StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a")) || b.size() < 10)
    return Fail(why, kGifBadHeader);
  platform::OdsReader r(b, 6);
  size->width = r.U16();
  size->height = r.U16();
  return true;
}

// Twenty-four bytes reach the end of the height at 20..23, and "IHDR" must be the chunk type at
// 12.
bool GetPNGSize(std::span<const uint8_t> b, ImageSize* size, const char** why) {
  if (DetectImageType(b) != kImagePng || b.size() < 24 || !StartsWith(b.subspan(12), "IHDR"))
    return Fail(why, kPngBadHeader);
  size->width = Be32(b, 16);
  size->height = Be32(b, 20);
  return true;
}

bool GetBMPSize(std::span<const uint8_t> b, ImageSize* size, const char** why) {
  if (DetectImageType(b) != kImageBmp) return Fail(why, kBmpBadHeader);
  platform::OdsReader r(b, 14);
  const uint32_t header = r.U32();
  // Core header: 16-bit width and height, checked by r.ok() before *size is set.
  if (header == 12) {
    const uint32_t width = r.U16();
    const uint32_t height = r.U16();
    if (!r.ok()) return Fail(why, kBmpBadHeader);
    size->width = width;
    size->height = height;
    return true;
  }
  const int32_t width = static_cast<int32_t>(r.U32());
  const int32_t height = static_cast<int32_t>(r.U32());
  // A negative width is refused, and so is INT32_MIN, because negating it would not fit an
  // int32_t.
  if (!r.ok() || width < 0 || height == INT32_MIN) return Fail(why, kBmpBadHeader);
  size->width = static_cast<uint32_t>(width);
  // A negative height marks a top-down bitmap: -60 is reported as 60.
  size->height = static_cast<uint32_t>(height < 0 ? -height : height);
  return true;
}

bool GetJPegSize(std::span<const uint8_t> b, ImageSize* size, const char** why) {
  if (DetectImageType(b) != kImageJpeg) return Fail(why, kJpegNoHeader);
  size_t pos = 2;
  for (;;) {
    if (pos >= b.size()) return Fail(why, kJpegPastEnd);
    if (b[pos] != 0xFF) return Fail(why, kJpegNotBlock);
    while (pos < b.size() && b[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= b.size()) return Fail(why, kJpegPastEnd);
    const uint8_t marker = b[pos++];
    if (IsStandaloneMarker(marker)) continue;
    // End of image, or the scan data begins: no frame header came before.
    if (marker == 0xD9 || marker == 0xDA) return Fail(why, kJpegNoFrame);
    if (pos + 2 > b.size()) return Fail(why, kJpegPastEnd);
    const uint32_t length = Be16(b, pos);
    // The length counts its own two bytes, so 0 or 1 would not carry pos past the length field;
    // refusing them makes every hop move on by at least two bytes.
    if (length < 2) return Fail(why, kJpegNotBlock);
    if (IsFrameMarker(marker)) {
      // length(2) precision(1) height(2) width(2)
      if (length < 7 || pos + 7 > b.size()) return Fail(why, kJpegPastEnd);
      size->height = Be16(b, pos + 3);
      size->width = Be16(b, pos + 5);
      return true;
    }
    // Skips the length field and the payload to the next FF: an APP0 whose length 16 starts at 4
    // sends pos to 20. A length that runs past the end is caught at the top of the loop.
    pos += length;
  }
}

// The readers are called without why, and each one checks its format again.
bool GetImageSize(std::span<const uint8_t> b, ImageSize* size) {
  switch (DetectImageType(b)) {
    case kImageGif:
      return GetGIFSize(b, size);
    case kImagePng:
      return GetPNGSize(b, size);
    case kImageBmp:
      return GetBMPSize(b, size);
    case kImageJpeg:
      return GetJPegSize(b, size);
    case kImageUnknown:
      break;
  }
  return false;
}

}  // namespace emailmime
