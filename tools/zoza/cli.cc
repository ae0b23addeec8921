/*
 * Implements the helpers that zoza's commands share: choosing the data directory, starting and
 * stopping the platform, printing errors and diagnostics, a terminal progress bar, locating the
 * share folder and the configuration database, and writing a command's output. PlatformSession
 * pairs PlatformInit with PlatformTerm, so the platform stops when the session object goes,
 * whichever way the command returns. WriteOutput is the one place where results reach a file or a
 * descriptor.
 */
#include "tools/zoza/cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "platform/base/context.h"
#include "platform/base/settings.h"
#include "platform/base/status.h"
#include "platform/os/process.h"

namespace zoza::cli {

std::filesystem::path DataDir(const Context& ctx) {
  if (!ctx.data_dir.empty()) return ctx.data_dir;
  if (const char* env = std::getenv("ZOZA_DATA"); env != nullptr && *env != '\0') return env;
  return std::filesystem::current_path();
}

PlatformSession::~PlatformSession() {
  Close();
}

bool PlatformSession::Open(const std::filesystem::path& dir, bool require_notes_ini) {
  std::error_code ec;
  // The error_code overloads turn a missing or unreadable folder into a false result instead of an
  // exception.
  if (!std::filesystem::is_directory(dir, ec)) {
    std::cerr << "zoza: " << dir.string() << " is not a folder\n";
    return false;
  }
  if (require_notes_ini && !std::filesystem::exists(dir / "notes.ini", ec)) {
    std::cerr << "zoza: " << dir.string()
              << " is not a server data directory (no notes.ini); create one with 'zoza init'\n";
    return false;
  }
  // Only a successful start sets open_, so Close and the destructor call PlatformTerm only for a
  // platform that was actually started.
  platform::STATUS st = platform::PlatformInit(dir);
  if (st != platform::NOERROR) {
    Fail("cannot start on " + dir.string(), st);
    return false;
  }
  open_ = true;
  return true;
}

void PlatformSession::Close() {
  if (open_) platform::PlatformTerm();
  open_ = false;
}

void PrintDiagnostics(const zoza::admin::Diagnostics& diags) {
  size_t n = 0;
  for (const zoza::admin::Diagnostic& d : diags.list()) {
    // For example, 53 diagnostics print the first 50, then "... and 3 more problems".
    if (++n > 50) {
      std::cerr << "... and " << diags.size() - 50 << " more problems\n";
      break;
    }
    std::cerr << d.Format() << "\n";
  }
}

int Fail(const std::string& what, platform::STATUS status) {
  std::cerr << "zoza: " << what << ": " << platform::StatusText(status) << "\n";
  return kExitFailed;
}

int Fail(const std::string& what) {
  std::cerr << "zoza: " << what << "\n";
  return kExitFailed;
}

ProgressBar::ProgressBar(std::string label) : label_(std::move(label)) {
  tty_ = ::isatty(STDOUT_FILENO) == 1;
}

ProgressBar::~ProgressBar() {
  if (drawn_) std::cout << "\n" << std::flush;
}

void ProgressBar::Update(size_t done, size_t total) {
  if (!tty_ || total == 0) return;
  // The percent is an integer, so 1 of 3 gives 33, and the bar is redrawn only when this number
  // changes; 33 percent fills 33*30/100 = 9 of the 30 cells.
  int percent = static_cast<int>(done * 100 / total);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  constexpr int kWidth = 30;
  int filled = percent * kWidth / 100;
  std::cout << "\r" << label_ << " [" << std::string(filled, '#')
            << std::string(kWidth - filled, ' ') << "] " << percent << "% (" << done << "/" << total
            << ")";
  // The finished bar keeps its line; what the command prints next starts on a new one.
  drawn_ = done < total;
  // When done reaches total, the line is ended here and drawn_ is false, so neither Break nor the
  // destructor adds a second line end.
  std::cout << (drawn_ ? "" : "\n") << std::flush;
}

void ProgressBar::Break() {
  if (!drawn_) return;
  std::cout << "\n";
  drawn_ = false;
  last_percent_ = -1;  // the next update draws the bar again below
}

std::filesystem::path ShareDir() {
  // For a program at <prefix>/bin/zoza, this gives <prefix>/share/zoza.
  std::filesystem::path exe = platform::OSGetExecutablePath();
  return exe.parent_path().parent_path() / "share" / "zoza";
}

std::string ConfigDbPath() {
  std::optional<std::string> v = platform::GetEnvironmentValue("VXZozaDB");
  // An unset VXZozaDB and an empty one both give the default name.
  return v && !v->empty() ? *v : "zoza.nsf";
}

bool WriteOutput(const std::string& path, const std::string& data, int stdout_fd) {
  if (path.empty() || path == "-") {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(stdout_fd, data.data() + done, data.size() - done);
      // The loop carries on after partial writes; a write that fails or writes nothing ends it
      // with false.
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // The process id in the temporary name keeps two runs that write the same path from sharing one
  // temporary file.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    // Checked after flush, so a failure in either the write or the flush removes the partial
    // temporary file.
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  // rename swaps the file in one step, so readers see the old file or the new one; if it fails,
  // the temporary file is removed and path is left as it was.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace zoza::cli
