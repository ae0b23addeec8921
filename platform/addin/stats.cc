/*
 * Keeps every statistic of the process in one never-freed map, keyed by a case-folded facility and
 * name and guarded by a shared mutex. StatUpdate first tries under the shared lock, where existing
 * longs and numbers change by atomic operations. It takes the exclusive lock only to create an
 * entry or to write a text. Queries read under the shared lock, and each thread's open
 * StatThreadTally instances form a stack whose innermost one records that thread's additive long
 * updates.
 */
#include "platform/addin/stats.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/base/ascii.h"
#include "platform/base/context.h"
#include "platform/base/status.h"

namespace platform {
namespace {

// type is fixed when the entry is created; flags hold those of the latest update.
struct Entry {
  std::string facility;  // spelling of the first update
  std::string name;
  WORD type = 0;
  std::atomic<WORD> flags{0};
  std::atomic<int32_t> long_value{0};  // atomic arithmetic wraps around; it never overflows
  std::atomic<double> number_value{0};
  std::string text_value;  // changed under the table's exclusive lock only
};

struct Table {
  std::shared_mutex mu;
  // Key: lower-case facility, NUL, lower-case name; so the map's order is the listing order.
  std::map<std::string, std::unique_ptr<Entry>> entries;
};

Table& Stats() {
  static Table* t = new Table();  // never destroyed: counters may be updated during exit
  return *t;
}

// The NUL keeps facility and name apart, so ("a","bc") and ("ab","c") differ; Key("VMS","Total")
// is "vms\0total". Since NUL sorts before every other byte, a facility's keys are contiguous and
// precede those of longer facilities such as "vms.processes".
std::string Key(std::string_view facility, std::string_view name) {
  std::string k;
  k.reserve(facility.size() + name.size() + 1);
  for (char c : facility) k.push_back(AsciiToLower(c));
  k.push_back('\0');
  for (char c : name) k.push_back(AsciiToLower(c));
  return k;
}

// Applies an update to an entry of the same type. Texts are only written under the exclusive
// lock (`exclusive`); returns false when the update needs it and it is not held.
bool Apply(Entry& e, WORD flags, const void* value, bool exclusive) {
  // Under the shared lock only the atomics of longs and numbers may change; a text assignment
  // would race with readers, hence the false return.
  switch (e.type) {
    case VT_LONG: {
      int32_t v = *static_cast<const int32_t*>(value);
      if (flags & ST_ADDITIVE) {
        e.long_value.fetch_add(v, std::memory_order_relaxed);
      } else {
        e.long_value.store(v, std::memory_order_relaxed);
      }
      break;
    }
    case VT_NUMBER: {
      double v = *static_cast<const double*>(value);
      if (flags & ST_ADDITIVE) {
        e.number_value.fetch_add(v, std::memory_order_relaxed);
      } else {
        e.number_value.store(v, std::memory_order_relaxed);
      }
      break;
    }
    case VT_TEXT:
      if (!exclusive) return false;
      e.text_value = static_cast<const char*>(value);
      break;
  }
  e.flags.store(flags, std::memory_order_relaxed);
  return true;
}

thread_local StatThreadTally* t_tally = nullptr;

void RegisterClearAtTerm() {
  static std::once_flag once;
  // Runs once per process, on the first valid update, so StatDeleteAll is registered as a term
  // handler only once.
  std::call_once(once, [] { RegisterTermHandler(&StatDeleteAll); });
}

}  // namespace

STATUS StatUpdate(std::string_view facility, std::string_view name, WORD flags, WORD type,
                  const void* value) {
  if (facility.empty() || name.empty() || value == nullptr) return ERR_INVALID_ARGUMENT;
  if (type != VT_LONG && type != VT_TEXT && type != VT_NUMBER) return ERR_INVALID_ARGUMENT;
  RegisterClearAtTerm();
  std::string key = Key(facility, name);
  // What this thread counts goes to its open tally too, once the table has taken it.
  auto counted = [&] {
    if (t_tally != nullptr && type == VT_LONG && (flags & ST_ADDITIVE) != 0)
      t_tally->added_[key] += *static_cast<const int32_t*>(value);
    return NOERROR;
  };
  Table& t = Stats();
  {
    std::shared_lock lock(t.mu);
    auto it = t.entries.find(key);
    if (it != t.entries.end()) {
      if (it->second->type != type) return ERR_STAT_TYPE;
      // A false Apply means a text update, which falls through to the exclusive lock once the
      // shared one is released.
      if (Apply(*it->second, flags, value, false)) return counted();
    }
  }
  std::unique_lock lock(t.mu);
  // The entry may have been created or deleted while no lock was held, so the lookup is repeated;
  // a new slot holds a null pointer until it is filled below.
  auto [it, inserted] = t.entries.try_emplace(key);
  if (inserted) {
    it->second = std::make_unique<Entry>();
    it->second->facility = facility;
    it->second->name = name;
    it->second->type = type;
  } else if (it->second->type != type) {  // created with another type between the two locks
    return ERR_STAT_TYPE;
  }
  Apply(*it->second, flags, value, true);
  return counted();
}

// Pushes this tally onto the thread's stack and the destructor pops it, so tallies must close in
// reverse order on the thread that opened them.
StatThreadTally::StatThreadTally() : outer_(t_tally) {
  t_tally = this;
}
StatThreadTally::~StatThreadTally() {
  t_tally = outer_;
}

int64_t StatThreadTally::Added(std::string_view facility, std::string_view name) const {
  auto it = added_.find(Key(facility, name));
  return it == added_.end() ? 0 : it->second;
}

STATUS StatUpdateLong(std::string_view facility, std::string_view name, WORD flags, int32_t value) {
  return StatUpdate(facility, name, flags, VT_LONG, &value);
}

STATUS StatUpdateText(std::string_view facility, std::string_view name, std::string_view text) {
  // The copy supplies the NUL terminator up to which Apply's text case reads.
  std::string copy(text);
  return StatUpdate(facility, name, 0, VT_TEXT, copy.c_str());
}

STATUS StatDelete(std::string_view facility, std::string_view name) {
  std::unique_lock lock(Stats().mu);
  if (Stats().entries.erase(Key(facility, name)) == 0) return ERR_NOT_FOUND;
  return NOERROR;
}

std::string StatValue::ToString() const {
  char buf[64];
  switch (type) {
    case VT_LONG:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(long_value));
      return buf;
    case VT_NUMBER:
      std::snprintf(buf, sizeof buf, "%.15g", number_value);
      return buf;
    case VT_TEXT:
      return text_value;
  }
  return {};
}

namespace {

StatValue Read(const Entry& e) {
  StatValue v;
  v.type = e.type;
  v.flags = e.flags.load(std::memory_order_relaxed);
  v.long_value = e.long_value.load(std::memory_order_relaxed);
  v.number_value = e.number_value.load(std::memory_order_relaxed);
  v.text_value = e.text_value;
  return v;
}

}  // namespace

STATUS StatQueryValue(std::string_view facility, std::string_view name, StatValue* out) {
  std::shared_lock lock(Stats().mu);
  auto it = Stats().entries.find(Key(facility, name));
  if (it == Stats().entries.end()) {
    *out = StatValue();
    return ERR_NOT_FOUND;
  }
  *out = Read(*it->second);
  return NOERROR;
}

std::string StatQuery(std::string_view facility) {
  std::string out;
  // An empty facility gives an empty prefix, which lists the whole map from its start; otherwise
  // the scan starts at "facility\0" and stops at the first key outside it.
  std::string prefix = facility.empty() ? std::string() : Key(facility, "");
  std::shared_lock lock(Stats().mu);
  for (auto it = Stats().entries.lower_bound(prefix); it != Stats().entries.end(); ++it) {
    if (!prefix.empty() && it->first.compare(0, prefix.size(), prefix) != 0) break;
    const Entry& e = *it->second;
    out += e.facility;
    out += '.';
    out += e.name;
    out += " = ";
    out += Read(e).ToString();
    out += '\n';
  }
  return out;
}

void StatDeleteAll() {
  std::unique_lock lock(Stats().mu);
  Stats().entries.clear();
}

}  // namespace platform
