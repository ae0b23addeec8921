// Item type words: the 2-byte little-endian word at the front of every stored item value, which
// says how the data after it is laid out (platform/ods/values.h, mime.h, cd.h, fileobject.h).
// The numbers are part of the stored format: a file written today must read the same tomorrow.
// Plain constants; thread-neutral.
#pragma once

#include "platform/base/types.h"

namespace platform {

enum : WORD {
  TYPE_INVALID_OR_UNKNOWN = 0x0000,
  TYPE_COMPOSITE = 1,  // rich text: a stream of CD records
  TYPE_OBJECT = 3,     // a file object descriptor ($FILE)
  TYPE_NOTEREF_LIST = 4,
  TYPE_SIGNATURE = 8,
  TYPE_SEAL = 9,
  TYPE_SEALDATA = 10,
  TYPE_SEAL_LIST = 11,
  TYPE_HTML = 21,
  TYPE_MIME_PART = 25,
  TYPE_ERROR = 0x0100,
  TYPE_UNAVAILABLE = 0x0200,
  TYPE_NUMBER = 0x0300,
  TYPE_NUMBER_RANGE = 0x0301,
  TYPE_TIME = 0x0400,
  TYPE_TIME_RANGE = 0x0401,
  TYPE_TEXT = 1280,
  TYPE_TEXT_LIST = 1281,
  TYPE_RFC822_TEXT = 1282,
  TYPE_FORMULA = 0x0600,
  TYPE_USERID = 0x0700,
};

}  // namespace platform
