// The paragraph normaliser of local signatures: the fields it sets, definitions shorter than the
// layout patched only inside, and a damaged field left as it is.
#include "RichText/paragraphs.h"

#include <gtest/gtest.h>

#include <vector>

#include "RichText/rt_testing.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"

namespace richtext {
namespace {
using namespace platform;
using testing::Records;

// Each test starts with a new mail database in the test data directory and one unsaved note in it;
// tests put their records into the note's Signature_Rich item through Add.
class ParagraphsTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(NSFDbCreate("mail/user.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail/user.nsf", db_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db_.get(), note_.out()), NOERROR);
  }
  // The note is released before the database that holds it.
  void TearDown() override {
    note_.reset();
    db_.reset();
    DataDirTest::TearDown();
  }
  // Appends the bytes as one composite item; a second call would add a second item of the same
  // name.
  void Add(const std::vector<BYTE>& records) {
    ASSERT_EQ(NSFItemAppend(note_.get(), 0, "Signature_Rich", TYPE_COMPOSITE, records), NOERROR);
  }
  UniqueDb db_;
  UniqueNote note_;
};

TEST_F(ParagraphsTest, DefinitionsGetTheSignatureLayoutAndEverythingElseStays) {
  CDPABDEFINITION pab;
  pab.PABID = 3;
  pab.JustifyMode = JUSTIFY_CENTER;
  pab.LeftMargin = 100;
  pab.FirstLineLeftMargin = 200;
  pab.Tabs = 2;
  pab.Tab[0] = 720;
  pab.Flags = 0x1111;
  pab.TabTypes = 0xFFFF;
  pab.Flags2 = 0x2222;
  // After normalising, the first 12 bytes of this extension (the six margin WORDs) must be zero
  // and the last 8 must still be 0x55.
  std::vector<BYTE> extension(12 + 8, 0x55);  // six margin WORDs, then two DWORDs
  std::vector<BYTE> records;
  ASSERT_EQ(AppendCdPabDefinition(pab, extension, &records), NOERROR);
  const std::vector<BYTE> rest = Records().StyleRef(3).Text("Jane").bytes();
  records.insert(records.end(), rest.begin(), rest.end());
  Add(records);
  ASSERT_TRUE(CorrectLocalSigParagraphs(note_.get(), "Signature_Rich"));

  const std::vector<testing::Rec> out = testing::FieldRecords(note_.get(), "Signature_Rich");
  // One definition, one style reference and one text record, in the order they were written.
  ASSERT_EQ(out.size(), 3u);
  CdPabDefinitionRecord got;
  ASSERT_EQ(ReadCdPabDefinition(out[0].bytes, &got), NOERROR);
  CDPABDEFINITION want = pab;
  want.LeftMargin = 1527;
  want.FirstLineLeftMargin = 1527;
  want.Tabs = 0;
  want.Flags = 0x0186;
  want.TabTypes = 0;
  want.Flags2 = 0x8794;
  // The length is taken from the record read back, so the comparison checks only the patched
  // fields and the ones that must stay.
  want.Header.Length = got.cd.Header.Length;
  EXPECT_EQ(got.cd, want);
  std::vector<BYTE> want_extension(12, 0);
  want_extension.insert(want_extension.end(), 8, 0x55);
  EXPECT_EQ(std::vector<BYTE>(got.extension.begin(), got.extension.end()), want_extension);
  EXPECT_EQ(out[1].bytes, testing::RecordsOf(rest)[0].bytes);
  EXPECT_EQ(out[2].text(), "Jane");
}

TEST_F(ParagraphsTest, AShortDefinitionIsPatchedOnlyInside) {
  // An older client's definition of 20 bytes: it ends inside the first-line margin.
  std::vector<BYTE> short_def = {0x82, 0xFF, 20, 0, 1, 0};
  short_def.resize(20, 0x33);
  Add(short_def);
  ASSERT_TRUE(CorrectLocalSigParagraphs(note_.get(), "Signature_Rich"));
  // Only offsets 14 and 18 fit (18 + 2 = 20 bytes); the tab count at 20 and everything after it
  // lie past the end and are skipped.
  std::vector<BYTE> want = short_def;
  // 1527 is 0x05F7, stored low byte first: 0xF7 at 14, 0x05 at 15.
  want[14] = 1527 & 0xFF;
  want[15] = 1527 >> 8;
  want[18] = 1527 & 0xFF;
  want[19] = 1527 >> 8;
  EXPECT_EQ(testing::ItemValues(note_.get(), "Signature_Rich"),
            std::vector<std::vector<BYTE>>{want});
}

TEST_F(ParagraphsTest, ADamagedFieldIsLeftAsItIs) {
  std::vector<BYTE> cut = Records().Style(1).Text("Jane").bytes();
  // Dropping the last 3 bytes leaves the final record shorter than its header says, so reading
  // fails and nothing is written back.
  cut.resize(cut.size() - 3);
  Add(cut);
  EXPECT_FALSE(CorrectLocalSigParagraphs(note_.get(), "Signature_Rich"));
  EXPECT_EQ(testing::ItemValues(note_.get(), "Signature_Rich"),
            std::vector<std::vector<BYTE>>{cut});
  // A field the note lacks returns false too.
  EXPECT_FALSE(CorrectLocalSigParagraphs(note_.get(), "NoSuchField"));
}

}  // namespace
}  // namespace richtext
