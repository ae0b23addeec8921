/*
 * Makes a uniquely named folder under the system temporary directory and removes it, with
 * everything in it, on destruction. DataDirTest starts the platform on such a folder before each
 * test.
 */
#include "platform/testing/temp_dir.h"

#include <cstdlib>
#include <fstream>

#include "platform/base/context.h"
#include "platform/base/status.h"

namespace platform::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zoza-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  // mkdtemp fills in the XXXXXX in place; throwing means no TempDir exists without its folder.
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void DataDirTest::SetUp() {
  dir_ = std::make_unique<TempDir>();
  ASSERT_EQ(PlatformInit(dir_->path()), NOERROR);
}

// The platform is stopped before dir_.reset() removes the folder it ran on.
void DataDirTest::TearDown() {
  ClearFaults();
  PlatformTerm();
  dir_.reset();
}

}  // namespace platform::testing
