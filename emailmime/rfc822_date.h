// RFC 5322 date-times ("Thu, 18 Oct 2012 22:48:39 -0700 (PDT)") to and from TIMEDATE.
//
// Reading is lenient the way mail readers are: the day name is optional, two- and three-digit
// years are taken as RFC 5322's obsolete syntax says, seconds may be missing, zone names (UT,
// GMT, EST ... PDT) and comments are understood, and an unknown or missing zone counts as UTC.
//
// Thread-safety: plain functions. Lifetimes: nothing is kept.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace emailmime {

// False (with *out unchanged) for text that is not a date-time or lies outside TIMEDATE's range.
bool ParseRfc822Date(std::string_view text, platform::TIMEDATE* out);

// "Thu, 18 Oct 2012 22:48:39 +0000" (always UTC); empty for a value without a date.
std::string FormatRfc822Date(const platform::TIMEDATE& td);

}  // namespace emailmime
