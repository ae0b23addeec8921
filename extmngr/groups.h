// Directory group membership, the recipient tests and the configuration database's meta data
// lists: what configuration choice and the template commands (`!groupmember`, `!intext`) ask of
// the directory and the configuration database.
//
// Thread-safety: any thread; the group-name test goes through the current signature cache's
// GroupCache when CacheGroupsAndUsers is on (the caller is counted into the cache). Results are
// plain values owned by the caller.
#pragma once

#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "extmngr/limits.h"
#include "platform/base/types.h"

namespace zodi {

class GroupMemo;

// True when `user` is a member of `group`, nested groups included (kMaxGroupDepth levels; each
// group is expanded once per test, so groups that contain each other cost one lookup each).
// Members are compared with the user name whole and without regard to case; a member that starts
// with "*" ("*/OU=Sales/O=Acme") takes in every name IsUserAndWildCard accepts. `depth` is owned by
// the caller and starts at 0. An empty group or user is no member; a failed directory lookup is
// logged and counts as no member. With `memo` (the message's), a group already expanded for the
// message is not asked of the directory again.
bool ISUSERINGROUP(const icu::UnicodeString& group, const icu::UnicodeString& user, int* depth,
                   GroupMemo* memo = nullptr);

// The user's names list: the user's own name forms, the wildcard forms and every group that
// contains the user, nested groups included (the list an access check uses). Empty, with a
// level-1 line, when the platform cannot build it.
std::vector<icu::UnicodeString> LoadUsersGroups(const icu::UnicodeString& user);

// True when `pattern` names `user`, both compared upper-cased: a pattern holding "*" matches every
// user name that ends with the pattern less its first character ("*/O=Acme" takes in
// "CN=Jane Doe/O=Acme" but not "O=Acme"); any other pattern must equal the name.
bool IsUserAndWildCard(const icu::UnicodeString& pattern, const icu::UnicodeString& user);

// Whether a directory name (LMBCS) is a group. With `memo` (the message's), a name already asked
// about for the message is not asked again.
bool IsGroupName(std::string_view lmbcs_name, GroupMemo* memo = nullptr);

// The MetaList entries (escapes resolved) of every Metadata document keyed `key`, in view order.
// Empty when there is none or the view cannot be read (logged). *complete (when given): every
// document was read, so the answer may be kept while the database does not change.
std::vector<icu::UnicodeString> GETMETADATA(platform::DBHANDLE db, std::string_view key,
                                            bool* complete = nullptr);

// The recipient test of `note` (its Recipients). A recipient is internal when the domain of its
// parsed address is empty, the server's own mail domain or an "OtherDomains" meta data entry
// (compared without regard to case); otherwise it is external. With `internal` set: true when at
// least one recipient is internal and none is external; with it clear: true when at least one
// recipient is external. A message without recipients passes both. `db` is the configuration
// database (OtherDomains is read from it when no signature cache holds it).
bool ISANYRECIPIENTINTEXT(platform::DBHANDLE db, platform::NOTEHANDLE note, bool internal);

}  // namespace zodi
