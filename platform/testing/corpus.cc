/*
 * Finds the shared message corpus under the compile-time folder Z_SHARED_DIR, lists its .eml files
 * and reads one as raw bytes. SharedDir is the root of the chain: when it is empty, CorpusDir,
 * CorpusFiles and CorpusTestNames all give empty results. CorpusRequired reads the CI environment
 * variable to decide whether that absence fails a test.
 */
#include "platform/testing/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/base/ascii.h"

namespace platform::testing {

std::filesystem::path SharedDir() {
  std::filesystem::path p(Z_SHARED_DIR);
  std::error_code ec;
  // The folder counts only if a corpus subfolder exists in it; a filesystem error, reported
  // through ec, counts as absent.
  if (std::filesystem::is_directory(p / "corpus", ec)) {
    return std::filesystem::weakly_canonical(p, ec);
  }
  return {};
}

std::filesystem::path CorpusDir() {
  std::filesystem::path shared = SharedDir();
  return shared.empty() ? shared : shared / "corpus";
}

bool CorpusRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && (AsciiEqualsNoCase(ci, "true") || std::string_view(ci) == "1");
}

std::string CorpusMissingText() {
  return "the message corpus is not at " +
         (std::filesystem::path(Z_SHARED_DIR) / "corpus").string() +
         (CorpusRequired() ? " (CI=true: the corpus is required)" : "");
}

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  std::filesystem::path dir = CorpusDir();
  if (dir.empty()) return files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  }
  // directory_iterator yields entries in no fixed order, so sorting keeps test order and names the
  // same on every run.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> CorpusTestNames() {
  std::vector<std::string> names;
  for (const auto& p : CorpusFiles()) names.push_back(p.filename().string());
  // A parameterised suite with no values would run nothing, so one empty name keeps a single test
  // that reports the missing corpus.
  if (names.empty()) names.emplace_back();
  return names;
}

std::string ReadCorpusMessage(std::string_view file_name) {
  std::filesystem::path path = CorpusDir() / file_name;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  // An unopenable file and an empty one are both failures, but the test goes on with whatever was
  // read.
  if (!in || s.str().empty()) ADD_FAILURE() << "cannot read the corpus message " << path;
  return s.str();
}

}  // namespace platform::testing
