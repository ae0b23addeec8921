/*
 * Reads and writes CDPABDEFINITION paragraph-style records, pairing the fixed part with any
 * extension bytes the record carries after it.
 */
#include "platform/ods/cd_paragraph.h"

namespace platform {

// ---------------------------------------------------------------- CDPABDEFINITION

STATUS ReadCdPabDefinition(std::span<const BYTE> at, CdPabDefinitionRecord* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  CdPabDefinitionRecord v;
  // The record is built in a local first, so on failure *out is left untouched.
  if (STATUS s = CdReadFixed(at, &v.cd, &v.extension); s != NOERROR) return s;
  *out = v;
  return NOERROR;
}

STATUS AppendCdPabDefinition(const CDPABDEFINITION& cd, std::span<const BYTE> extension,
                             std::vector<BYTE>* out) {
  return CdAppendFixed(cd, out, {extension});
}

}  // namespace platform
