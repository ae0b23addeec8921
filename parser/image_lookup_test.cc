// `!image` against a real configuration database: the picture of an Image document's attachment
// becomes a numbered placeholder and an entry of the HTML signature's image list; every failure
// (another format, a missing parameter, document or attachment, a file that is no picture or is
// compressed) leaves the empty text and no image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emailmime/inline_images.h"
#include "parser/parser.h"
#include "platform/ods/fileobject.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"

namespace parser {
namespace {
using namespace platform;

// The explicit length of 13 keeps the embedded zero bytes, at which a constructor from a plain C
// string would stop.
const std::string kGif("GIF89a\x02\x00\x01\x00\x80\x00\x00", 13);

// Each test starts with one Image document in zoza.nsf that carries three attachments, and a new
// message note in mail.box that the commands expand against.
class ImageLookupTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme"), NOERROR);
    ASSERT_EQ(NSFDbOpen("zoza.nsf", config_.out()), NOERROR);
    UniqueNote doc;
    ASSERT_EQ(NSFNoteCreate(config_.get(), doc.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(doc.get(), "Form", "Image"), NOERROR);
    EXPECT_EQ(NSFItemSetText(doc.get(), "ImageName", "logo"), NOERROR);
    // The three attachments are ordered so that each failure case names one of them: readme.txt is
    // no picture, packed.gif is marked compressed, and logo.gif is the only one that can be read.
    Attach(doc.get(), "readme.txt", "not a picture", false);
    Attach(doc.get(), "packed.gif", kGif, true);
    Attach(doc.get(), "logo.gif", kGif, false);
    ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail.box", box_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(box_.get(), message_.out()), NOERROR);
  }
  // The note and both databases are closed before the base teardown runs.
  void TearDown() override {
    message_.reset();
    box_.reset();
    config_.reset();
    DataDirTest::TearDown();
  }
  // The attachment's bytes go into a database object, and the $FILE item's file object points at
  // that object through its RRV. The packed.gif case relies on CompressionType 1 to have the file
  // refused as compressed.
  void Attach(NOTEHANDLE note, const std::string& name, const std::string& bytes, bool compressed) {
    DWORD id = 0;
    ASSERT_EQ(NSFDbAllocObject(config_.get(), static_cast<DWORD>(bytes.size()), 0, &id), NOERROR);
    ASSERT_EQ(NSFDbWriteObject(config_.get(), id, AsBytes(bytes), 0), NOERROR);
    FILEOBJECT f;
    f.Header.RRV = id;
    f.FileSize = static_cast<DWORD>(bytes.size());
    if (compressed) f.CompressionType = 1;
    std::vector<BYTE> d;
    ASSERT_EQ(AppendFileObject(f, name, false, &d), NOERROR);
    ASSERT_EQ(NSFItemAppendObject(note, 0, "$FILE", d), NOERROR);
  }
  // The message's note and image list are passed, with no template context and no LDAP holder; the
  // expanded text is returned as UTF-8.
  std::string Expand(const std::string& utf8, TextFormat format, emailmime::BinaryData* images) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    FINDCOMMAND(nullptr, message_.get(), text, format, images, nullptr);
    std::string out;
    return text.toUTF8String(out);
  }

  UniqueDb config_, box_;
  UniqueNote message_;
};

TEST_F(ImageLookupTest, ThePictureBecomesAPlaceholderAndAnImageOfTheList) {
  emailmime::BinaryData images;
  // "LOGO" and "Logo.GIF" still find key logo and attachment logo.gif, since the view key and the
  // file name are matched without case.
  EXPECT_EQ(Expand("<p>(!image db=\"zoza.nsf\" view=\"Images\" key=\"LOGO\" file=\"Logo.GIF\" "
                   "attributes=\"alt='Acme'\"!)</p>(!image db=\"zoza.nsf\" view=\"Images\" "
                   "key=\"logo\" file=\"logo.gif\"!)",
                   TextFormat::kHtml, &images),
            "<p><<image2>></p><<image1>>");  // the last command runs first
  // Image 2 belongs to the first command, the one with attributes; image 1 has none, because a
  // missing attributes= leaves the text empty.
  ASSERT_EQ(images.count(), 2u);
  EXPECT_EQ(*images.image(2)->data, kGif);
  EXPECT_EQ(images.image(2)->type, emailmime::kImageGif);
  EXPECT_EQ(images.image(2)->attributes, icu::UnicodeString(u"alt='Acme'"));
  EXPECT_TRUE(images.image(1)->attributes.isEmpty());
}

// In order, the cases fail at the key, the attachment name, the image type, the compression, the
// view, the database, and then a missing file= and a missing db=.
TEST_F(ImageLookupTest, EveryFailureLeavesNothing) {
  const std::string cases[] = {
      "(!image db=\"zoza.nsf\" view=\"Images\" key=\"nobody\" file=\"logo.gif\"!)",
      "(!image db=\"zoza.nsf\" view=\"Images\" key=\"logo\" file=\"other.gif\"!)",
      "(!image db=\"zoza.nsf\" view=\"Images\" key=\"logo\" file=\"readme.txt\"!)",
      "(!image db=\"zoza.nsf\" view=\"Images\" key=\"logo\" file=\"packed.gif\"!)",
      "(!image db=\"zoza.nsf\" view=\"NoSuchView\" key=\"logo\" file=\"logo.gif\"!)",
      "(!image db=\"nosuch.nsf\" view=\"Images\" key=\"logo\" file=\"logo.gif\"!)",
      "(!image db=\"zoza.nsf\" view=\"Images\" key=\"logo\"!)",
      "(!image view=\"Images\" key=\"logo\" file=\"logo.gif\"!)",
  };
  for (const std::string& c : cases) {
    emailmime::BinaryData images;
    // The brackets show that the command's text is removed rather than left in place.
    EXPECT_EQ(Expand("[" + c + "]", TextFormat::kHtml, &images), "[]") << c;
    EXPECT_EQ(images.count(), 0u) << c;
  }
  // Plain text and rich text have no image list.
  const std::string good =
      "[(!image db=\"zoza.nsf\" view=\"Images\" key=\"logo\" file=\"logo.gif\"!)]";
  // With a null image list, DoImageLookup clears the text and fails even for a command that would
  // otherwise work.
  EXPECT_EQ(Expand(good, TextFormat::kPlain, nullptr), "[]");
  EXPECT_EQ(Expand(good, TextFormat::kRichText, nullptr), "[]");
}

}  // namespace
}  // namespace parser
