// libFuzzer target for the MIME structure scanner and header blocks: any bytes are scanned
// without reading past them, the parts tile the message after its header block (so that export
// gives every byte back), the limits hold, and every part's header block splits into fields that
// lie inside it.
#include <cstdint>
#include <string_view>

#include "emailmime/header_block.h"
#include "emailmime/mime_limits.h"
#include "emailmime/mime_scan.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emailmime;
  using zfuzz::Check;
  const std::string_view msg(reinterpret_cast<const char*>(data), size);
  const ScannedMessage scan = ScanMessage(msg);
  Check(!scan.parts.empty(), "a root part");
  Check(scan.header_block_len <= msg.size(), "header block inside the message");
  Check(scan.parts.size() <= kMaxParts + 1, "part limit");
  size_t at = scan.header_block_len;
  for (const ScannedPart& p : scan.parts) {
    Check(p.begin == at, "parts tile the body");
    Check(p.depth <= kMaxMimeDepth + 1, "depth limit");
    at = p.end();
    Check(at <= msg.size(), "part inside the message");
    if (p.headers_len > 0) {
      const std::string_view headers = msg.substr(p.begin + p.boundary_len, p.headers_len);
      Check(p.headers_len <= kMaxPartHeaderBytes, "part header limit");
      for (const HeaderField& f : SplitHeaderBlock(headers).fields) {
        Check(f.raw.data() >= headers.data() &&
                  f.raw.data() + f.raw.size() <= headers.data() + headers.size(),
              "field inside its block");
      }
    }
  }
  Check(at == msg.size(), "parts end with the message");
  Check(scan.root_headers.size() <= kMaxPartHeaderBytes, "root header limit");
  if (!scan.root_headers.empty()) {
    const HeaderBlock root = SplitHeaderBlock(scan.root_headers);
    if (const HeaderField* ct = FindField(root, "Content-Type")) ParseContentType(ct->value);
  }
  return 0;
}
