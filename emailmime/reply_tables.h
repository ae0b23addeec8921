// The built-in tables of the reply and forward header search (reply_search.h): what mail clients
// write above the text they quote, in the languages of our users' clients (English, German,
// French, Spanish, Italian, Dutch, Danish and Norwegian, Swedish, Portuguese, and a few more).
//
//   markers           exact strings, in three groups (MarkerGroup):
//                       kSourceMarker  the header tables of the Notes and web mail clients, found
//                                      in the source of any body, tags and attributes included;
//                       kMemoMarker    the same, except on messages whose form is a memo;
//                       kHtmlMarker    the containers HTML clients put a quote in (found in the
//                                      source of HTML bodies only);
//                     and the separator lines of Outlook, Thunderbird, Gmail, Apple Mail and the
//                     Notes client, found in the visible text (BuiltInTextMarkers);
//   HeaderFieldNames  the field names of a quoted header block ("From:", "Envoyé :", ...);
//   WroteWords        the verbs of an attribution line ("On ..., X wrote:", "X schrieb am ...:");
//   AttributionStart  words that open an attribution line;
//   MobilePatterns    start, middle and end of the one-line headers of the mobile mailers.
//
// Every text here is matched exactly and case-sensitively, except the field names and verbs,
// whose ASCII letters are compared without regard to case.
//
// Thread-safety: constant data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "emailmime/marker_automaton.h"

namespace emailmime {

enum MarkerGroup : int {
  kSourceMarker = 0,
  kMemoMarker = 1,
  kHtmlMarker = 2,
};

// The markers matched against the source text (group set) and against the visible text.
std::vector<MarkerAutomaton::Marker> BuiltInSourceMarkers();
std::vector<MarkerAutomaton::Marker> BuiltInTextMarkers();

// The kinds of header field, as bits of a mask.
enum HeaderFieldKind : uint32_t {
  kFieldNone = 0,
  kFieldFrom = 1,
  kFieldSent = 2,
  kFieldDate = 4,
  kFieldTo = 8,
  kFieldCc = 16,
  kFieldSubject = 32,
};
struct HeaderFieldName {
  std::u16string_view name;
  HeaderFieldKind kind;
};
std::span<const HeaderFieldName> HeaderFieldNames();

std::span<const std::u16string_view> WroteWords();
std::span<const std::u16string_view> AttributionStart();

struct MobilePattern {
  std::u16string_view start, middle, end;
};
std::span<const MobilePattern> MobilePatterns();

}  // namespace emailmime
