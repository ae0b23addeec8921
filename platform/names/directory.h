// The directory: people, groups and servers in names.nsf, looked up by name through its name
// spaces, and the names list of a user (every name and group an access check would accept).
//
// names.nsf (the path is notes.ini NAMES, default "names.nsf") must hold these views, which the
// database design provides:
//   ($Users)          people, keyed by every FullName value, the abbreviated forms, ShortName and
//                     InternetAddress
//   ($VIMPeople)      people, keyed by FullName
//   ($VIMGroups)      groups, keyed by ListName
//   ($GroupsByMember) groups, keyed by every member in canonical form (reverse membership)
//   ($Servers)        server documents, keyed by ServerName
// Any other view of names.nsf may be named as a name space too.
//
// Thread-safety: every call may be made from any thread; a lookup result belongs to its caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"

namespace platform {

// Lookup flags. They are accepted as callers pass them; a lookup always searches every matching
// entry of the one directory this server has.
enum : WORD {
  NAME_LOOKUP_ALL = 0x0001,
  NAME_LOOKUP_NOSEARCHING = 0x0002,
  NAME_LOOKUP_EXHAUSTIVE = 0x0020,
  NAME_LOOKUP_TEXTONLY = 0x0100,
};

// One matching directory entry and the values of the items asked for, in the order asked.
struct NameMatch {
  NOTEID note_id = 0;
  std::vector<std::vector<std::string>> items;  // item -> its values as text (LMBCS)
};
// The matches of one name in one name space.
struct NameMatchSet {
  std::string name_space;
  std::string name;
  std::vector<NameMatch> matches;
};
// Name spaces in the order asked; within each, the names in the order asked.
struct NAMES_LOOKUP {
  std::vector<NameMatchSet> sets;
};

// Looks every name up in every name space and reads the items of each match. A name space that
// does not exist gives no matches for its names. ERR_NAMES_NOT_OPEN when names.nsf cannot be
// opened; another server than this one: ERR_NAMES_NOT_OPEN.
[[nodiscard]] STATUS NAMELookup2(std::string_view server, WORD flags,
                                 std::span<const std::string> name_spaces,
                                 std::span<const std::string> names,
                                 std::span<const std::string> items, NAMES_LOOKUP* out);

// The path of this server's directory, the one NAMELookup2 opens: the first entry of notes.ini
// NAMES (which may list several, separated by commas; the first is this server's own), else
// "names.nsf".
std::string DirectoryPath();

// How many NAMELookup2 calls this process has made (any thread): lets tests and benchmarks see
// how often the directory is asked.
uint64_t NAMELookupCount();

// Walks the results name by name: pass null for the first. Returns null after the last one.
const NameMatchSet* NAMELocateNextName2(const NAMES_LOOKUP& lookup, const NameMatchSet* previous,
                                        WORD* num_matches);
// Walks the matches of one name: pass null for the first.
const NameMatch* NAMELocateNextMatch2(const NameMatchSet& set, const NameMatch* previous);
// Value `value_index` of item `item_index` of a match into buf (at most size - 1 bytes and a NUL).
// ERR_NAMES_NO_MORE_VALUES when the item has no value at that index (or no such item).
[[nodiscard]] STATUS NAMEGetTextItem2(const NameMatch& match, WORD item_index, WORD value_index,
                                      char* buf, WORD size);

// The names list of a user, in order: the user's names (canonical name and alternate names), the
// common name, the wildcard forms ("*/OU=Sales/O=Acme" ... "*/O=Acme"), "*", then every group
// that contains the user directly, through a wildcard member or through nested groups (cycles
// cut). `user` may be written in any name form; an unknown user gets the forms of the name as
// written. Texts are LMBCS.
[[nodiscard]] STATUS NAMECreateNamesList(std::string_view user, std::vector<std::string>* out);

}  // namespace platform
