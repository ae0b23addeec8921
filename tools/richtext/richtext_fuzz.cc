// libFuzzer target for HtmlToRichText: any bytes as HTML give a record stream that walks to its
// end, whose runs name only fixed faces or faces of its own font table, and that renders back to
// HTML without a broken record; the rendered HTML converts again just as cleanly.
// Built as html_to_rt_fuzz with -DZ_FUZZ=ON, and replayed over fuzz/seeds/html_to_rt by CTest
// (see fuzz/README.md).
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "platform/ods/cd_records.h"
#include "tools/richtext/richtext.h"

namespace {

using namespace platform;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckDocument(const rtconv::Document& doc) {
  std::set<BYTE> faces;
  for (const CDFACE& f : doc.fonts) Check(faces.insert(f.Face).second && f.Face >= 5);
  Check(EnumCdRecords(doc.records, [&](const CdRecord& r) {
          if (r.header.signature == SIG_CD_TEXT) {
            CdTextRecord run;
            Check(ReadCdText(r.bytes, &run) == NOERROR);
            Check(run.text.size() <= rtconv::kMaxRunTextBytes);
            Check(run.cd.FontID.Face < 5 || faces.count(run.cd.FontID.Face) == 1);
          }
          return NOERROR;
        }) == NOERROR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  rtconv::Document doc;
  if (rtconv::HtmlToRichText(html, {}, &doc) != NOERROR) return 0;
  CheckDocument(doc);
  rtconv::HtmlResult shown;
  Check(rtconv::RichTextToHtml(doc, rtconv::ImageLinks::kDataUri, &shown) == NOERROR);
  rtconv::Document again;
  Check(rtconv::HtmlToRichText(shown.html, {}, &again) == NOERROR);
  CheckDocument(again);
  return 0;
}
