// Test support for the mailconv tests: a data directory with a mail box, message import and
// storage, reading files, and Python's view of a message. Test-only; one fixture per test.
// The corpus is read through platform/testing/corpus.h.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tools/mailconv/mailconv.h"

namespace mailconv::testing {

std::string ReadFile(const std::filesystem::path& path);

// Whether the tests found a Python interpreter (the independent MIME parser).
bool HavePython();
// Python's outline of a message (testdata/mime_outline.py), one entry per line; `dir` is a
// scratch folder. Empty without Python.
std::vector<std::string> PythonOutline(const std::filesystem::path& dir, const std::string& msg);
std::vector<std::string> LinesStarting(const std::vector<std::string>& lines,
                                       std::string_view prefix);

// A fresh data directory with an open "mail.box".
class MailBoxTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Imports into a new note, stores it and returns its ID (0 after a failed assertion).
  platform::NOTEID Store(const std::string& message, const ImportOptions& options = {},
                         ImportReport* report = nullptr);
  // Opens a stored note again.
  platform::UniqueNote Open(platform::NOTEID id);
  // Opens a stored note and exports it.
  std::string Export(platform::NOTEID id);

  platform::UniqueDb db_;
};

}  // namespace mailconv::testing
