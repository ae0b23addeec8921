// The palette, faces, sizes and picture sniffing shared by both directions of tools/richtext.
#include "tools/richtext/style.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <algorithm>
#include <span>

#include "emailmime/image_info.h"
#include "platform/base/ascii.h"
#include "platform/ods/cd_graphic.h"
#include "platform/ods/cd_text.h"

namespace rtconv::style {

using namespace platform;

namespace {

// Returns the digit's value, or -1 for any other character.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the palette entry with the smallest squared RGB distance; only a strictly smaller distance
// replaces the best, so ties keep the lowest index, and an empty palette gives 0.
int Nearest(int r, int g, int b) {
  int best = 0;
  long best_d = -1;
  for (size_t i = 0; i < kPalette.size(); ++i) {
    long dr = r - kPalette[i].r, dg = g - kPalette[i].g, db = b - kPalette[i].b;
    long d = dr * dr + dg * dg + db * db;
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// A leading decimal number of `s` (digits and one point), and the rest after it.
bool LeadingNumber(std::string_view s, double* value, std::string_view* unit) {
  // Takes at most 12 characters of digits and points; strtod stops at a second point, so "1.2.3px"
  // gives 1.2 with unit "px", and "." alone gives 0.
  size_t i = 0;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
  if (i == 0 || i > 12) return false;
  *value = std::strtod(std::string(s.substr(0, i)).c_str(), nullptr);
  *unit = platform::Trim(s.substr(i));
  return true;
}

}  // namespace

// Returns a palette index, or -1 when the value cannot be read. Multiplying by 17 widens a short
// hex digit, so "#f80" becomes 255, 136, 0 before the nearest match.
int ParseColor(std::string_view css) {
  css = platform::Trim(css);
  if (css.size() == 4 && css[0] == '#') {
    int r = Hex(css[1]), g = Hex(css[2]), b = Hex(css[3]);
    if (r < 0 || g < 0 || b < 0) return -1;
    return Nearest(r * 17, g * 17, b * 17);
  }
  if (css.size() == 7 && css[0] == '#') {
    int v[6];
    for (int i = 0; i < 6; ++i) {
      if ((v[i] = Hex(css[1 + i])) < 0) return -1;
    }
    return Nearest(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]);
  }
  if (css.size() > 5 && AsciiEqualsNoCase(css.substr(0, 4), "rgb(") && css.back() == ')') {
    int c[3] = {0, 0, 0};
    std::string_view rest = css.substr(4, css.size() - 5);
    // Each of the three parts must be an integer from 0 to 255, with commas between the first
    // three.
    for (int i = 0; i < 3; ++i) {
      rest = platform::Trim(rest);
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), c[i]);
      if (ec != std::errc() || c[i] < 0 || c[i] > 255) return -1;
      rest.remove_prefix(static_cast<size_t>(p - rest.data()));
      rest = platform::Trim(rest);
      if (i < 2) {
        if (rest.empty() || rest.front() != ',') return -1;
        rest.remove_prefix(1);
      }
    }
    return Nearest(c[0], c[1], c[2]);
  }
  // Each name maps to a fixed palette index; aliases such as "cyan" and "aqua" share one.
  static constexpr std::pair<std::string_view, int> kNames[] = {
      {"black", 0},   {"white", 1},   {"red", 2},    {"lime", 3},    {"blue", 4},
      {"fuchsia", 5}, {"magenta", 5}, {"yellow", 6}, {"aqua", 7},    {"cyan", 7},
      {"maroon", 8},  {"green", 9},   {"navy", 10},  {"purple", 11}, {"olive", 12},
      {"teal", 13},   {"gray", 14},   {"grey", 14},  {"silver", 15},
  };
  for (const auto& [name, index] : kNames) {
    if (AsciiEqualsNoCase(css, name)) return index;
  }
  return -1;
}

std::string ColorHex(BYTE index) {
  // An index beyond the palette uses a default-constructed Rgb.
  Rgb c = index < kPalette.size() ? kPalette[index] : Rgb{};
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (uint8_t v : {c.r, c.g, c.b}) {
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

// Gives the CSS family for the fixed face numbers, and an empty string for faces that need the
// font table.
std::string_view FixedFaceFamily(BYTE face) {
  switch (face) {
    case FONT_FACE_ROMAN:
      return "serif";
    case FONT_FACE_SWISS:
      return "sans-serif";
    case FONT_FACE_UNICODE:
      return "Arial Unicode MS";
    case FONT_FACE_USERINTERFACE:
      return "system-ui";
    case FONT_FACE_TYPEWRITER:
      return "monospace";
    default:
      return "";
  }
}

// Strips one pair of matching quotes, then matches case-insensitively; an unknown family gives -1.
int FixedFaceOf(std::string_view family) {
  family = platform::Trim(family);
  if (family.size() >= 2 && (family.front() == '"' || family.front() == '\'') &&
      family.back() == family.front()) {
    family = family.substr(1, family.size() - 2);
  }
  static constexpr std::pair<std::string_view, int> kFaces[] = {
      {"serif", FONT_FACE_ROMAN},
      {"Times New Roman", FONT_FACE_ROMAN},
      {"Roman", FONT_FACE_ROMAN},
      {"sans-serif", FONT_FACE_SWISS},
      {"Helvetica", FONT_FACE_SWISS},
      {"Swiss", FONT_FACE_SWISS},
      {"Arial Unicode MS", FONT_FACE_UNICODE},
      {"system-ui", FONT_FACE_USERINTERFACE},
      {"monospace", FONT_FACE_TYPEWRITER},
      {"Courier New", FONT_FACE_TYPEWRITER},
      {"Courier", FONT_FACE_TYPEWRITER},
      {"Typewriter", FONT_FACE_TYPEWRITER},
  };
  for (const auto& [name, face] : kFaces) {
    if (AsciiEqualsNoCase(family, name)) return face;
  }
  return -1;
}

// Reads an HTML size from 1 to 7, where +n and -n count from 3; the result is clamped and looked
// up in kPoints. Example: "+2" gives 5, so 18pt, and "-5" clamps to 1, so 8pt. Text that is not a
// whole number gives 0.
int FontSizeAttribute(std::string_view value) {
  static constexpr int kPoints[] = {8, 10, 12, 14, 18, 24, 36};
  value = platform::Trim(value);
  int sign = 0;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    sign = value[0] == '+' ? 1 : -1;
    value.remove_prefix(1);
  }
  int n = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || p != value.data() + value.size()) return 0;
  if (sign != 0) n = 3 + sign * n;
  if (n < 1) n = 1;
  if (n > 7) n = 7;
  return kPoints[n - 1];
}

// Named sizes come from the table. Numbers convert as pt unchanged, px or no unit times 0.75, em
// or rem times 10, and % divided by 10; e.g. "16px" gives 12. Results are rounded and clamped to
// 1..255, and an unknown unit gives 0.
int CssFontSize(std::string_view value) {
  value = platform::Trim(value);
  static constexpr std::pair<std::string_view, int> kNamed[] = {
      {"xx-small", 7}, {"x-small", 8},  {"small", 10},    {"medium", 12},
      {"large", 14},   {"x-large", 18}, {"xx-large", 24},
  };
  for (const auto& [name, pt] : kNamed) {
    if (AsciiEqualsNoCase(value, name)) return pt;
  }
  double n = 0;
  std::string_view unit;
  if (!LeadingNumber(value, &n, &unit)) return 0;
  double pt = 0;
  if (AsciiEqualsNoCase(unit, "pt")) {
    pt = n;
  } else if (AsciiEqualsNoCase(unit, "px") || unit.empty()) {
    pt = n * 0.75;
  } else if (AsciiEqualsNoCase(unit, "em") || AsciiEqualsNoCase(unit, "rem")) {
    pt = n * 10;
  } else if (unit == "%") {
    pt = n / 10;
  } else {
    return 0;
  }
  long rounded = std::lround(pt);
  if (rounded < 1) return 1;
  return rounded > 255 ? 255 : static_cast<int>(rounded);
}

PictureInfo SniffPicture(std::string_view b) {
  PictureInfo info;
  const emailmime::ImageType type = emailmime::DetectImageType(b);
  emailmime::ImageSize size;
  // PNG has no image record type: it is not a picture records can carry.
  if (type == emailmime::kImagePng || type == emailmime::kImageUnknown ||
      !emailmime::GetImageSize(std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()),
                               &size)) {
    return info;
  }
  info.type = static_cast<WORD>(type);  // the image list's numbers are the records' types
  // Dimensions above 0xFFFF are clamped so they fit a WORD.
  info.width = static_cast<WORD>(std::min<uint32_t>(size.width, 0xFFFF));
  info.height = static_cast<WORD>(std::min<uint32_t>(size.height, 0xFFFF));
  info.mime_type = PictureMimeType(info.type);
  return info;
}

// Only GIF, JPEG and BMP have a MIME type; the empty result for others is what makes FinishPicture
// drop a picture.
std::string_view PictureMimeType(WORD type) {
  switch (type) {
    case CDIMAGETYPE_GIF:
      return "image/gif";
    case CDIMAGETYPE_JPEG:
      return "image/jpeg";
    case CDIMAGETYPE_BMP:
      return "image/bmp";
    default:
      return "";
  }
}

}  // namespace rtconv::style
