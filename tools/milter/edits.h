// What an MTA must do to a message it holds to make it the message the extension wrote: the
// fewest header operations and, only when the body differs, the new body.
//
// The MTA knows the message as a list of header fields and a body; the milter protocol can change
// the n-th field of a name, delete it (change to nothing), add a field at the end of the header or
// insert one at a position.
// The comparison is by name (ASCII case-insensitive) and occurrence, so that a field the extension
// left alone is never touched, even when one of the same name changed.
//
// Header values are kept as the MTA gives them with its leading-space option on: everything after
// the colon, the leading blank included, continuation lines joined by "\r\n".
//
// Thread-safety: plain functions over values. Lifetimes: results own their text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zmilter {

struct HeaderField {
  std::string name;
  std::string value;  // after the colon, leading blanks and inner line ends as received
  bool operator==(const HeaderField&) const = default;
};

// One header operation, to be applied in list order.
struct HeaderEdit {
  enum class Kind { kChange, kDelete, kAdd, kInsert };
  Kind kind = Kind::kChange;
  std::string name;
  // kChange, kDelete: 1-based among the fields of this name as received; kInsert: the 0-based
  // position in the header as received, at the time of the insertion (the MTA's own fields it
  // does not show are not counted).
  size_t index = 0;
  std::string value;  // kChange, kAdd, kInsert
  bool operator==(const HeaderEdit&) const = default;
};

struct MessageEdits {
  std::vector<HeaderEdit> headers;
  bool replace_body = false;
  std::string body;  // the new body when replace_body
  bool empty() const { return headers.empty() && !replace_body; }
};

// The message as one text: each field as "name:value\r\n", the empty line, the body.
std::string ComposeMessage(const std::vector<HeaderField>& headers, std::string_view body);

// Splits a message into its header fields and its body (the bytes after the empty line ending the
// header block; empty when there is none). A line that is neither a field nor a continuation
// ends the header block there and belongs to the body, as a reader of the message would take it.
void SplitMessage(std::string_view message, std::vector<HeaderField>* headers, std::string* body);

// The edits that turn (received headers, received body) into `written`, field order included.
// The n-th field of a name as received is the n-th of that name as written (the same field when
// the name is spelt alike, else a new one: only values can be changed); of those, the most
// that keep their order stay in place (changed where their value differs), the others are deleted
// and written anew where they now stand, like the new fields. Order of the edits: changes, then
// deletions (of a name last-first, so that the indexes still to come stay right while the MTA
// applies them one by one), then the new fields in written order: at the end when nothing that
// stays in place follows, else inserted at their written position (every field before it is in
// place by then).
MessageEdits ComputeEdits(const std::vector<HeaderField>& received_headers,
                          std::string_view received_body, std::string_view written);

}  // namespace zmilter
