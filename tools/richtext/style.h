// What the HTML and record directions of tools/richtext share: the 16-colour palette, the fixed
// faces and their CSS families, and a picture's format and pixel size.
//
// Thread-safe; constants and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace rtconv::style {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};
// The palette that CDTEXT colours index.
inline constexpr std::array<Rgb, 16> kPalette = {{
    {0, 0, 0},
    {255, 255, 255},
    {255, 0, 0},
    {0, 255, 0},
    {0, 0, 255},
    {255, 0, 255},
    {255, 255, 0},
    {0, 255, 255},
    {128, 0, 0},
    {0, 128, 0},
    {0, 0, 128},
    {128, 0, 128},
    {128, 128, 0},
    {0, 128, 128},
    {128, 128, 128},
    {192, 192, 192},
}};

// The palette index nearest to a CSS colour ("#rgb", "#rrggbb", "rgb(r,g,b)" or a basic colour
// name); -1 when the text is no colour.
int ParseColor(std::string_view css);
// "#rrggbb" of a palette index (black for one out of range).
std::string ColorHex(platform::BYTE index);

// The CSS family of a fixed face, "" for table faces.
std::string_view FixedFaceFamily(platform::BYTE face);
// The fixed face of a CSS generic family or a well-known face of it, -1 for another name.
int FixedFaceOf(std::string_view family);

// Point size of an HTML font size 1..7 ("+1"/"-1" relative to 3), 0 when not a size.
int FontSizeAttribute(std::string_view value);
// Point size of a CSS font-size ("12pt", "16px", "1.2em" of 10pt, small/medium/large...), 0 when
// not understood.
int CssFontSize(std::string_view value);

struct PictureInfo {
  platform::WORD type = 0;  // CDIMAGETYPE_*, 0 when the format is not one records can carry
  platform::WORD width = 0, height = 0;
  std::string_view mime_type;
};
// Format and pixel size from the bytes (GIF, JPEG, BMP: the formats image records carry), read by
// emailmime/image_info.h; type 0 for anything else or a size that cannot be read.
PictureInfo SniffPicture(std::string_view bytes);
std::string_view PictureMimeType(platform::WORD type);

}  // namespace rtconv::style
