// Signature pictures as bytes: which image format a file holds, told by its first bytes (never by
// its name: a logo saved as "logo.gif" may well be a PNG), and its size in pixels.
//
// The formats, and where their sizes are read (offsets from the start of the file):
//
//   Format  Signature                      Width                       Height
//   GIF     "GIF87a" or "GIF89a"           16-bit LE at 6              16-bit LE at 8
//   PNG     89 "PNG" 0D 0A 1A 0A, "IHDR"   32-bit BE at 16             32-bit BE at 20
//           at 12
//   BMP     "BM", DIB header size (32-bit  core header (size 12): 16-bit LE at 18 and 20;
//           LE at 14) of a known kind      later headers: 32-bit signed LE at 18 and 22 (a
//                                          negative height is a top-down bitmap)
//   JPEG    FF D8 FF                       the first start-of-frame segment (any of C0..CF but
//                                          C4, C8, CC: baseline, extended, progressive,
//                                          lossless, arithmetic), found by hopping segment to
//                                          segment from offset 2: FF (fill FF bytes allowed),
//                                          marker, 16-bit BE length counting itself; the frame
//                                          holds precision (1), height (2 BE), width (2 BE)
//
// A JPEG may start with any application segment (JFIF's APP0, Exif's APP1, Adobe's APP14, ...).
// Every reader checks each offset against the size it was given, and the JPEG walk moves forward
// by at least two bytes a segment, so a damaged file ends the walk instead of looping; markers
// without a length (RSTn, TEM, a second SOI) are stepped over.
//
// Thread-safety: plain functions over caller-owned bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace emailmime {

// The image types of the image list (the numbers are what rich-text image records are given).
enum ImageType : uint16_t {
  kImageUnknown = 0,
  kImageGif = 1,
  kImageJpeg = 2,
  kImageBmp = 3,
  kImagePng = 4,
};

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The format of an image file by its first bytes; kImageUnknown for anything else.
ImageType DetectImageType(std::span<const uint8_t> bytes);
inline ImageType DetectImageType(std::string_view bytes) {
  return DetectImageType(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The MIME subtype of an image type ("gif", "jpeg", "bmp", "png"), empty for kImageUnknown.
std::string_view ImageSubtype(ImageType type);

// The size readers: true with *size set when the bytes are a file of that format whose size can
// be read; false (and *size untouched) otherwise, without reading past the bytes given. *why
// (may be null) names what was wrong, in the words of the system's log lines.
bool GetGIFSize(std::span<const uint8_t> bytes, ImageSize* size, const char** why = nullptr);
bool GetPNGSize(std::span<const uint8_t> bytes, ImageSize* size, const char** why = nullptr);
bool GetBMPSize(std::span<const uint8_t> bytes, ImageSize* size, const char** why = nullptr);
bool GetJPegSize(std::span<const uint8_t> bytes, ImageSize* size, const char** why = nullptr);

// The size of a file of any of the four formats (DetectImageType, then its reader).
bool GetImageSize(std::span<const uint8_t> bytes, ImageSize* size);

}  // namespace emailmime
