// libFuzzer target for the YAML configuration import: any file is read and checked, or refused
// with diagnostics, never a crash; what is accepted is written to a real zoza.nsf made with the
// real designs. The sample signatures (tools/sample/signatures) lie beside the file, so that the
// signature items a file names can be built from real HTML, text and pictures.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/admin/config_read.h"
#include "tools/admin/config_store.h"
#include "tools/admin/fuzz_datadir.h"

namespace {

using namespace platform;
using namespace zoza::admin;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzDatabase("zoza.nsf");
  std::error_code ec;
  std::filesystem::copy(std::filesystem::path(Z_SOURCE_DIR) / "tools/sample/signatures",
                        zfuzz::DataDir() / "signatures", ec);
  zfuzz::Check(!ec, "the sample signatures");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (zfuzz::DataDir() / "c.yaml").string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  ConfigModel model;
  Diagnostics diags;
  if (ReadConfigFile(path, ReadOptions(), &model, &diags) != NOERROR) {
    zfuzz::Check(diags.size() > 0, "a refused file says why");
    return 0;
  }
  ImportStats stats;
  ImportOptions options;
  options.prune = true;  // the database holds one file's documents at a time
  ImportConfig(FuzzDatabase("zoza.nsf"), model, options, &stats, &diags);
  return 0;
}
