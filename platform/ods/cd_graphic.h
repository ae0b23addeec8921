// CD records: pictures (graphic, image header, image segments).
// Their readers and writers follow the conventions of platform/ods/cd_fixed.h.
//
// Thread-safe; views point into the caller's input.
#pragma once

#include <span>
#include <vector>

#include "platform/ods/cd_fixed.h"

namespace platform {

// ===================================================================== CDGRAPHIC
// The start of a picture; its CDIMAGEHEADER and CDIMAGESEGMENT records follow.
//   Offset  Size  Description
//   0       6     LSIG: signature 0x0099, length 28
//   6       4     display size: width, height (WORDs, twips; 0 0: the image's own size)
//   10      4     crop size: width, height (WORDs)
//   14      8     crop offset: left, top, right, bottom (WORDs)
//   22      2     resize flag: non-zero when the display size was set by the user
//   24      1     version (CDGRAPHIC_VERSION, 2)
//   25      1     flags (kept as given)
//   26      2     reserved
inline constexpr BYTE CDGRAPHIC_VERSION = 2;
struct CDGRAPHIC {
  static constexpr OdsType kOdsType = ODS_CDGRAPHIC;
  LSIG Header{SIG_CD_GRAPHIC, 28};
  WORD DestWidth = 0, DestHeight = 0;
  WORD CropWidth = 0, CropHeight = 0;
  WORD CropLeft = 0, CropTop = 0, CropRight = 0, CropBottom = 0;
  WORD Resize = 0;
  BYTE Version = CDGRAPHIC_VERSION;
  BYTE Flags = 0;
  WORD Reserved = 0;
  friend bool operator==(const CDGRAPHIC&, const CDGRAPHIC&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDGRAPHIC& s) {
  OdsVisit(io, s.Header);
  io(s.DestWidth);
  io(s.DestHeight);
  io(s.CropWidth);
  io(s.CropHeight);
  io(s.CropLeft);
  io(s.CropTop);
  io(s.CropRight);
  io(s.CropBottom);
  io(s.Resize);
  io(s.Version);
  io(s.Flags);
  io(s.Reserved);
}

// ===================================================================== CDIMAGEHEADER
//   Offset  Size  Description
//   0       6     LSIG: signature 0x007D, length 28
//   6       2     image type: CDIMAGETYPE_GIF 1, CDIMAGETYPE_JPEG 2, CDIMAGETYPE_BMP 3
//   8       2     width in pixels
//   10      2     height in pixels
//   12      4     image data size: bytes over all segments
//   16      4     number of CDIMAGESEGMENT records that follow
//   20      4     flags (kept as given)
//   24      4     reserved
enum : WORD { CDIMAGETYPE_GIF = 1, CDIMAGETYPE_JPEG = 2, CDIMAGETYPE_BMP = 3 };
struct CDIMAGEHEADER {
  static constexpr OdsType kOdsType = ODS_CDIMAGEHEADER;
  LSIG Header{SIG_CD_IMAGEHEADER, 28};
  WORD ImageType = 0;
  WORD Width = 0;
  WORD Height = 0;
  DWORD ImageDataSize = 0;
  DWORD SegCount = 0;
  DWORD Flags = 0;
  DWORD Reserved = 0;
  friend bool operator==(const CDIMAGEHEADER&, const CDIMAGEHEADER&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDIMAGEHEADER& s) {
  OdsVisit(io, s.Header);
  io(s.ImageType);
  io(s.Width);
  io(s.Height);
  io(s.ImageDataSize);
  io(s.SegCount);
  io(s.Flags);
  io(s.Reserved);
}

// ===================================================================== CDIMAGESEGMENT
//   Offset  Size  Description
//   0       6     LSIG: signature 0x007C, length = 10 + segment size
//   6       2     data size: image bytes in this segment
//   8       2     segment size: the data size rounded up to even
//   10      n     the image bytes, then one zero byte when the data size is odd
struct CDIMAGESEGMENT {
  static constexpr OdsType kOdsType = ODS_CDIMAGESEGMENT;
  LSIG Header{SIG_CD_IMAGESEGMENT, 10};
  WORD DataSize = 0;
  WORD SegSize = 0;
  friend bool operator==(const CDIMAGESEGMENT&, const CDIMAGESEGMENT&) = default;
};
template <class IO>
void OdsVisit(IO& io, CDIMAGESEGMENT& s) {
  OdsVisit(io, s.Header);
  io(s.DataSize);
  io(s.SegSize);
}

struct CdImageSegmentRecord {
  CDIMAGESEGMENT cd;
  std::span<const BYTE> data;  // DataSize bytes, without the pad
};
[[nodiscard]] STATUS ReadCdImageSegment(std::span<const BYTE> at, CdImageSegmentRecord* out);
// Sets the data size, segment size and length; at most 65534 bytes of data.
[[nodiscard]] STATUS AppendCdImageSegment(std::span<const BYTE> data, std::vector<BYTE>* out);

}  // namespace platform
