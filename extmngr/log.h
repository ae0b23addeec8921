// LogLine: the one logging function of the extension, and the guards around the extension's own
// database work.
//
// A level-1 line goes to the console and server log, to an error mail for the administrators (an
// identical mail at most once an hour per server: error_mail_gate.h) and, when switched on, to a
// Log document; a level-0 (trace) line only when debug output is on. Before
// the process is attached, level-1 lines go to standard output and level-0 lines nowhere.
//
// The texts of the log lines, of the items written on messages and the names that prefix trace
// lines are the system's own and are kept letter for letter, misspellings included
// (PERFORMEMAILSIGNATUTE, "Extention", "samell", "Configuratiuons", ...): administrators' log
// filters, monitoring and scripts match them. Each file that holds such a spelling says so; do
// not correct them.
//
// Thread-safe: no state of its own; each call formats into its own buffers and opens the
// configuration database itself. Never throws and never fails its caller.
#pragma once

#include <string>

#include <unicode/unistr.h>

#include "platform/base/types.h"

namespace zodi {

using platform::DWORD;
using platform::STATUS;
using platform::WORD;

// The prefix of every console line.
inline constexpr char kProductName[] = "Zodi Ruzadavez";

// printf-style; `reserved` is always 0; `status` is a platform status or 0 (its error text is
// appended to the console line, the error mail and the Log document).
void LogLine(WORD level, const char* format, DWORD reserved, STATUS status, ...)
    __attribute__((format(printf, 2, 5)));

// With debug output on, writes "UnicodeDump:-%s %d" with the text and its length in UTF-16 units.
void UnicodeDump(const icu::UnicodeString& text);

// Sends one error mail through the local mail box (all failures go to standard output).
void EmailLogMessage(const std::string& server_name, const std::string& message, STATUS status,
                     const std::string& recipients);

// While a thread holds one of these, the extension's hooks let every notification on that thread
// pass untouched: the mail and the documents the logging writes never re-enter the mail path, even
// when the logging runs outside a hook (a console command), and a trace line inside that work
// cannot recurse into the logging.
class HookSilence {
 public:
  HookSilence();
  ~HookSilence();
  HookSilence(const HookSilence&) = delete;
  HookSilence& operator=(const HookSilence&) = delete;
  static bool Active();

 private:
  bool was_;
};

// The source file name in exception-guard lines ("extmngr.cc", not the build path).
constexpr const char* SourceName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace zodi

// The exception guard's line: the function's name, ":internal ERROR;file %s line %d".
#define ZODI_LOG_INTERNAL_ERROR(fn)                                                            \
  ::zodi::LogLine(1, fn ":internal ERROR;file %s line %d", 0, 0, ::zodi::SourceName(__FILE__), \
                  __LINE__)
