// The extension's fixed limits, in one place. Most of them are visible to administrators and
// users: a text longer than its read limit is cut there (a configuration name of 1,100 bytes is
// used as its first 1,023), a switch longer than 9 bytes cannot read as "Y", the 26th collected
// configuration is dropped. Keep them as they are unless the change is meant to be seen.
// Byte counts are of LMBCS text (the stored form), without the terminating NUL unless the name
// says "buffer" (a C buffer: the text may use all but one byte).
//
// Constant data; thread-neutral.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zodi {

// ---------------------------------------------------------------- item reads
// Names and values read from configuration documents and messages: ConfigName, SignatureName,
// SubSigName, ConfigurationType, Encrypt.
inline constexpr size_t kItemTextBytes = 1023;
// The texts of one configuration view entry (ConfigName, SignatureType, SignatureName, GroupName,
// RuleSelection), the message's instructions (VXUseEmbedded, VXUseSignature) and its From.
inline constexpr size_t kLongItemTextBytes = 2047;
// A switch item ("Y", "1"): a longer value is cut here, so it never equals the switch's value.
inline constexpr size_t kSwitchBytes = 9;
// A configuration's ExclusionGroup.
inline constexpr size_t kGroupNameBytes = 1024;
// Each member name of a directory group (buffer).
inline constexpr size_t kGroupMemberBuffer = 1024;
// A directory name passed on: the Principal that a non-delivery report goes back to, and a group
// name in its abbreviated form (buffer).
inline constexpr size_t kDirectoryNameBuffer = 256;
// A directory full name read for the sender (buffer).
inline constexpr size_t kFullNameBuffer = 1024;

// ---------------------------------------------------------------- template commands
// A `!dblookup` value: the item's text when it holds at most one entry (buffer), and each entry
// of a longer list (buffer, one byte shorter).
inline constexpr size_t kLookupValueBuffer = 1024;
inline constexpr size_t kLookupEntryBuffer = 1023;
// Each value of a `!namelookup` directory item (buffer).
inline constexpr size_t kNameValueBuffer = 1024;
// The formula of `!formula fromfield=` read from the message (buffer): a longer one is refused.
inline constexpr size_t kFormulaBuffer = 4096;
// The Command text of a user-defined command (buffer).
inline constexpr size_t kCommandTextBuffer = 10240;

// ---------------------------------------------------------------- notes.ini and process identity
// Text variables: VXRouterOnly, VXLocalMem, PartitionNumber, VXZozaDB (buffer).
inline constexpr size_t kIniTextBuffer = 256;
// VXTaskList (buffer).
inline constexpr size_t kTaskListBuffer = 1024;
// The executable's path taken into account for its base name.
inline constexpr size_t kExecutablePathBytes = 1024;
// The task title, the executable's base name and each per-process statistic name (buffers).
inline constexpr size_t kProcessTextBuffer = 512;
// The running program's version text (buffer).
inline constexpr size_t kVersionBuffer = 256;

// ---------------------------------------------------------------- server settings
// The shared FilterFormula field, NUL included: a formula longer than 4095 bytes once its line
// breaks are CR LF is refused (the filter is then empty).
inline constexpr size_t kFilterFormulaSize = 4096;
// Default lifetime of group-cache and user-configuration-cache entries, in minutes.
inline constexpr uint32_t kDefaultUserGroupRefreshMinutes = 720;

// ---------------------------------------------------------------- per message and per process
// Configurations and sub-signatures collected for one message.
inline constexpr size_t kMaxCollected = 25;
// Nesting of directory groups followed by a membership test (a group that contains itself stops
// here).
inline constexpr int kMaxGroupDepth = 40;
// The statistics counters (Total and one per result code).
inline constexpr int kStatCount = 10;
// The cache dump's expiry time text (buffer).
inline constexpr size_t kTimeTextBuffer = 81;
// One entry of MAIL_SIG_TIME (buffer).
inline constexpr size_t kTimeStampBuffer = 1024;

// ---------------------------------------------------------------- configuration choice
// Formula texts of the configuration database: a rule's RuleDetails and a sub-signature's
// SubSigFormula, line breaks as CR LF. A longer text is refused, never used cut short.
inline constexpr size_t kRuleTextBytes = 4095;

}  // namespace zodi
