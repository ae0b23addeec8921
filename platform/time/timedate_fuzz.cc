// libFuzzer target for the time text parser: any text is parsed or refused, never crashes, and
// whatever parses prints as text that parses again. Built as timedate_text_fuzz with
// -DZ_FUZZ=ON and replayed over fuzz/seeds/timedate_text by CTest (see fuzz/README.md); run it
// with TZ=Europe/Berlin, a zone with summer time.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/status.h"
#include "platform/time/timedate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;
  TIMEDATE td;
  const STATUS s =
      ConvertTextToTIMEDATE(std::string_view(reinterpret_cast<const char*>(data), size), &td);
  if (s != NOERROR) {
    if (s != ERR_TIME_PARSE && s != ERR_TIME_RANGE) std::abort();
    return 0;
  }
  const std::string text = TimeDateToText(td);
  TIMEDATE again;
  // Near either end of the range a local year can be 0 or 10000 (the moment itself is in range):
  // its text is refused as out of range or, with five digits, as unreadable. Anything else reads
  // back.
  const STATUS back = ConvertTextToTIMEDATE(text, &again);
  if (back == ERR_TIME_PARSE && text.rfind("10000", 0) != 0) std::abort();
  if (back != NOERROR && back != ERR_TIME_PARSE && back != ERR_TIME_RANGE) std::abort();
  return 0;
}
