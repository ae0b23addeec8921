/*
 * Test helpers for mail-box tests. MailBoxTest creates and opens "mail.box" in the test data
 * directory in SetUp, and releases it in TearDown before the base class tears down. Store imports
 * a message into a new note and saves it. Open and Export read that note back by id. PythonOutline
 * writes a message to a file, runs the outline script on it and splits the script's output into
 * lines, which LinesStarting filters by prefix. HavePython and PythonOutline only do real work
 * when Z_PYTHON3 is defined at build time.
 */
#include "tools/mailconv/mailconv_test_util.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace mailconv::testing {

using namespace platform;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // Streaming the whole buffer keeps every byte as it is, with no line-end translation. A file
  // that cannot be opened gives an empty string.
  s << in.rdbuf();
  return s.str();
}

bool HavePython() {
#ifdef Z_PYTHON3
  return true;
#else
  return false;
#endif
}

// Python's outline of a message (see testdata/mime_outline.py), one line per entry.
std::vector<std::string> PythonOutline(const std::filesystem::path& dir, const std::string& msg) {
#ifdef Z_PYTHON3
  std::filesystem::path file = dir / "exported.eml";
  std::ofstream(file, std::ios::binary) << msg;
  std::string cmd =
      std::string(Z_PYTHON3) + " " + Z_MAILCONV_TESTDATA + "/mime_outline.py " + file.string();
  std::vector<std::string> lines;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return lines;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  // A nonzero exit status fails the test, but the lines already read are still returned to the
  // caller.
  EXPECT_EQ(::pclose(p), 0) << cmd;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    if (nl == std::string::npos) nl = all.size();
    lines.push_back(all.substr(pos, nl - pos));
    // Stepping past each newline means a trailing newline adds no empty last line, because the
    // loop stops once pos reaches the end.
    pos = nl + 1;
  }
  return lines;
#else
  (void)dir;
  (void)msg;
  return {};
#endif
}

std::vector<std::string> LinesStarting(const std::vector<std::string>& lines,
                                       std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

void MailBoxTest::SetUp() {
  DataDirTest::SetUp();
  ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
  ASSERT_EQ(NSFDbOpen("mail.box", db_.out()), NOERROR);
}

void MailBoxTest::TearDown() {
  // The database handle is closed first, so the base class never tears down the data directory
  // while mail.box is still open.
  db_.reset();
  DataDirTest::TearDown();
}

NOTEID MailBoxTest::Store(const std::string& message, const ImportOptions& options,
                          ImportReport* report) {
  UniqueNote note;
  EXPECT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
  STATUS st = MailImport(note.get(), message, options, report);
  EXPECT_EQ(st, NOERROR) << StatusText(st);
  // An import failure returns 0, which callers treat as "nothing stored", for example in
  // ASSERT_NE(id, 0u).
  if (st != NOERROR) return 0;
  // The note is saved so that Open can later load it again from the database by its id.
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
