// libFuzzer target for the time text parser: any text is parsed or refused, never crashes, and
// whatever parses prints as text that parses again. Not part of the build or of CTest; build and
// run by hand, for example (the first three lines are one command):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I.
//     platform/time/timedate_fuzz.cc platform/time/timedate.cc platform/time/timedate_text.cc
//     platform/base/status.cc -o /tmp/time_fuzz
//   TZ=Europe/Berlin /tmp/time_fuzz -max_total_time=60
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
