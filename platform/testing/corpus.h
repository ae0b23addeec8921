// Test support: the shared corpus of real messages, `../shared/corpus` beside the checkout
// (Z_SHARED_DIR). CI runs with it; a developer's checkout may lack it. Every test that reads the
// corpus goes through here and starts with Z_REQUIRE_CORPUS(): without the corpus the test is
// skipped visibly, unless the environment says CI=true, where a missing corpus is a failure (a
// run that silently tested nothing would pass).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace platform::testing {

// The shared folder beside the checkout (corpus, designs), or empty when it has no corpus.
std::filesystem::path SharedDir();
// The corpus folder, or empty when it is absent.
std::filesystem::path CorpusDir();
// Whether a missing corpus fails the test (CI=true or CI=1 in the environment).
bool CorpusRequired();
// What a test without the corpus says.
std::string CorpusMissingText();

// The corpus messages (*.eml), sorted; empty when the corpus is absent.
std::vector<std::filesystem::path> CorpusFiles();
// Their file names, for parameterised tests: one empty name when the corpus is absent, so that
// the one test made from it reports the missing corpus through Z_REQUIRE_CORPUS().
std::vector<std::string> CorpusTestNames();
// The bytes of one corpus message; a message that cannot be read is a test failure.
std::string ReadCorpusMessage(std::string_view file_name);

}  // namespace platform::testing

#define Z_REQUIRE_CORPUS()                                        \
  do {                                                            \
    if (::platform::testing::CorpusDir().empty()) {               \
      if (::platform::testing::CorpusRequired()) {                \
        GTEST_FAIL() << ::platform::testing::CorpusMissingText(); \
      }                                                           \
      GTEST_SKIP() << ::platform::testing::CorpusMissingText();   \
    }                                                             \
  } while (false)
