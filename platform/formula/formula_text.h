// Text helpers of the formula functions: UTF-8 character positions, ICU case mapping, the
// collation order of text comparisons and sorting (a A b B ...: character by character, lower
// case before upper case), and the default number-to-text form. Thread-safe (the collator is
// created once and only read).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::formula {

// Number of characters (code points) of UTF-8 text.
size_t CharCount(std::string_view s);
// Byte offset of character `n` (clamped to the end).
size_t ByteOffset(std::string_view s, size_t n);
// Characters [from, from + count) of s, clamped.
std::string_view CharSlice(std::string_view s, size_t from, size_t count);

std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
// Every word starts upper case, the rest is lower case; a word starts after any character that is
// not a letter, a digit or an apostrophe.
std::string ToProper(std::string_view s);
// Case-folded form for case-insensitive comparisons.
std::string FoldCase(std::string_view s);

// -1, 0 or 1 in the collation order of the language's text comparisons.
int CollateCompare(std::string_view a, std::string_view b);

// The general form of a number: up to 15 significant digits, no trailing zeros, "E" exponent for
// very large or small values.
std::string NumberToText(double d);

}  // namespace platform::formula
