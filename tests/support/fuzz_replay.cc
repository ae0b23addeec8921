// The CTest side of a fuzz target: runs LLVMFuzzerTestOneInput over every seed file given (files,
// or folders of them), each also cut at every length, so that the seeds and the findings saved
// next to them stay fixed once found. A failed check inside the target aborts and fails the test.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  for (size_t n = 0; n <= bytes.size(); ++n) {
    // A copy of exactly n bytes, so that a read past the cut is a read past the allocation.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    LLVMFuzzerTestOneInput(cut.data(), cut.size());
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) files += Replay(entry.path());
      }
    } else if (std::filesystem::is_regular_file(arg)) {
      files += Replay(arg);
    } else {
      std::fprintf(stderr, "no such seed: %s\n", argv[i]);
      return 2;
    }
  }
  std::printf("%d seed files replayed\n", files);
  return files > 0 ? 0 : 2;
}
