// Basic types of the platform layer: the fixed-width words, the note and database handles, the
// time stamp and the universal note ID. Everything here is plain data and thread-neutral.
#pragma once

#include <compare>
#include <cstdint>

namespace platform {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using NUMBER = double;
using NOTEID = uint32_t;
// A STATUS is 16 bits wide: callers store it in 16-bit fields (the ErrorCode of a log document).
using STATUS = uint16_t;

inline constexpr STATUS NOERROR = 0;
inline constexpr NOTEID NOTEID_NONE = 0;

// A point in time: Innards[0] holds hundredths of a second since midnight UTC, Innards[1] the
// Julian day number. ANYDAY in the date half or ALLDAY in the time half stands for "no date" or
// "no time" (a time-only or date-only value). Both zero is the "no value" stamp.
struct TIMEDATE {
  DWORD Innards[2] = {0, 0};
  friend bool operator==(const TIMEDATE&, const TIMEDATE&) = default;
};
inline constexpr DWORD TIMEDATE_ANYDAY = 0x00FFFFFF;
inline constexpr DWORD TIMEDATE_ALLDAY = 0xFFFFFFFF;

// The 16-byte universal note ID: the file part names the database family, the note part the note.
// It is the same in every copy of a database and survives export and import.
struct UNID {
  DWORD File[2] = {0, 0};
  DWORD Note[2] = {0, 0};
  friend bool operator==(const UNID&, const UNID&) = default;
  friend auto operator<=>(const UNID&, const UNID&) = default;
};

// Opaque handles. A null handle is the "no handle" value; handles are closed by the call that
// matches the one that opened them (NSFDbClose, NSFNoteClose, ...).
struct DbObject;
struct NoteObject;
using DBHANDLE = DbObject*;
using NOTEHANDLE = NoteObject*;
inline constexpr std::nullptr_t NULLHANDLE = nullptr;

}  // namespace platform
