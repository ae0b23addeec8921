// Item values shared with a reader (NSFItemShareValue) or taken from a writer (NSFItemAppendShared)
// instead of copied: the bytes a holder keeps never change under it, whatever happens to the note.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

using Buffer = std::shared_ptr<const std::vector<BYTE>>;

// A TYPE_TEXT value: the type word, little-endian, then the text.
std::vector<BYTE> TextBytes(std::string_view text) {
  std::vector<BYTE> v = {static_cast<BYTE>(TYPE_TEXT & 0xFF), static_cast<BYTE>(TYPE_TEXT >> 8)};
  v.insert(v.end(), text.begin(), text.end());
  return v;
}

Buffer TextValue(std::string_view text) {
  return std::make_shared<const std::vector<BYTE>>(TextBytes(text));
}

// The first two bytes are the type word; a value shorter than that reads as empty text.
std::string Text(std::span<const BYTE> value) {
  return value.size() < 2 ? std::string() : std::string(value.begin() + 2, value.end());
}

class ItemShareTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(NSFDbCreate("share.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("share.nsf", db_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db_.get(), note_.out()), NOERROR);
  }
  void TearDown() override {
    // The note is released before the database it belongs to.
    note_.reset();
    db_.reset();
    DataDirTest::TearDown();
  }
  ITEMREF First(std::string_view name) {
    ITEMREF ref;
    EXPECT_EQ(NSFItemInfo(note_.get(), name, &ref, nullptr, nullptr), NOERROR);
    return ref;
  }
  std::string Read(std::string_view name) {
    std::span<const BYTE> value;
    if (NSFItemInfo(note_.get(), name, nullptr, nullptr, &value) != NOERROR) return "<none>";
    return Text(value);
  }
  UniqueDb db_;
  UniqueNote note_;
};

TEST_F(ItemShareTest, ASharedValueKeepsItsBytesWhateverBecomesOfTheItem) {
  // Every way an item's value is replaced or dropped; the share taken before must not see it.
  struct Case {
    const char* what;
    std::function<STATUS(NOTEHANDLE, ITEMREF)> change;
    const char* after;  // the item's text afterwards
  };
  const std::vector<Case> cases = {
      {"replaced by ref",
       [](NOTEHANDLE n, ITEMREF r) { return NSFItemReplaceValue(n, r, TextBytes("new")); }, "new"},
      {"set again", [](NOTEHANDLE n, ITEMREF) { return NSFItemSetText(n, "Body", "set"); }, "set"},
      {"deleted", [](NOTEHANDLE n, ITEMREF) { return NSFItemDelete(n, "Body"); }, "<none>"},
  };
  // Each case sets Body afresh, so a case starts from the same text whatever the one before did.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(NSFItemSetText(note_.get(), "Body", "as read"), NOERROR);
    Buffer share;
    ASSERT_EQ(NSFItemShareValue(note_.get(), First("Body"), &share), NOERROR);
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(Text(*share), "as read");
    // Shared, not copied: the note reads the very buffer handed out.
    std::span<const BYTE> now;
    ASSERT_EQ(NSFItemInfo(note_.get(), "Body", nullptr, nullptr, &now), NOERROR);
    // Equal data pointers show that the note reads the handed-out buffer itself, not a copy.
    EXPECT_EQ(now.data(), share->data());

    // The reference is looked up again, after the share was taken.
    ASSERT_EQ(c.change(note_.get(), First("Body")), NOERROR);
    EXPECT_EQ(Read("Body"), c.after);
    // Whatever the change did to the item, the share still reads the text it had when taken.
    EXPECT_EQ(Text(*share), "as read");
  }
}

TEST_F(ItemShareTest, AnAppendedSharedValueIsTheBufferItselfAndIsStoredAsAnyOther) {
  const Buffer mine = TextValue("kept by its maker");
  ITEMREF ref;
  ASSERT_EQ(NSFItemAppendShared(note_.get(), ITEM_SUMMARY, "Body", mine, &ref), NOERROR);
  // A second Body item made from the same buffer, with flags 0.
  ASSERT_EQ(NSFItemAppendShared(note_.get(), 0, "Body", mine), NOERROR);  // twice, one buffer
  ItemInfo info;
  ASSERT_EQ(NSFItemQuery(note_.get(), ref, &info), NOERROR);
  // The stored value's bytes are the maker's buffer, not a copy of it.
  EXPECT_EQ(info.value.data(), mine->data());
  EXPECT_EQ(info.flags, ITEM_SUMMARY);

  // Changing the note's item leaves the maker's bytes alone.
  ASSERT_EQ(NSFItemAppendTextList(note_.get(), "Body", "more", true), NOERROR);
  EXPECT_EQ(Text(*mine), "kept by its maker");

  // Storing the note and opening it again shows that shared values are written like any others.
  ASSERT_EQ(NSFNoteUpdate(note_.get(), 0), NOERROR);
  const NOTEID id = NSFNoteGetId(note_.get());
  UniqueNote back;
  ASSERT_EQ(NSFNoteOpen(db_.get(), id, 0, back.out()), NOERROR);
  EXPECT_EQ(NSFItemGetTextList(back.get(), "Body"),
            (std::vector<std::string>{"kept by its maker", "more"}));
  std::vector<std::string> bodies;
  ASSERT_EQ(NSFItemScan(back.get(),
                        [&](const ItemInfo& i) {
                          if (i.name == "Body") bodies.push_back(Text(i.value));
                          return NOERROR;
                        }),
            NOERROR);
  // The scan sees both Body items. The second is unchanged by the text-list append to the first,
  // and keeps the maker's text after being stored and read back.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], "kept by its maker");
}

TEST_F(ItemShareTest, BadArgumentsAreRefused) {
  // A null buffer and a one-byte buffer, shorter than the type word, are both refused.
  EXPECT_EQ(NSFItemAppendShared(note_.get(), 0, "Body", nullptr), ERR_BAD_VALUE);
  EXPECT_EQ(NSFItemAppendShared(note_.get(), 0, "Body",
                                std::make_shared<const std::vector<BYTE>>(1, BYTE{1})),
            ERR_BAD_VALUE);
  EXPECT_EQ(NSFItemAppendShared(note_.get(), 0, "", TextValue("x")), ERR_ITEM_NAME);
  // None of the refused appends added an item.
  EXPECT_EQ(NSFItemCount(note_.get()), 0u);

  ASSERT_EQ(NSFItemSetText(note_.get(), "Gone", "x"), NOERROR);
  // The reference is taken before the item is deleted.
  const ITEMREF ref = First("Gone");
  ASSERT_EQ(NSFItemDelete(note_.get(), "Gone"), NOERROR);
  Buffer share;
  EXPECT_EQ(NSFItemShareValue(note_.get(), ref, &share), ERR_ITEM_NOT_FOUND);
  // A failed share leaves the output pointer null.
  EXPECT_EQ(share, nullptr);
}

}  // namespace
}  // namespace platform
