// FormulaValue: the typed list every formula expression produces, and the conversion between it
// and stored item values (type word + data, text in LMBCS).
//
// A value is a list of one or more elements of one type: text (UTF-8 here), number (double),
// time-date, or an error (which carries one message). There is no empty list: the null value is
// the one-element text list "". Plain data; a value is owned by whoever holds it and may be moved
// between threads freely.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"

namespace platform {

enum class FormulaType : BYTE { kText, kNumber, kTime, kError };

struct FormulaValue {
  FormulaType type = FormulaType::kText;
  // Set on the "" read for a field that the note does not have. Comparing such a value with a
  // value of another type is false rather than a type error.
  bool unavailable = false;
  // Set on a [KEYWORD] argument (its text is the upper-case keyword without brackets).
  bool keyword = false;
  std::vector<std::string> text;  // UTF-8; used when type == kText
  std::vector<double> number;     // type == kNumber
  std::vector<TIMEDATE> time;     // type == kTime
  std::string error;              // type == kError: the message

  FormulaValue() : text(1) {}

  static FormulaValue Text(std::string s);
  static FormulaValue TextList(std::vector<std::string> list);  // empty list becomes ""
  static FormulaValue Number(double n);
  static FormulaValue NumberList(std::vector<double> list);  // must not be empty
  static FormulaValue Time(const TIMEDATE& t);
  static FormulaValue TimeList(std::vector<TIMEDATE> list);  // must not be empty
  static FormulaValue Error(std::string message);
  static FormulaValue Bool(bool b) { return Number(b ? 1.0 : 0.0); }
  static FormulaValue Unavailable();

  bool is_text() const { return type == FormulaType::kText; }
  bool is_number() const { return type == FormulaType::kNumber; }
  bool is_time() const { return type == FormulaType::kTime; }
  bool is_error() const { return type == FormulaType::kError; }
  // Number of elements (an error counts as one).
  size_t size() const;
  // Total bytes of text held (0 for other types); used to enforce size limits.
  size_t text_bytes() const;
};

// The error text of a type mismatch, shared by every operator and function.
inline constexpr std::string_view kErrIncorrectType =
    "Incorrect data type for operator or @Function";

// Encodes a value as a stored item value: the type word followed by the data, texts converted to
// LMBCS with each line break ("\r\n" or "\n") stored as a NUL, the way text items keep them.
// Lists are encoded as TYPE_TEXT_LIST, TYPE_NUMBER_RANGE or TYPE_TIME_RANGE; with
// `single_as_scalar` a one-element list is TYPE_TEXT, TYPE_NUMBER or TYPE_TIME instead.
// The layouts are those of platform/ods/values.h.
// Fails with ERR_ITEM_TYPE for an error value, ERR_ITEM_TOO_LARGE when a list has more than 65535
// entries or a text list exceeds 65535 bytes of text per entry.
[[nodiscard]] STATUS EncodeFormulaValue(const FormulaValue& value, bool single_as_scalar,
                                        std::vector<BYTE>* out);

// Decodes a stored item value (type word included) into a formula value. Range pairs are read as
// their two end points. A value of a type formulas cannot read (rich text, MIME parts, objects)
// becomes "". Fails with ERR_BAD_VALUE when the data is shorter than its counts say.
[[nodiscard]] STATUS DecodeFormulaValue(std::span<const BYTE> item_value, FormulaValue* out);

}  // namespace platform
