#include "platform/addin/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/base/context.h"
#include "platform/base/status.h"

namespace platform {
namespace {

struct SinkState {
  std::mutex mu;
  std::shared_ptr<const AddInLogSink> sink;
  bool echo_to_stdout = true;
};

SinkState& Sink() {
  static SinkState* s = new SinkState();  // never destroyed: lines may be logged during exit
  return *s;
}

void WriteStdout(const std::string& line_nl) {
  // One stdio call under the stream's lock keeps the line whole among other stdio users of this
  // process (the extension prints some lines itself) and in order with them.
  flockfile(stdout);
  std::fwrite(line_nl.data(), 1, line_nl.size(), stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

void AppendToFile(const std::filesystem::path& file, const std::string& line_nl) {
  // Opened per line: a log that an administrator moves away is simply started anew, and a change
  // of data directory needs no bookkeeping. One write on an O_APPEND descriptor is placed whole
  // at the end of the file, whichever thread or process writes beside us.
  int fd;
  do {
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  size_t done = 0;
  while (done < line_nl.size()) {
    ssize_t n = ::write(fd, line_nl.data() + done, line_nl.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void LogLine(std::string_view text, STATUS status) {
  std::string line = AddInFormatLogLine(static_cast<int64_t>(std::time(nullptr)), text, status);
  std::shared_ptr<const AddInLogSink> sink;
  bool echo;
  {
    std::lock_guard lock(Sink().mu);
    sink = Sink().sink;
    echo = Sink().echo_to_stdout || sink == nullptr;
  }
  std::string line_nl = line + "\n";
  if (echo) WriteStdout(line_nl);
  std::filesystem::path file = AddInLogFilePath();
  if (!file.empty()) AppendToFile(file, line_nl);
  if (sink) (*sink)(line);
}

}  // namespace

std::string AddInFormatLogLine(int64_t when, std::string_view text, STATUS status) {
  std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  char stamp[64];
  if (::localtime_r(&t, &tm) != nullptr) {
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d   ", tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    std::snprintf(stamp, sizeof stamp, "00/00/0000 00:00:00   ");
  }
  std::string line = stamp;
  line.append(text);
  if (status != NOERROR) {
    line += ": ";
    line += StatusText(status);
  }
  return line;
}

std::filesystem::path AddInLogFilePath() {
  std::filesystem::path dir = DataDirectory();
  if (dir.empty()) return {};
  return dir / kAddInLogFileName;
}

void AddInLogMessageTextV(const char* format, STATUS status, va_list args) {
  if (format == nullptr) format = "";
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  LogLine(text, status);
}

void AddInLogMessageText(const char* format, STATUS status, ...) {
  // `status` is a 16-bit value handed to va_start; the compilers and ABIs we build for locate the
  // variable arguments from the register save area, not from the last named parameter's type.
  va_list args;
  va_start(args, status);
  AddInLogMessageTextV(format, status, args);
  va_end(args);
}

void AddInLogMessagePlainText(std::string_view text, STATUS status) {
  LogLine(text, status);
}

void SetAddInLogSink(AddInLogSink sink, bool echo_to_stdout) {
  std::lock_guard lock(Sink().mu);
  Sink().sink = sink ? std::make_shared<const AddInLogSink>(std::move(sink)) : nullptr;
  Sink().echo_to_stdout = echo_to_stdout;
}

}  // namespace platform
