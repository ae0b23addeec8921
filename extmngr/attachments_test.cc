// CopyAttachments over real databases: a configuration's files copied into a message's database
// byte for byte, a file whose object cannot be read left out with nothing of it behind, the
// pictures a signature shows inline (or the document marks as shown) left out, and names the
// message already uses not taken twice.
#include "extmngr/attachments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ods/fileobject.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/translate.h"
#include "tests/support/databases.h"

namespace zodi {
namespace {
using namespace platform;

struct File {
  std::string name;  // UTF-8
  std::string bytes;
};

class CopyAttachmentsTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme"), NOERROR);
    ASSERT_EQ(NSFDbOpen("zoza.nsf", config_db_.out()), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail.box", box_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(config_db_.get(), config_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(box_.get(), message_.out()), NOERROR);
  }
  void TearDown() override {
    message_.reset();
    config_.reset();
    box_.reset();
    config_db_.reset();
    DataDirTest::TearDown();
  }

  // Attaches a file to `note` as the mail client does; `object` 0 stores the bytes in a new object
  // of the note's database, any other value names that object as it is.
  static void Attach(NOTEHANDLE note, const File& f, DWORD object = 0, WORD flags = 0) {
    DBHANDLE db = NSFNoteGetDb(note);
    if (object == 0) {
      ASSERT_EQ(NSFDbAllocObject(db, static_cast<DWORD>(f.bytes.size()), 0, &object), NOERROR);
      ASSERT_EQ(NSFDbWriteObject(db, object, AsBytes(f.bytes), 0), NOERROR);
    }
    FILEOBJECT fo;
    fo.Header.RRV = object;
    fo.FileSize = static_cast<DWORD>(f.bytes.size());
    fo.Flags = flags;
    std::vector<BYTE> descriptor;
    ASSERT_EQ(AppendFileObject(fo, Utf8ToLmbcs(f.name), false, &descriptor), NOERROR);
    ASSERT_EQ(NSFItemAppendObject(note, ITEM_SUMMARY, "$FILE", descriptor), NOERROR);
  }

  // The files of the message, read back from its database.
  std::vector<File> MessageFiles() {
    std::vector<File> out;
    (void)NSFItemScan(message_.get(), [&](const ItemInfo& info) -> STATUS {
      FileObjectView fo;
      if (info.name != "$FILE" || ReadFileObject(info.data(), &fo) != NOERROR) return NOERROR;
      DWORD size = 0;
      WORD flags = 0;
      std::vector<BYTE> bytes;
      EXPECT_EQ(NSFDbGetObjectSize(box_.get(), fo.file.Header.RRV, &size, &flags), NOERROR);
      EXPECT_EQ(NSFDbReadObject(box_.get(), fo.file.Header.RRV, 0, size, &bytes), NOERROR);
      out.push_back({LmbcsToUtf8(fo.name), std::string(bytes.begin(), bytes.end())});
      return NOERROR;
    });
    return out;
  }

  UniqueDb config_db_, box_;
  UniqueNote config_, message_;
};

TEST_F(CopyAttachmentsTest, EveryReadableFileButTheShownPicturesIsCopied) {
  const std::string pdf = std::string("%PDF\0\x01\xff", 7) + std::string(70000, 'x');
  const std::string card = "BEGIN:VCARD\r\nFN:Jürgen\r\nEND:VCARD\r\n";
  Attach(config_.get(), {"terms.pdf", pdf});
  Attach(config_.get(), {"lost.txt", "gone"}, /*object=*/4711);  // names no object
  Attach(config_.get(), {"logo.gif", "GIF89a-logo"});
  Attach(config_.get(), {"banner.gif", "GIF89a-banner"}, 0, FILE_FLAG_INDOC);
  Attach(config_.get(), {"Visitenkarte Jürgen.vcf", card});
  // The message carries a file of its own under the first name.
  Attach(message_.get(), {"terms.pdf", "the sender's own"});

  ShownPictures shown = {MakeShownPicture(NSFNoteGetUNID(config_.get()), "LOGO.GIF")};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CopyAttachments(config_.get(), message_.get(), &shown), 2);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("CopyAttachment-Failed to read Object Size"), std::string::npos) << log;

  const std::vector<File> files = MessageFiles();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].bytes, "the sender's own");
  EXPECT_EQ(files[1].name.rfind("terms.pdf", 0), 0u);
  EXPECT_NE(files[1].name, "terms.pdf") << "the message's own file keeps its name";
  EXPECT_EQ(files[1].bytes, pdf);
  EXPECT_EQ(files[2].name, "Visitenkarte Jürgen.vcf");
  EXPECT_EQ(files[2].bytes, card);

  // The message is stored with them and they read back from the stored note.
  ASSERT_EQ(NSFNoteUpdate(message_.get(), 0), NOERROR);
  const NOTEID id = NSFNoteGetId(message_.get());
  message_.reset();
  ASSERT_EQ(NSFNoteOpen(box_.get(), id, 0, message_.out()), NOERROR);
  EXPECT_EQ(MessageFiles().size(), 3u);

  // Without the picture shown, it is a file like the others; for MIME the names are UTF-8.
  const std::vector<emailmime::FileAttachment> mime =
      MimeAttachmentFiles(ReadConfigAttachments(config_.get(), nullptr));
  ASSERT_EQ(mime.size(), 3u);
  EXPECT_EQ(mime[1].name, "logo.gif");
  EXPECT_EQ(mime[2].name, "Visitenkarte Jürgen.vcf");
}

}  // namespace
}  // namespace zodi
