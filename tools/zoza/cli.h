// What the command groups of `zoza` share: the options every command reads, starting and ending
// the platform on a data directory, printing diagnostics and errors, and the progress bar.
//
// Single-threaded: the program runs one command on its main thread.
#pragma once

#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "tools/admin/diagnostics.h"

namespace zoza::cli {

// Options of the whole program and the result of the command that ran.
struct Context {
  std::string data_dir;  // --data; empty: $ZOZA_DATA, else the current folder
  int exit_code = 0;
  // The one command this run can execute, when main knows it: a group whose commands cost to
  // register may leave the others out. Empty: every command.
  std::string_view only_command;
  bool Wants(std::string_view command) const {
    return only_command.empty() || only_command == command;
  }
};

// Exit codes: 0 success, 1 the command failed, 2 the command line was wrong (CLI11's own).
inline constexpr int kExitFailed = 1;

// The data directory the command works on.
std::filesystem::path DataDir(const Context& ctx);

// The platform started on a data directory for the length of a command.
class PlatformSession {
 public:
  PlatformSession() = default;
  ~PlatformSession();
  PlatformSession(const PlatformSession&) = delete;
  PlatformSession& operator=(const PlatformSession&) = delete;
  // Starts the platform on `dir`, which must hold a notes.ini (else a message naming `zoza init`).
  // Returns false after printing why.
  bool Open(const std::filesystem::path& dir, bool require_notes_ini = true);
  void Close();

 private:
  bool open_ = false;
};

// Prints the diagnostics to standard error (the first 50, then how many more).
void PrintDiagnostics(const zoza::admin::Diagnostics& diags);
// Prints "zoza: <what>: <status text>" to standard error and returns kExitFailed.
int Fail(const std::string& what, platform::STATUS status);
int Fail(const std::string& what);

// A one-line progress bar on standard output, drawn only when it is a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(std::string label);
  ~ProgressBar();
  void Update(size_t done, size_t total);
  bool tty() const { return tty_; }
  // Leaves the bar's line: what is printed next starts on a line of its own.
  void Break();

 private:
  std::string label_;
  bool tty_ = false;
  bool drawn_ = false;
  int last_percent_ = -1;
};

// The folder of the program's data files (<bin>/../share/zoza).
std::filesystem::path ShareDir();

// The configuration database path: notes.ini VXZozaDB, else "zoza.nsf". Platform must be open.
std::string ConfigDbPath();

// Writes `data` to `path` whole or not at all (a temporary name first, then renamed); an empty path
// or "-" writes it to the descriptor `stdout_fd`. False when it could not be written.
bool WriteOutput(const std::string& path, const std::string& data, int stdout_fd);

// While the command's result goes to standard output, everything else written there (the server's
// console lines, the extension's own prints) goes to standard error instead. fd() is the real
// standard output for the result.
class StdoutForMessageOnly {
 public:
  explicit StdoutForMessageOnly(bool active) {
    if (!active) return;
    std::cout.flush();
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  ~StdoutForMessageOnly() {
    if (saved_ < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutForMessageOnly(const StdoutForMessageOnly&) = delete;
  StdoutForMessageOnly& operator=(const StdoutForMessageOnly&) = delete;
  int fd() const { return saved_ >= 0 ? saved_ : STDOUT_FILENO; }

 private:
  int saved_ = -1;
};

}  // namespace zoza::cli
