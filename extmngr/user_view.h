// The user lookup view: the results of slow user-defined commands, worked out per user ahead of
// time and stored in per-user documents of the configuration database (form and view
// "UserCheckLog", keyed by the user's name in `From`), so that a message of that user does not
// run them.
//
// A user-defined command is cacheable when its CommandLookup document's ExcludeCacheUser, read as
// an integer, is 0 (absent counts as 0). For each cacheable command with key K the per-user
// document holds:
//   lookup_K      the text "(!K!)" expands to for the user (formula format, LMBCS), with the
//                 directory and LDAP values in it as they came, unescaped;
//   lookupdata_K  where in that text those values stand ("begin-end" UTF-16 offsets, joined by
//                 ","): a message escapes them where they land (HTML) and never reads a command
//                 in them, exactly as when the command runs for the message. A document without it
//                 has its whole value taken as such a value.
// plus MAIL_SIG_CONFIGNAME (the configuration the user had at the build; empty when none),
// `Form`, `From` and `TimeStamp` (the time of the last change).
//
// BuildUserViewInternal writes a document only when something in it changed. PopulateLookupCache
// answers only the command texts "(!K!)" whose K is cacheable in the current generation of the
// signature cache: a command that is now excluded or gone runs for the message as usual, and so
// does any other spelling of a command (other letter case, parameters).
//
// Thread-safety: BuildUserViewInternal runs on the calling command's thread and holds the
// signature cache for its length; PopulateLookupCache runs on the message's thread with the
// message's state. Neither keeps state between calls.
#pragma once

#include <vector>

#include <unicode/unistr.h>

#include "extmngr/template_context.h"
#include "platform/base/types.h"

namespace zodi {

// The keys of the cacheable commands of the configuration database, in view order, read in one
// batch of the CommandLookup view. `log` writes the build's lines ("Found %d commands",
// "using %d commands"). False (logged) when the view cannot be read.
bool ReadCacheableCommands(platform::DBHANDLE db, bool log, std::vector<icu::UnicodeString>* keys);

// The build of the exported BuildUserView: `mode` 0 rebuilds every person of the directory,
// otherwise the person or group `name` (LMBCS), nested groups included. 1 when it ran to its end
// (nothing to do counts), 0 when it could not start, was stopped by a quit request or by a
// failed LDAP lookup (the users done by then keep their new documents, the others their old ones).
platform::BYTE BuildUserViewInternal(const char* name, platform::WORD mode);

// Adds the sender's stored results to the message's result cache (see above). `db` is the
// configuration database. Failures are trace lines: the commands then simply run.
void PopulateLookupCache(platform::DBHANDLE db, const icu::UnicodeString& senderName,
                         TemplateContext* context);

}  // namespace zodi
