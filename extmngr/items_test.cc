// ReadItemText reads what NSFItemGetText gives into a buffer of max_bytes + 1, without the buffer.
#include "extmngr/items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/translate.h"

namespace zodi {
namespace {

using namespace platform;

class ItemsTest : public platform::testing::DataDirTest {};

TEST_F(ItemsTest, ReadItemTextIsTheBoundedReadOfTheItem) {
  ASSERT_EQ(NSFDbCreate("items.nsf"), NOERROR);
  UniqueDb db;
  ASSERT_EQ(NSFDbOpen("items.nsf", db.out()), NOERROR);
  UniqueNote note;
  ASSERT_EQ(NSFNoteCreate(db.get(), note.out()), NOERROR);
  const std::string accented = Utf8ToLmbcs("déjà vu, éèê");  // characters of several bytes
  ASSERT_EQ(NSFItemSetText(note.get(), "Short", "DEFAULT"), NOERROR);
  // 3000 single-byte characters exceed both the 1023 and 2047 bounds, so the cut is exercised
  // without any character-boundary adjustment.
  ASSERT_EQ(NSFItemSetText(note.get(), "Long", std::string(3000, 'a')), NOERROR);
  ASSERT_EQ(NSFItemSetText(note.get(), "Accented", accented), NOERROR);
  ASSERT_EQ(NSFItemSetTextList(note.get(), "List", {"first entry", "second"}), NOERROR);
  // A number item is included because text reads render it as text, as the "42" expectation shows.
  ASSERT_EQ(NSFItemSetNumber(note.get(), "Number", 42), NOERROR);

  EXPECT_EQ(ReadItemText(note.get(), "Short", 1023), "DEFAULT");
  EXPECT_EQ(ReadItemText(note.get(), "List", 1023), "first entry");
  EXPECT_EQ(ReadItemText(note.get(), "Number", 1023), "42");
  EXPECT_EQ(ReadItemText(note.get(), "Long", 1023), std::string(1023, 'a'));
  EXPECT_EQ(ReadItemText(note.get(), "Missing", 1023), "");
  for (const char* item : {"Short", "Long", "Accented", "List", "Number", "Missing"}) {
    // Bounds 1 to 5 fall inside the multi-byte characters of Accented, so the cut must land on the
    // same character boundary the platform chooses.
    for (size_t max : {0, 1, 2, 3, 4, 5, 9, 1023, 2047}) {
      SCOPED_TRACE(std::string(item) + " " + std::to_string(max));
      // One byte more than max leaves room for the terminator, so the buffer holds at most max
      // bytes of text.
      std::vector<char> buf(max + 1);
      const WORD n = NSFItemGetText(note.get(), item, buf.data(), static_cast<WORD>(buf.size()));
      // The platform's buffered read is the reference result for every item and bound.
      EXPECT_EQ(ReadItemText(note.get(), item, max), std::string(buf.data(), n));
    }
  }
}

}  // namespace
}  // namespace zodi
