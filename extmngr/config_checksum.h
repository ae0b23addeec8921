// Check numbers of the configuration: CRC-32 sums over the documents of seven views of the
// configuration database, written on this server's document of view ServerLog after every cache
// build, so that administrators can compare the configuration state of servers (replicas of one
// configuration give the same numbers).
//
// The bytes summed are those servers of every version sum, so that their numbers stay comparable:
// a text list entry and a rich-text or MIME value leave out their last byte.
//
// Thread-safety: the functions share nothing; each opens what it reads. They run after a build,
// never per message: they open every document of the seven views.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/base/types.h"

namespace zodi {

// The checksum of the bytes (platform::Crc32); 0 for none.
uint32_t CheckCrc32(std::span<const platform::BYTE> bytes);

// The sum over every instance of `item` in the note; 0 when it is missing.
double GetCRCForDocSaved(platform::NOTEHANDLE note, std::string_view item);
// The sum over the fields of every document of the view; 0 (logged) when the view cannot be read.
double GenerateCRCForDBView(platform::DBHANDLE db, std::string_view view,
                            std::span<const char* const> fields);
// Computes the seven views' numbers, writes each on `serverNote` (not saved) and returns their
// total.
double GenerateCheckNumber(platform::DBHANDLE db, platform::NOTEHANDLE serverNote);

// Writes CRCCheck, its parts and CRCCheckDate on this server's ServerLog document, when the
// numbers differ from those it holds: a write that changes nothing is skipped, so that servers do
// not keep replicating and rewriting each other's documents. A server without a document of its
// own records nothing (the "*" document is every such server's, and their numbers differ).
void UpdateServerDocCRC();

}  // namespace zodi
