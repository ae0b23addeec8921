// The version text of the extension, written on every processed message and in the load banner.
#pragma once

namespace zodi {
inline constexpr char kVersion[] = "4.010-FP3";
}  // namespace zodi
