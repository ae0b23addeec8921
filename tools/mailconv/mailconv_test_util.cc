#include "tools/mailconv/mailconv_test_util.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace mailconv::testing {

using namespace platform;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  std::filesystem::path dir = std::filesystem::path(Z_SHARED_DIR) / "corpus";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void MailBoxTest::SetUp() {
  DataDirTest::SetUp();
  ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
  ASSERT_EQ(NSFDbOpen("mail.box", db_.out()), NOERROR);
}

void MailBoxTest::TearDown() {
  db_.reset();
  DataDirTest::TearDown();
}

NOTEID MailBoxTest::Store(const std::string& message, const ImportOptions& options,
                          ImportReport* report) {
  UniqueNote note;
  EXPECT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
  STATUS st = MailImport(note.get(), message, options, report);
  EXPECT_EQ(st, NOERROR) << StatusText(st);
  if (st != NOERROR) return 0;
  EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
  return NSFNoteGetId(note.get());
}

UniqueNote MailBoxTest::Open(NOTEID id) {
  UniqueNote note;
  EXPECT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), NOERROR);
  return note;
}

std::string MailBoxTest::Export(NOTEID id) {
  UniqueNote note = Open(id);
  std::string out;
  STATUS st = MailExport(note.get(), &out);
  EXPECT_EQ(st, NOERROR) << StatusText(st);
  return out;
}

}  // namespace mailconv::testing
