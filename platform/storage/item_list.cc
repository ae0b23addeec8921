/*
 * Keeps a note's items in serial order and finds them by name, either by scanning or, once the
 * list holds kIndexFrom items, through a case-insensitive hash index from each name to its
 * serials. Append gives each item the next serial and either adds it to the index or builds the
 * whole index on reaching the threshold. Erase and EraseIf drop serials through Unindex. Find and
 * FindNext take a name's serials from SerialsOf and turn a serial into a position by binary
 * search. They scan the list instead while no index exists.
 */
#include "platform/storage/item_list.h"

#include <algorithm>

#include "platform/base/ascii.h"

namespace platform {

std::shared_ptr<const std::vector<BYTE>> ItemValue::Share() {
  // Only the first call moves own_ into a new buffer; later calls hand out the same one.
  if (!shared_) shared_ = std::make_shared<const std::vector<BYTE>>(std::move(own_));
  own_ = {};
  return shared_;
}

namespace storage {

size_t ItemList::NameHash::operator()(std::string_view name) const {
  // FNV-1a over the folded bytes.
  uint64_t h = 14695981039346656037ull;
  for (char c : name) {
    // Lower-casing before hashing makes names that differ only in ASCII case hash alike, as
    // NameEqual needs.
    h ^= static_cast<unsigned char>(AsciiToLower(c));
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool ItemList::NameEqual::operator()(std::string_view a, std::string_view b) const {
  return AsciiEqualsNoCase(a, b);
}

// first_ is the smallest serial held. Example: first_=3 and others_={7,12} give After(2)=3,
// After(7)=12 and After(12)=0.
DWORD ItemList::Serials::After(DWORD serial) const {
  if (first_ > serial) return first_;
  auto next = std::upper_bound(others_.begin(), others_.end(), serial);
  return next == others_.end() ? 0 : *next;
}

void ItemList::Serials::Add(DWORD serial) {
  if (first_ == 0) {
    first_ = serial;
  } else {
    others_.push_back(serial);
  }
}

// Removing first_ promotes the smallest of others_, so first_ stays the smallest. A serial not
// held is ignored.
void ItemList::Serials::Remove(DWORD serial) {
  if (serial == first_) {
    if (others_.empty()) {
      first_ = 0;
    } else {
      first_ = others_.front();
      others_.erase(others_.begin());
    }
    return;
  }
  auto at = std::lower_bound(others_.begin(), others_.end(), serial);
  if (at != others_.end() && *at == serial) others_.erase(at);
}

// items_ is in serial order, so Add receives each name's serials in increasing order.
void ItemList::BuildIndex() {
  index_.clear();
  index_.reserve(items_.size());
  for (const Item& it : items_) index_[it.name].Add(it.serial);
  indexed_ = true;
}

const ItemList::Serials* ItemList::SerialsOf(std::string_view name) const {
  if (!indexed_) return nullptr;
  // A name without items gets this empty set, not null, so callers can tell "none" from "not
  // indexed".
  static const Serials kNone;
  auto found = index_.find(name);
  return found == index_.end() ? &kNone : &found->second;
}

// Serials increase along items_. Example: serials {1,2,5,9} give PositionOf(5)=2 and
// PositionOf(4)=4, which is size().
size_t ItemList::PositionOf(DWORD serial) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), serial,
                             [](const Item& item, DWORD s) { return item.serial < s; });
  return it != items_.end() && it->serial == serial ? static_cast<size_t>(it - items_.begin())
                                                    : items_.size();
}

size_t ItemList::Find(std::string_view name) const {
  if (const Serials* serials = SerialsOf(name)) {
    return serials->empty() ? items_.size() : PositionOf(serials->front());
  }
  for (size_t i = 0; i < items_.size(); ++i) {
    if (AsciiEqualsNoCase(items_[i].name, name)) return i;
  }
  return items_.size();
}

size_t ItemList::FindNext(size_t pos, std::string_view name) const {
  if (pos >= items_.size()) return items_.size();
  if (const Serials* serials = SerialsOf(name)) {
    // The serial at `pos` is looked up in this name's set, so the result is right whichever name
    // that item has.
    DWORD next = serials->After(items_[pos].serial);
    return next == 0 ? items_.size() : PositionOf(next);
  }
  for (size_t i = pos + 1; i < items_.size(); ++i) {
    if (AsciiEqualsNoCase(items_[i].name, name)) return i;
  }
  return items_.size();
}

Item& ItemList::Append(std::string_view name, WORD flags, ItemValue value) {
  // A note made item by item (a message: a few dozen) starts with room for a number of them
  // rather than growing from one.
  if (items_.capacity() == 0) items_.reserve(kFirstRoom);
  Item& it = items_.emplace_back();
  it.name.assign(name);
  it.flags = flags;
  // next_serial_ only grows, which keeps items_ sorted by serial and never reuses one.
  it.serial = next_serial_++;
  it.value = std::move(value);
  if (indexed_) {
    index_[it.name].Add(it.serial);
  } else if (items_.size() >= kIndexFrom) {
    BuildIndex();
  }
  return it;
}

void ItemList::Unindex(const Item& it) {
  if (!indexed_) return;
  auto found = index_.find(std::string_view(it.name));
  if (found == index_.end()) return;
  found->second.Remove(it.serial);
  // Empty sets are dropped, so the index holds only names present in the list.
  if (found->second.empty()) index_.erase(found);
}

void ItemList::Erase(size_t pos) {
  if (pos >= items_.size()) return;
  Unindex(items_[pos]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace storage
}  // namespace platform
