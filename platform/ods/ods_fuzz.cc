// libFuzzer target for the canonical-structure readers: every reader takes any bytes without
// reading past them, and whatever a reader accepts is written back to bytes that read the same.
// Built as cd_records_fuzz with -DZ_FUZZ=ON, and replayed over fuzz/seeds/cd_records by CTest
// (see fuzz/README.md).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/ods/cd_records.h"
#include "platform/ods/fileobject.h"
#include "platform/ods/mime.h"
#include "platform/ods/values.h"

namespace platform {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Reads with `read`, writes with `write`, and requires the written bytes to read and write again
// to the same bytes.
template <typename View, typename Read, typename Write>
void RoundTrip(std::span<const BYTE> in, Read read, Write write) {
  View v;
  if (read(in, &v) != NOERROR) return;
  std::vector<BYTE> once;
  if (write(v, &once) != NOERROR) return;
  View again;
  Check(read(std::span<const BYTE>(once), &again) == NOERROR);
  std::vector<BYTE> twice;
  Check(write(again, &twice) == NOERROR);
  Check(once == twice);
}

// The same for a record of a fixed part alone, with the bytes a longer record carries after it.
template <typename T>
void FixedRoundTrip(std::span<const BYTE> in) {
  struct View {
    T cd;
    std::span<const BYTE> rest;
  };
  RoundTrip<View>(
      in, [](std::span<const BYTE> b, View* v) { return CdReadFixed(b, &v->cd, &v->rest); },
      [](const View& v, std::vector<BYTE>* o) { return CdAppendFixed(v.cd, o, {v.rest}); });
}

}  // namespace
}  // namespace platform

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;
  const std::span<const BYTE> in(data, size);

  size_t records = 0;
  // Damaged input is expected here: what counts is that the walk stays inside it.
  (void)EnumCdRecords(in, [&](const CdRecord& r) {
    Check(r.offset + r.bytes.size() <= size);
    ++records;
    return NOERROR;
  });
  Check(records <= size / 2);

  RoundTrip<CdTextRecord>(in, ReadCdText, [](const CdTextRecord& v, std::vector<BYTE>* o) {
    return AppendCdText(v.cd, v.text, o);
  });
  RoundTrip<CdPabDefinitionRecord>(in, ReadCdPabDefinition,
                                   [](const CdPabDefinitionRecord& v, std::vector<BYTE>* o) {
                                     return AppendCdPabDefinition(v.cd, v.extension, o);
                                   });
  RoundTrip<CdFontTableRecord>(in, ReadCdFontTable,
                               [](const CdFontTableRecord& v, std::vector<BYTE>* o) {
                                 return AppendCdFontTable(v.faces, v.rest, o);
                               });
  RoundTrip<CdHotspotBeginRecord>(in, ReadCdHotspotBegin,
                                  [](const CdHotspotBeginRecord& v, std::vector<BYTE>* o) {
                                    return AppendCdHotspotBegin(v.cd, v.data, v.rest, o);
                                  });
  RoundTrip<CdResourceRecord>(
      in, ReadCdResource, [](const CdResourceRecord& v, std::vector<BYTE>* o) {
        return AppendCdResource(v.cd, v.first, v.server_hint, v.file_hint, v.rest, o);
      });
  RoundTrip<CdBarRecord>(in, ReadCdBar, [](const CdBarRecord& v, std::vector<BYTE>* o) {
    return AppendCdBar(v.cd, v.color, v.title, o);
  });
  RoundTrip<CdImageSegmentRecord>(in, ReadCdImageSegment,
                                  [](const CdImageSegmentRecord& v, std::vector<BYTE>* o) {
                                    return AppendCdImageSegment(v.data, o);
                                  });
  FixedRoundTrip<CDTABLEBEGIN>(in);
  FixedRoundTrip<CDTABLECELL>(in);
  FixedRoundTrip<CDTABLEEND>(in);
  RoundTrip<MimePartView>(in, MimePartSplit, [](const MimePartView& v, std::vector<BYTE>* o) {
    return AppendMimePart(v.header, v.boundary, v.headers, v.body, false, o);
  });
  RoundTrip<FileObjectView>(in, ReadFileObject, [](const FileObjectView& v, std::vector<BYTE>* o) {
    return AppendFileObject(v.file, v.name, false, o);
  });
  RoundTrip<std::vector<std::string_view>>(
      in,
      [](std::span<const BYTE> b, std::vector<std::string_view>* v) {
        return ReadTextList(b, false, v);
      },
      [](const std::vector<std::string_view>& v, std::vector<BYTE>* o) {
        return AppendTextList(v, false, o);
      });
  RoundTrip<NumberRange>(in, ReadNumberRange, AppendNumberRange);
  RoundTrip<TimeRange>(in, ReadTimeRange, AppendTimeRange);

  std::string_view text;
  for (WORD i = 0; i < 4; ++i) (void)ListGetText(in, false, i, &text);  // reads only in bounds
  return 0;
}
