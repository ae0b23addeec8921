// Test support for the end-to-end signing tests: the configuration file they import, a DEFAULT
// configuration that inserts sig.html and sig.txt (related container, the message's charset,
// else UTF-8 quoted-printable).
#pragma once

#include <string>
#include <string_view>

namespace zoza::testing {

// The configuration file; `more` (YAML of further top-level sections) goes after it.
inline std::string SignConfigYaml(std::string_view signature_name, std::string_view more = "") {
  return "version: 1\n"
         "configurations:\n"
         "  - ConfigName: DEFAULT\n"
         "    SignatureName: " +
         std::string(signature_name) +
         "\n"
         "    SignatureType: Default\n"
         "    SortNumber: 1\n"
         "    ConfigurationType: \"1\"\n"
         "    HasRelated: \"Y\"\n"
         "    UseEmailCharset: \"Y\"\n"
         "    SignatureCharset: UTF-8\n"
         "    SignatureEncoding: quoted-printable\n"
         "    EmailSigMimeCopy: sig.html\n"
         "    EmailSigMimeText: sig.html\n"
         "    EmailSigMimePlain: sig.txt\n" +
         std::string(more);
}

}  // namespace zoza::testing
