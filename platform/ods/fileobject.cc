/*
 * Reads and appends FILEOBJECT descriptors: the fixed part goes through OdsVisit with an OdsReader
 * or OdsWriter, then a file name of FileNameLength bytes follows.
 */
#include "platform/ods/fileobject.h"

namespace platform {

STATUS ReadFileObject(std::span<const BYTE> data, FileObjectView* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  OdsReader r(data);
  FileObjectView v;
  OdsVisit(r, v.file);
  if (!r.ok()) return ERR_ODS_SHORT;
  if (v.file.Header.ObjectType != OBJECT_FILE) return ERR_ODS_BAD;
  v.name = r.Text(v.file.FileNameLength);
  if (!r.ok()) return ERR_ODS_SHORT;
  *out = v;
  return NOERROR;
}

STATUS AppendFileObject(const FILEOBJECT& file, std::string_view name, bool with_type_word,
                        std::vector<BYTE>* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  if (name.size() > 0xFFFF) return ERR_ODS_TOO_LARGE;
  FILEOBJECT f = file;
  // The stored length comes from name whatever file held, and working on a copy leaves the
  // caller's struct unchanged.
  f.FileNameLength = static_cast<WORD>(name.size());
  OdsWriter w(out);
  if (with_type_word) w.U16(TYPE_OBJECT);
  OdsVisit(w, f);
  w.Text(name);
  return NOERROR;
}

}  // namespace platform
