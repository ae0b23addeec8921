// The file object descriptor: the data of a TYPE_OBJECT item (normally named "$FILE") that
// describes an attached file whose bytes are a database object of the same database.
//
// FILEOBJECT (36 bytes, then the file name):
//   Offset  Size  Description
//   0       2     object type: OBJECT_FILE (0)                       } OBJECT_DESCRIPTOR
//   2       4     RRV: the database object ID holding the file bytes  }
//   6       2     file name length in bytes
//   8       2     host type: the system the file came from (FILE_HOST_*), informational
//   10      2     compression: FILE_COMPRESS_NONE 0; any other value means the object's bytes
//                 are compressed (we store but never decompress them)
//   12      2     file attributes: FILE_ATTR_READONLY 0x01, FILE_ATTR_PRIVATE 0x02
//   14      2     flags: FILE_FLAG_SIGN 0x01 (signed with the note), FILE_FLAG_INDOC 0x02
//                 (shown in the body), FILE_FLAG_COMPRESSED 0x04 (the same as a non-zero
//                 compression, for writers that only set flags)
//   16      4     file size in bytes (uncompressed)
//   20      8     TIMEDATE the file was created
//   28      8     TIMEDATE the file was last modified
//   36      n     file name, LMBCS, not NUL-terminated (n = file name length)
//
// Thread-safe; views point into the caller's input.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform/ods/ods.h"

namespace platform {

enum : WORD { OBJECT_FILE = 0 };

enum : WORD {
  FILE_HOST_UNKNOWN = 0,
  FILE_HOST_MSDOS = 1,  // DOS and Windows
  FILE_HOST_OS2 = 2,
  FILE_HOST_UNIX = 3,
  FILE_HOST_MACINTOSH = 4,
};

enum : WORD { FILE_COMPRESS_NONE = 0, FILE_COMPRESS_HUFFMAN = 1, FILE_COMPRESS_LZ1 = 2 };

enum : WORD { FILE_ATTR_READONLY = 0x0001, FILE_ATTR_PRIVATE = 0x0002 };

enum : WORD { FILE_FLAG_SIGN = 0x0001, FILE_FLAG_INDOC = 0x0002, FILE_FLAG_COMPRESSED = 0x0004 };

struct OBJECT_DESCRIPTOR {
  static constexpr OdsType kOdsType = ODS_OBJECT_DESCRIPTOR;
  WORD ObjectType = OBJECT_FILE;
  DWORD RRV = 0;
  friend bool operator==(const OBJECT_DESCRIPTOR&, const OBJECT_DESCRIPTOR&) = default;
};
template <class IO>
void OdsVisit(IO& io, OBJECT_DESCRIPTOR& s) {
  io(s.ObjectType);
  io(s.RRV);
}

struct FILEOBJECT {
  static constexpr OdsType kOdsType = ODS_FILEOBJECT;
  OBJECT_DESCRIPTOR Header;
  WORD FileNameLength = 0;
  WORD HostType = FILE_HOST_UNKNOWN;
  WORD CompressionType = FILE_COMPRESS_NONE;
  WORD FileAttributes = 0;
  WORD Flags = 0;
  DWORD FileSize = 0;
  TIMEDATE FileCreated;
  TIMEDATE FileModified;
  friend bool operator==(const FILEOBJECT&, const FILEOBJECT&) = default;
};
template <class IO>
void OdsVisit(IO& io, FILEOBJECT& s) {
  OdsVisit(io, s.Header);
  io(s.FileNameLength);
  io(s.HostType);
  io(s.CompressionType);
  io(s.FileAttributes);
  io(s.Flags);
  io(s.FileSize);
  OdsVisit(io, s.FileCreated);
  OdsVisit(io, s.FileModified);
}

inline bool FileObjectIsCompressed(const FILEOBJECT& f) {
  return f.CompressionType != FILE_COMPRESS_NONE || (f.Flags & FILE_FLAG_COMPRESSED) != 0;
}

struct FileObjectView {
  FILEOBJECT file;
  std::string_view name;
};

// Reads a descriptor (the item's data, after the type word). ERR_ODS_SHORT when the data ends
// before the fixed part or the name; ERR_ODS_BAD for an object type other than OBJECT_FILE.
[[nodiscard]] STATUS ReadFileObject(std::span<const BYTE> data, FileObjectView* out);
// Appends a descriptor with its file name length set from `name`. With `with_type_word` the
// TYPE_OBJECT word comes first. ERR_ODS_TOO_LARGE for a name over 65535 bytes.
[[nodiscard]] STATUS AppendFileObject(const FILEOBJECT& file, std::string_view name,
                                      bool with_type_word, std::vector<BYTE>* out);

}  // namespace platform
