// The items of a note in memory: their order, and an index by name so that finding an item by
// name costs about the same in a note of 70,000 items (a message with that many X- fields) as in
// one of ten.
//
// Every item has a serial number, given when it joins the list and never reused in the note; the
// list keeps serials in increasing order (items join at the end and leave from anywhere, never
// move), so a serial is found by binary search. Names compare case-insensitively (ASCII), as item
// names do everywhere. Small lists are searched in place; a list that reaches kIndexFrom items
// gets a hash index (name -> serials in order), which every later change keeps up to date. The
// index is built by changes, never by lookups, so that lookups stay reads.
//
// Thread-safety: a note belongs to one thread at a time; lookups change nothing. Lifetimes:
// references and positions stay valid until the list changes (an append may move items; a removal
// shifts later positions).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/types.h"
#include "platform/ods/ods.h"

namespace platform {

// An item's value: type word + data. Its bytes never change in place; a new value replaces the
// whole buffer. So a buffer may be shared instead of copied: handed to a reader that keeps the
// bytes past later changes to the note (Share), or taken from a writer that keeps them too (the
// shared constructor). A value nobody shares is a plain vector, with no count kept.
// Thread-safety: as the note's; a shared buffer is const, and its holders may be on any thread.
class ItemValue {
 public:
  ItemValue() = default;
  ItemValue(std::vector<BYTE> bytes)  // NOLINT(google-explicit-constructor): a value is bytes
      : own_(std::move(bytes)) {}
  // `bytes` (not null) shared with whoever else holds them.
  explicit ItemValue(std::shared_ptr<const std::vector<BYTE>> bytes) : shared_(std::move(bytes)) {}

  const BYTE* data() const { return shared_ ? shared_->data() : own_.data(); }
  size_t size() const { return shared_ ? shared_->size() : own_.size(); }
  bool empty() const { return size() == 0; }
  const BYTE* begin() const { return data(); }
  const BYTE* end() const { return data() + size(); }
  // New bytes in a buffer of this value's own; a share handed out keeps the old ones.
  template <class It>
  void assign(It first, It last) {
    shared_.reset();
    own_.assign(first, last);
  }
  // The buffer, shared from now on: the vector moves under a count, its bytes stay where they are.
  std::shared_ptr<const std::vector<BYTE>> Share();

 private:
  std::vector<BYTE> own_;  // unused while shared_ is set
  std::shared_ptr<const std::vector<BYTE>> shared_;
};

struct Item {
  std::string name;  // never changed once the item is in a list (the index holds it)
  WORD flags = 0;
  DWORD serial = 0;
  ItemValue value;  // type word + data
  // The type word; 0 for a value shorter than the word.
  WORD type() const { return OdsReader(value).U16(); }
};

namespace storage {

class ItemList {
 public:
  static constexpr size_t kIndexFrom = 32;
  static constexpr size_t kFirstRoom = 16;  // items room is made for at the first append

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  Item& operator[](size_t pos) { return items_[pos]; }
  const Item& operator[](size_t pos) const { return items_[pos]; }
  std::vector<Item>::iterator begin() { return items_.begin(); }
  std::vector<Item>::iterator end() { return items_.end(); }
  std::vector<Item>::const_iterator begin() const { return items_.begin(); }
  std::vector<Item>::const_iterator end() const { return items_.end(); }

  // Positions; size() when there is none.
  size_t Find(std::string_view name) const;
  // The next item of the same name after the one at `pos` (pos < size()).
  size_t FindNext(size_t pos, std::string_view name) const;
  size_t PositionOf(DWORD serial) const;

  // Adds an item at the end with the next serial.
  Item& Append(std::string_view name, WORD flags, ItemValue value);
  void Reserve(size_t n) { items_.reserve(n); }
  // The serial the next item gets (starts at 1); a copy of a note keeps numbering from there.
  DWORD next_serial() const { return next_serial_; }

  void Erase(size_t pos);
  // Removes every item for which pred(item) holds, keeping the others' order; returns how many
  // went.
  template <class Pred>
  size_t EraseIf(Pred pred) {
    size_t kept = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (pred(static_cast<const Item&>(items_[i]))) {
        Unindex(items_[i]);
      } else {
        if (kept != i) items_[kept] = std::move(items_[i]);
        ++kept;
      }
    }
    size_t removed = items_.size() - kept;
    items_.resize(kept);
    return removed;
  }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const;
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  // The serials of one name, in increasing order; most names have one, which needs no allocation.
  class Serials {
   public:
    bool empty() const { return first_ == 0; }
    DWORD front() const { return first_; }
    DWORD After(DWORD serial) const;  // the next serial after `serial`; 0 when none
    void Add(DWORD serial);           // larger than every serial held
    void Remove(DWORD serial);

   private:
    DWORD first_ = 0;            // 0: none (serials start at 1)
    std::vector<DWORD> others_;  // after first_
  };
  using Index = std::unordered_map<std::string, Serials, NameHash, NameEqual>;

  const Serials* SerialsOf(std::string_view name) const;  // null: search the list itself
  void BuildIndex();
  void Unindex(const Item& it);

  std::vector<Item> items_;
  DWORD next_serial_ = 1;
  Index index_;
  bool indexed_ = false;
};

}  // namespace storage
}  // namespace platform
