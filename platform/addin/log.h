// The add-in log: the server console and the server's log file.
//
// Every line is written as
//
//   MM/DD/YYYY HH:MM:SS   <text>[: <error text>]
//
// in local time, 24-hour clock, with three blanks after the time (for example
// "12/12/2026 13:43:03   Router: shutdown complete"). A non-zero STATUS appends ": " and its error
// text (StatusText). The line goes
//   - to standard output, followed by a newline and flushed;
//   - to the log file `log.txt` in the data directory (when the platform is initialised), appended
//     with one write of the whole line and its newline on a descriptor opened with O_APPEND, so
//     lines of several threads and several processes never mix within a line;
//   - to the log sink, when one is set (tests capture lines there).
// A log that cannot be written is not an error of the caller: the line is dropped for that
// destination and nothing is returned.
//
// Thread-safe: any thread may log at any time. The sink is called on the logging thread, outside
// every lock of this unit; it must be thread-safe and must not log itself (that would recurse).
// Lifetimes: the sink stays set until it is replaced, for the whole process (PlatformTerm does
// not remove it). A thread that is logging while the sink is replaced may still call the old
// sink once, so whatever the old sink refers to must outlive the replacement by that much (tests
// replace it in TearDown after their threads have joined).
#pragma once

#include <cstdarg>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

// The log file's name inside the data directory.
inline constexpr char kAddInLogFileName[] = "log.txt";

// printf-style: formats `format` with the arguments and logs the line with `status`.
void AddInLogMessageText(const char* format, STATUS status, ...)
    __attribute__((format(printf, 1, 3)));
void AddInLogMessageTextV(const char* format, STATUS status, va_list args)
    __attribute__((format(printf, 1, 0)));

// Logs `text` as it is (no format directives are interpreted).
void AddInLogMessagePlainText(std::string_view text, STATUS status = NOERROR);

// The line that would be logged for `text` and `status` at `when` (seconds since the epoch),
// without the newline.
std::string AddInFormatLogLine(int64_t when, std::string_view text, STATUS status);

// The log file of the current data directory (empty when the platform is not initialised).
std::filesystem::path AddInLogFilePath();

// Receives each line (without its newline).
using AddInLogSink = std::function<void(std::string_view line)>;

// Sets the sink (an empty function removes it). With `echo_to_stdout` false the console output is
// suppressed while the sink is set (the log file is still written). The default is no sink and
// console output on.
void SetAddInLogSink(AddInLogSink sink, bool echo_to_stdout = true);

}  // namespace platform
