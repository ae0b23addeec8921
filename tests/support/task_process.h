// Test support: a second server task in its own process (the zodi_test_task helper), started on
// the same data directory and driven line by line over its standard input.
//
// Commands: "deposit [ITEM=VALUE ...]" deposits a message; "refresh N" calls RefreshCacheNODB(N);
// "isloaded" prints "isloaded=N"; "stat NAME" prints "stat=N"; "quit" ends the platform and exits.
// Every command's output (the task's console lines included) ends with the line "#done".
//
// Thread-safety: one object per test thread. Lifetimes: the process is ended (quit, then killed
// if needed) when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace zodi::testing {

class TaskProcess {
 public:
  TaskProcess() = default;
  ~TaskProcess();
  TaskProcess(const TaskProcess&) = delete;
  TaskProcess& operator=(const TaskProcess&) = delete;

  // Starts the helper as the task `exe` titled `title`; returns the output of its start (up to
  // its first "#done"), or fails the test.
  bool Start(const std::filesystem::path& data_dir, const std::string& exe,
             const std::string& title, std::vector<std::string>* output);
  // Sends one command and returns its output lines (without "#done").
  std::vector<std::string> Send(const std::string& command);
  // The two halves of Send, so that several tasks can be given a command at once.
  void Post(const std::string& command);
  std::vector<std::string> Read() { return ReadUntilDone(); }
  void Quit(std::vector<std::string>* output = nullptr);

 private:
  std::vector<std::string> ReadUntilDone();

  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// True when some line contains `text`.
bool Contains(const std::vector<std::string>& lines, const std::string& text);

}  // namespace zodi::testing
