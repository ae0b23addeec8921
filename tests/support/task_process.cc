/*
 * Runs the zodi_test_task helper as a child process joined by two pipes: the parent writes
 * commands into the child's standard input and reads its standard output line by line until a
 * "#done" marker. Start waits for the first such block and checks for "#ready"; Post, Send and
 * Read exchange later commands; Quit, also run by the destructor, sends "quit", closes both
 * streams and reaps the child.
 */
#include "tests/support/task_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zodi::testing {

TaskProcess::~TaskProcess() {
  // Only a started child is quit; pid_ is -1 before Start and after Quit.
  if (pid_ > 0) Quit();
}

bool TaskProcess::Start(const std::filesystem::path& data_dir, const std::string& exe,
                        const std::string& title, std::vector<std::string>* output) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) {
    ADD_FAILURE() << "pipe";
    return false;
  }
  std::string helper = std::string(Z_BIN_DIR) + "/zodi_test_task";
  pid_ = ::fork();
  // In the child, the pipe ends become standard input and output before exec; if exec fails the
  // child exits with 127.
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::execl(helper.c_str(), helper.c_str(), data_dir.c_str(), exe.c_str(), title.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  to_ = ::fdopen(in_pipe[1], "w");
  from_ = ::fdopen(out_pipe[0], "r");
  // Blocks until the helper's first "#done"; a child that died early closes its end, so fgets hits
  // end of file instead of hanging.
  std::vector<std::string> lines = ReadUntilDone();
  if (output != nullptr) *output = lines;
  if (!Contains(lines, "#ready")) {
    ADD_FAILURE() << "task did not start";
    return false;
  }
  return true;
}

std::vector<std::string> TaskProcess::ReadUntilDone() {
  std::vector<std::string> lines;
  char buf[8192];
  while (from_ != nullptr && std::fgets(buf, sizeof buf, from_) != nullptr) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Line endings are stripped first; "#done" ends the block and is not returned, and end of file
    // returns whatever was read.
    if (line == "#done") return lines;
    lines.push_back(line);
  }
  return lines;
}

void TaskProcess::Post(const std::string& command) {
  if (to_ == nullptr) return;
  std::fprintf(to_, "%s\n", command.c_str());
  std::fflush(to_);
}

std::vector<std::string> TaskProcess::Send(const std::string& command) {
  Post(command);
  return ReadUntilDone();
}

void TaskProcess::Quit(std::vector<std::string>* output) {
  if (pid_ <= 0) return;
  std::vector<std::string> lines = Send("quit");
  if (output != nullptr) *output = lines;
  if (to_ != nullptr) std::fclose(to_);
  if (from_ != nullptr) std::fclose(from_);
  to_ = from_ = nullptr;
  int status = 0;
  // Polls for about five seconds (100 times 50 ms) before killing the child and waiting for it.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    ::usleep(50000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zodi::testing
