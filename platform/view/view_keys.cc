/*
 * Builds the sort key and match key of a view entry from a text, number or time value. Text is
 * case-folded first, so texts that differ only in case share both keys. Numbers and times become
 * 8-byte big-endian bodies whose byte order follows value order. A descending column inverts every
 * sort-key byte.
 */
#include "platform/view/view_keys.h"

#include <unicode/unistr.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/text/collation.h"

namespace platform::view {
namespace {

// Opened by the first text key a thread makes (a view lookup or a note written into a view).
const Collator* Coll() {
  // thread_local gives each thread its own collator, opened once on first use; when Open yields
  // null, TextKey writes a lone 0x00 in place of the collation key.
  thread_local std::unique_ptr<Collator> coll = Collator::Open(Collator::Strength::kSecondary);
  return coll.get();
}

// Flipping each byte reverses unsigned bytewise order, so a descending column sorts in reverse;
// for example the tag 0x10 becomes 0xEF.
void Invert(std::string* s) {
  for (char& c : *s) c = static_cast<char>(~static_cast<unsigned char>(c));
}

// Writes the most significant byte first, so bytewise comparison of the 8 bytes agrees with
// unsigned numeric order.
void PutBig64(std::string* out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out->push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

std::string FoldText(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

EntryKey TextKey(std::string_view utf8, bool descending) {
  EntryKey k;
  k.matchkey = FoldText(utf8);
  k.sortkey.push_back('\x30');
  if (const Collator* c = Coll()) {
    c->AppendSortKey(icu::UnicodeString::fromUTF8(k.matchkey), &k.sortkey);
  } else {
    k.sortkey.push_back('\0');
  }
  // The folded text follows the collation key, so texts the collator ranks equal are still ordered
  // by their folded bytes.
  k.sortkey += k.matchkey;
  k.sortkey.push_back('\0');
  if (descending) Invert(&k.sortkey);
  return k;
}

EntryKey NumberKey(double n, bool descending) {
  EntryKey k;
  uint64_t bits;
  if (n == 0) n = 0;  // -0 sorts and matches as 0
  std::memcpy(&bits, &n, sizeof bits);
  // Negative values have every bit flipped and the rest get the sign bit set, so unsigned order
  // matches numeric order: -1.0 (0xBFF0…) becomes 0x400F…, which sorts below 1.0 (0x3FF0…), which
  // becomes 0xBFF0….
  bits = (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
  k.sortkey.push_back('\x10');
  PutBig64(&k.sortkey, bits);
  if (descending) Invert(&k.sortkey);
  char buf[40];
  // %.17g prints enough digits that two different doubles get different match keys.
  std::snprintf(buf, sizeof buf, "%.17g", n);
  k.matchkey = buf;
  return k;
}

EntryKey TimeKey(const TIMEDATE& td, bool descending) {
  EntryKey k;
  k.sortkey.push_back('\x20');
  // Innards[1] fills the high half, so it is compared before Innards[0].
  PutBig64(&k.sortkey, (static_cast<uint64_t>(td.Innards[1]) << 32) | td.Innards[0]);
  if (descending) Invert(&k.sortkey);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08X%08X", td.Innards[1], td.Innards[0]);
  k.matchkey = buf;
  return k;
}

}  // namespace platform::view
