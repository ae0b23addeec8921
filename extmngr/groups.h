// Directory group membership and the configuration database's meta data lists.
//
// Thread-safety: any thread; the group-name test goes through the current signature cache's
// GroupCache when CacheGroupsAndUsers is on (the caller is counted into the cache).
#pragma once

#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "extmngr/limits.h"
#include "platform/base/types.h"

namespace zodi {

// True when `user` is a member of `group`, nested groups included; `depth` is owned by the caller
// and starts at 0.
bool ISUSERINGROUP(const icu::UnicodeString& group, const icu::UnicodeString& user, int* depth);

// Whether a directory name (LMBCS) is a group.
bool IsGroupName(std::string_view lmbcs_name);

// The MetaList entries of every Metadata document keyed `key`, in view order.
std::vector<icu::UnicodeString> GETMETADATA(platform::DBHANDLE db, std::string_view key);

}  // namespace zodi
