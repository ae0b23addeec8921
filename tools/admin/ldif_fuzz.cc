// libFuzzer target for the LDIF directory import: any text is parsed or refused with its line;
// every value parsed is written by LdifLine as a line that parses back to it; accepted entries
// are written to a real names.nsf, and the directory exported again is LDIF that parses.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/admin/directory.h"
#include "tools/admin/fuzz_datadir.h"
#include "tools/admin/ldif.h"

namespace {

using namespace platform;
using namespace zoza::admin;
using zfuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzDatabase("names.nsf");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<LdifEntry> entries;
  Diagnostics diags;
  if (ParseLdif(text, "f.ldif", &entries, &diags) != NOERROR) {
    Check(diags.size() == 1, "a refused file names its problem");
    return 0;
  }
  for (const LdifEntry& e : entries) {
    for (const LdifAttribute& a : e.attributes) {
      std::vector<LdifEntry> back;
      Diagnostics d;
      Check(ParseLdif("dn: cn=x\n" + LdifLine("description", a.value), "r", &back, &d) == NOERROR &&
                back.size() == 1 && back[0].First("description") == a.value,
            "a written value reads back");
    }
  }
  DirectoryStats stats;
  if (ImportDirectory(FuzzDatabase("names.nsf"), entries, "f.ldif", "CN=Mail1/O=Acme", {}, &stats,
                      &diags) == NOERROR) {
    std::string ldif;
    DirectoryStats out;
    Check(ExportDirectory(FuzzDatabase("names.nsf"), "ou=groups,o=Acme", &ldif, &out) == NOERROR,
          "export");
    std::vector<LdifEntry> again;
    Diagnostics d;
    Check(ParseLdif(ldif, "export.ldif", &again, &d) == NOERROR, "the export is LDIF");
  }
  return 0;
}
