// MergeFontTables on real notes: faces matched by name, new faces on free IDs without wrapping,
// the message's table never replaced, and damaged tables on either side.
#include "RichText/fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RichText/rt_testing.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"

namespace richtext {
namespace {
using namespace platform;
using testing::FontTable;

// Each test gets one database holding an empty message note and an empty signature note; TearDown
// releases both notes before the database that holds them.
class FontsTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail.box", db_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db_.get(), message_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db_.get(), signature_.out()), NOERROR);
  }
  void TearDown() override {
    message_.reset();
    signature_.reset();
    db_.reset();
    DataDirTest::TearDown();
  }
  // TYPE_COMPOSITE is the default; DamagedTables passes TYPE_TEXT to store a table that is not
  // rich text.
  static void SetFonts(NOTEHANDLE note, const std::vector<BYTE>& table,
                       WORD type = TYPE_COMPOSITE) {
    ASSERT_EQ(NSFItemAppend(note, 0, "$Fonts", type, table), NOERROR);
  }
  // The message's table: (ID, name) of each face.
  std::vector<std::pair<int, std::string>> MessageFaces() {
    std::vector<std::pair<int, std::string>> out;
    // Exactly one $Fonts item is expected, so a merge that appended a second table instead of
    // rewriting the first fails here.
    const std::vector<std::vector<BYTE>> values = testing::ItemValues(message_.get(), "$Fonts");
    EXPECT_EQ(values.size(), 1u);
    CdFontTableRecord table;
    EXPECT_EQ(ReadCdFontTable(values.at(0), &table), NOERROR);
    for (const CDFACE& f : table.faces) out.emplace_back(f.Face, std::string(CdFaceName(f)));
    return out;
  }

  UniqueDb db_;
  UniqueNote message_, signature_;
};

// Traced: "verdana" matches the message's "Verdana" with case ignored, so signature face 5 reuses
// 9; Tahoma and Georgia match nothing and get 7 and 8, IDs the message leaves free, appended after
// the message's faces in signature order.
TEST_F(FontsTest, MessageFacesFirstSameNamesSharedNewFacesOnFreeIds) {
  SetFonts(message_.get(), FontTable({{5, "Arial"}, {6, "Courier New"}, {9, "Verdana"}}));
  SetFonts(signature_.get(), FontTable({{5, "verdana"}, {6, "Tahoma"}, {7, "Georgia"}}));
  FontMap fonts;
  ASSERT_TRUE(MergeFontTables(message_.get(), signature_.get(), &fonts));
  EXPECT_EQ(MessageFaces(),
            (std::vector<std::pair<int, std::string>>{
                {5, "Arial"}, {6, "Courier New"}, {9, "Verdana"}, {7, "Tahoma"}, {8, "Georgia"}}));
  EXPECT_EQ(fonts(5), 9);
  EXPECT_EQ(fonts(6), 7);
  EXPECT_EQ(fonts(7), 8);
  // An ID the signature table does not hold maps to itself.
  EXPECT_EQ(fonts(3), 3);
}

// The message takes every ID from 5 to 255, so Times finds no free ID and must map to the fixed
// face of its ROMAN family rather than to one of the message's faces.
TEST_F(FontsTest, WithEveryIdTakenAFaceFallsBackToItsFamilyInsteadOfWrapping) {
  std::vector<CDFACE> many;
  for (int id = 5; id <= 255; ++id) {
    CDFACE f;
    f.Face = static_cast<BYTE>(id);
    ASSERT_EQ(CdFaceSetName(&f, "Face" + std::to_string(id)), NOERROR);
    many.push_back(f);
  }
  std::vector<BYTE> table;
  ASSERT_EQ(AppendCdFontTable(many, {}, &table), NOERROR);
  SetFonts(message_.get(), table);
  SetFonts(signature_.get(), FontTable({{5, "Times"}}, FONT_FAMILY_ROMAN));
  FontMap fonts;
  ASSERT_TRUE(MergeFontTables(message_.get(), signature_.get(), &fonts));
  EXPECT_EQ(fonts(5), FONT_FACE_ROMAN);
  // With no face added, the stored table must equal the bytes written, not merely read back the
  // same faces.
  EXPECT_EQ(testing::ItemValues(message_.get(), "$Fonts").at(0), table);  // unchanged
}

// With no message table the signature's bytes are copied as they are, and no face moves, so the
// map stays identity.
TEST_F(FontsTest, AMessageWithoutATableGetsTheSignatures) {
  const std::vector<BYTE> sig = FontTable({{5, "Tahoma"}});
  SetFonts(signature_.get(), sig);
  FontMap fonts;
  ASSERT_TRUE(MergeFontTables(message_.get(), signature_.get(), &fonts));
  EXPECT_EQ(fonts(5), 5);
  EXPECT_EQ(testing::ItemValues(message_.get(), "$Fonts"), std::vector<std::vector<BYTE>>{sig});
}

TEST_F(FontsTest, DamagedTables) {
  const std::vector<BYTE> good = FontTable({{5, "Arial"}});
  std::vector<BYTE> faces_past_end = good;
  faces_past_end[4] = 3;  // three faces announced, one there
  struct Case {
    const char* what;
    std::vector<BYTE> table;
    WORD type;
  };
  // Each damaged table is tried twice: once as the message's table, where the merge must fail, and
  // once as the signature's, where it must be skipped.
  const Case damaged[] = {
      {"not rich text", good, TYPE_TEXT},
      {"too short", {0x8B, 0xFF}, TYPE_COMPOSITE},
      {"no font table", testing::Records().Paragraph().Paragraph().Paragraph().bytes(),
       TYPE_COMPOSITE},
      {"faces past its end", faces_past_end, TYPE_COMPOSITE},
  };
  for (const Case& c : damaged) {
    // The message's damage: left as received.
    {
      UniqueNote m, s;
      ASSERT_EQ(NSFNoteCreate(db_.get(), m.out()), NOERROR);
      ASSERT_EQ(NSFNoteCreate(db_.get(), s.out()), NOERROR);
      SetFonts(m.get(), c.table, c.type);
      SetFonts(s.get(), FontTable({{5, "Tahoma"}}));
      FontMap fonts;
      // On failure the message's $Fonts must still hold exactly the damaged bytes it was given.
      EXPECT_FALSE(MergeFontTables(m.get(), s.get(), &fonts)) << c.what;
      EXPECT_EQ(testing::ItemValues(m.get(), "$Fonts"), std::vector<std::vector<BYTE>>{c.table})
          << c.what;
    }
    // The signature's damage: skipped, the message unchanged and its faces not moved.
    {
      UniqueNote m, s;
      ASSERT_EQ(NSFNoteCreate(db_.get(), m.out()), NOERROR);
      ASSERT_EQ(NSFNoteCreate(db_.get(), s.out()), NOERROR);
      SetFonts(m.get(), good);
      SetFonts(s.get(), c.table, c.type);
      FontMap fonts;
      // A stale 5 to 99 entry proves that skipping a damaged signature table resets the map to
      // identity instead of leaving the caller's entries.
      fonts.Set(5, 99);
      EXPECT_TRUE(MergeFontTables(m.get(), s.get(), &fonts)) << c.what;
      EXPECT_EQ(fonts(5), 5) << c.what;
      EXPECT_EQ(testing::ItemValues(m.get(), "$Fonts"), std::vector<std::vector<BYTE>>{good})
          << c.what;
    }
  }
}

}  // namespace
}  // namespace richtext
