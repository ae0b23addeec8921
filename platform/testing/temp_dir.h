// Test support: a fresh server data directory in a temporary folder, with the platform started
// on it, removed again (with everything in it) when the fixture ends.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace platform::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file under the directory (subfolders are created).
  void Write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// A fixture that starts the platform on a fresh data directory for every test.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& data_dir() const { return dir_->path(); }
  TempDir& dir() { return *dir_; }

 private:
  std::unique_ptr<TempDir> dir_;
};

}  // namespace platform::testing
