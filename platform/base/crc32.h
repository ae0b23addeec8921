// CRC-32 (IEEE 802.3, reflected, as zlib's crc32): the one implementation of the tree. The
// administration tools name MIME boundaries and picture files by it, and the extension sums the
// configuration with it (check numbers that other servers compare, so the polynomial is fixed).
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

// The CRC-32 of `bytes`; 0 for no bytes.
uint32_t Crc32(std::span<const BYTE> bytes);
inline uint32_t Crc32(std::string_view text) {
  return Crc32(std::span(reinterpret_cast<const BYTE*>(text.data()), text.size()));
}

}  // namespace platform
