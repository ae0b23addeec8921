// libFuzzer target for RFC 822 import: any bytes import into a note of a real mail box (malformed
// mail is data, never a failure) and export byte for byte as they came in.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/storage/nsf.h"
#include "tools/mailconv/mailconv.h"

namespace {

platform::DBHANDLE MailBox() {
  static platform::DBHANDLE db = [] {
    platform::DBHANDLE h = nullptr;
    zfuzz::Check(platform::NSFDbCreate("mail.box") == platform::NOERROR &&
                     platform::NSFDbOpen("mail.box", &h) == platform::NOERROR,
                 "a mail box");
    return h;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zfuzz::StartPlatform();
  MailBox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  UniqueNote note;
  zfuzz::Check(NSFNoteCreate(MailBox(), note.out()) == NOERROR, "a new note");
  mailconv::ImportReport report;
  zfuzz::Check(mailconv::MailImport(note.get(), message, {}, &report) == NOERROR,
               "every message imports");
  std::string out;
  zfuzz::Check(mailconv::MailExport(note.get(), &out) == NOERROR, "every import exports");
  zfuzz::Check(out == message, "export gives the message back byte for byte");
  return 0;
}
