// Test support for the end-to-end tests: runs the real zoza binary in a temporary folder and
// captures what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/temp_dir.h"

namespace zoza::testing {

struct Result {
  int code = -1;
  std::string out, err;
};

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Whether the environment demands every optional part (CI=true or 1): a test that would skip for
// want of a program then fails.
inline bool RequiredByCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && (std::string(ci) == "true" || std::string(ci) == "1");
}

inline std::string Quote(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// Runs a shell command with standard output and error in *out; its exit code (-1 when killed).
inline int RunShell(const std::string& cmd, std::string* out) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("zit-" + std::to_string(::getpid()) + ".out");
  const int status = std::system((cmd + " >'" + file.string() + "' 2>&1").c_str());
  *out = Slurp(file);
  std::filesystem::remove(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ZozaTest : public ::testing::Test {
 protected:
  // Runs zoza with the arguments (a shell word list) in the temporary folder; `input` (when
  // given) is its standard input.
  Result Zoza(const std::string& args, const std::string* input = nullptr) {
    return Run(std::string(Z_BIN_DIR) + "/zoza", args, input);
  }
  // The same with the program behind zoza's front: always the run of its own.
  Result ZozaItself(const std::string& args, const std::string* input = nullptr) {
    return Run(std::string(Z_BIN_DIR) + "/../libexec/zoza", args, input);
  }
  Result Run(const std::string& program, const std::string& args, const std::string* input) {
    std::filesystem::path out = tmp_.path() / "stdout", err = tmp_.path() / "stderr";
    std::string cmd = "cd '" + tmp_.path().string() + "' && '" + program + "' " + args;
    if (input != nullptr) {
      std::filesystem::path in = tmp_.path() / "stdin";
      std::ofstream(in, std::ios::binary) << *input;
      cmd += " <'" + in.string() + "'";
    }
    cmd += " >'" + out.string() + "' 2>'" + err.string() + "'";
    int status = std::system(cmd.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }
  std::filesystem::path P(const std::string& rel) { return tmp_.path() / rel; }
  void Write(const std::string& rel, const std::string& text) { tmp_.Write(rel, text); }
  platform::testing::TempDir tmp_;
};

}  // namespace zoza::testing
