// GroupCache: what the directory said about a name (is it a group, and which members has it),
// remembered for the server's refresh interval so that nested group tests do not ask the directory
// again for every message. A name that is no group is remembered too, so that a group added to the
// directory is seen once the entry for its name expires. A failed lookup is never remembered.
//
// Thread-safety: a hash map under a shared lock: tests read it at once, an addition or refresh
// takes it alone. The directory lookup runs outside the lock, so two threads may look up the same
// new name; the later answer replaces the earlier. Lifetimes: owned by the signature cache and
// destroyed with it; member lists handed out stay valid while the caller holds them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unicode/unistr.h>

#include "platform/base/types.h"

namespace zodi {

// The members of a group as a membership test uses them, prepared once when the directory's
// answer is read, so that a test of a large group costs a hash lookup rather than a walk over its
// members.
struct GroupMemberList {
  explicit GroupMemberList(std::vector<std::string> lmbcs_names);

  std::vector<std::string> names;             // LMBCS, in directory order, empty ones left out
  std::unordered_set<std::u16string> upper;   // every member, upper-cased
  std::vector<icu::UnicodeString> wildcards;  // upper-cased members starting with "*"
  // The indexes (into `names`) of the members that are groups themselves: found once, by the
  // first test that needs them, and then shared by every test of the list's lifetime.
  mutable std::once_flag nestedFound;
  mutable std::vector<size_t> nested;
};
using GroupMembers = std::shared_ptr<const GroupMemberList>;

// GroupMemo: the directory's answers about the names the group tests of one message asked for,
// so that a group is expanded at most once per message however many configuration entries,
// exclusion groups, sub-signature link tests and `!groupmember` commands test it, with or without
// the group cache. A name that is no group is kept too: a nested test asks about every member
// that might be a group, user names included. Names are kept upper-cased, since the directory
// finds them so ("sales team" is "Sales Team"). A failed lookup is never kept.
//
// Thread-safety: none; it belongs to the thread handling its message (it lives in the message's
// TemplateContext). Lifetimes: dies with the message; member lists handed out are shared.
class GroupMemo {
 public:
  // The members kept for the directory key `key` (null: no group). False when none was kept.
  bool FindMembers(const std::string& key, GroupMembers* members) const;
  void StoreMembers(const std::string& key, GroupMembers members);
  // The plain group test of a name as written (the configuration's GroupName).
  bool FindIsGroup(const std::string& lmbcs_name, bool* isGroup) const;
  void StoreIsGroup(const std::string& lmbcs_name, bool isGroup);

 private:
  static std::u16string Upper(const std::string& lmbcs_name);

  std::unordered_map<std::u16string, GroupMembers> members_;
  std::unordered_map<std::u16string, bool> isGroup_;
};

class GroupCache {
 public:
  struct Entry {
    std::string name;  // LMBCS
    uint8_t isGroup = 0;
    uint32_t hits = 0;  // answers given from the entry since it was made or refreshed
    platform::TIMEDATE validUntil;
    GroupMembers members;  // of a group; null for a name that is none
  };

  GroupCache() = default;
  ~GroupCache();
  GroupCache(const GroupCache&) = delete;
  GroupCache& operator=(const GroupCache&) = delete;

  // Asks the directory: is `lmbcs_name` a group (an entry of ($VIMGroups))? A failed lookup is
  // logged and answers no.
  static bool IsMemberNAMECheck(std::string_view lmbcs_name);
  // The same; *ok false when the lookup failed (the answer then says nothing about the name).
  static bool IsMemberNAMECheck(std::string_view lmbcs_name, bool* ok);

  // The cached answer, asked of the directory when missing or expired (IsMemberNAMECheck; a
  // failed lookup answers no and is not kept).
  bool IsGroup(std::string_view lmbcs_name, uint32_t interval);

  // The entry of `lmbcs_name` when it is there and has not expired (counts a hit).
  bool Find(std::string_view lmbcs_name, Entry* out);
  // Keeps an answer of the directory for `interval` minutes, replacing an older one.
  void Store(std::string_view lmbcs_name, bool isGroup, GroupMembers members, uint32_t interval);

  // A copy of the entries in the order they were first made, for the cache dump.
  std::vector<Entry> Snapshot();

 private:
  struct Slot {
    Entry entry;
    std::atomic<uint32_t> hits{0};
  };
  std::shared_mutex lock_;
  std::unordered_map<std::string, std::unique_ptr<Slot>> byName_;
  std::vector<Slot*> order_;
};

}  // namespace zodi
