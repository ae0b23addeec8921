// Typed item values as the administration files hold them, and their conversion to and from the
// items of a note.
//
// Texts in files are UTF-8 with "\n" line breaks; stored texts are LMBCS with a NUL byte for each
// line break (the form every reader of these documents expects). Times in files are UTC:
// "2024-05-01T10:20:30Z" (hundredths as ".25" when not zero), a date alone "2024-05-01", a time
// alone "10:20:30".
//
// Plain data and free functions; thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/storage/nsf.h"

namespace zoza::admin {

struct Value {
  enum class Type { kText, kTextList, kNumber, kTime };
  Type type = Type::kText;
  std::vector<std::string> texts;  // UTF-8: one for kText, any number for kTextList
  double number = 0;
  platform::TIMEDATE time;

  static Value Text(std::string text);
  static Value TextList(std::vector<std::string> texts);
  static Value Number(double n);
  static Value Time(platform::TIMEDATE t);
  friend bool operator==(const Value&, const Value&) = default;
};

std::string_view TypeName(Value::Type type);

// UTF-8 text with line breaks (LF or CR LF) <-> stored LMBCS text with NUL line breaks.
std::string TextToStored(std::string_view utf8);
std::string TextFromStored(std::string_view lmbcs);

// Time text (see above) <-> TIMEDATE. ParseTime returns false for text of another form.
std::string FormatTime(const platform::TIMEDATE& td);
bool ParseTime(std::string_view text, platform::TIMEDATE* out);

// Number text as written to files: integers without a fraction, others with as many digits as
// needed to read back the same double.
std::string FormatNumber(double n);

// What one stored item value can hold: each text (in its stored form) and the number of entries
// of a text list are counted in 16 bits.
inline constexpr size_t kMaxStoredTextBytes = 0xFFFF;
inline constexpr size_t kMaxListEntries = 0xFFFF;
// Empty when `value` fits one item; otherwise why not, as a phrase ("holds 100000 entries; ...").
std::string ValueTooLarge(const Value& value);

// The stored value (type word included) of a value. The value must fit (ValueTooLarge).
std::vector<platform::BYTE> EncodeValue(const Value& value);
// A stored value back into a Value. ERR_ITEM_TYPE for item types these files do not carry
// (rich text, MIME parts, objects are handled by their own code).
platform::STATUS DecodeValue(std::span<const platform::BYTE> stored, Value* out);

// Replaces every item `name` of the note with one item holding `value` (summary flag set).
platform::STATUS SetItem(platform::NOTEHANDLE note, std::string_view name, const Value& value,
                         platform::WORD flags = platform::ITEM_SUMMARY);

}  // namespace zoza::admin
