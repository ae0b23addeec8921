// The bytes of objects on their way into a note, kept in this process's memory until the note is
// stored.
//
// SQLite rewrites a row whole: an object written into its row at once and then taken by its note
// (the owner's column set by the note's write) had its megabytes read back and logged a second
// time, half the cost of depositing a large message. So a new object's row keeps only its size
// and its writer's mark (see object_owner.cc) and its bytes wait here; the note's write stores
// bytes and owner in one update, inside the note's transaction. A write that fails or is rolled
// back leaves them here, still pending; a process that dies leaves only small rows, reclaimed as
// before. Another process reading such an object before its note is stored reads `size` zero
// bytes (the row of an object not yet written); only its note makes an object reachable.
//
// Memory is bounded: an object over the per-object limit, or one that would take the process's
// pending bytes over the total, is written to its row at once as before. An administrator sets the
// limits in notes.ini (see LimitSetting); a change applies to the next object.
//
// Thread-safety: the registry is behind its own mutex; each object behind its own. Locks are
// taken object first, registry second, never the other way.
#include <sqlite3.h>

#include <atomic>
#include <charconv>
#include <map>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/base/context.h"
#include "platform/base/settings.h"
#include "platform/storage/internal.h"

namespace platform::storage {
namespace {

constexpr size_t kDefaultPerObject = 64u * 1024 * 1024;
constexpr size_t kDefaultTotal = 256u * 1024 * 1024;
// The notes.ini variables of the limits, in MB, and the largest value taken: an object is at most
// 512 MB, and 4 GB in all is far more than a process should hold for messages not yet stored.
constexpr std::string_view kPerObjectSetting = "ZozaObjectMemory";
constexpr std::string_view kTotalSetting = "ZozaObjectMemoryTotal";
constexpr size_t kMaxSettingMb = 4096;

struct Registry {
  std::mutex mu;
  // By file (absolute path), then object ID.
  std::map<std::string, std::map<DWORD, std::shared_ptr<PendingObject>>, std::less<>> files;
  std::atomic<size_t> per_object{kDefaultPerObject};
  std::atomic<size_t> total_limit{kDefaultTotal};
  std::atomic<size_t> total{0};
  std::atomic<bool> set_by_test{false};  // SetPendingObjectLimits: notes.ini is not read
};

Registry& TheRegistry() {
  static auto* r = new Registry();
  return *r;
}

// A limit from notes.ini: a whole number of MB from 0 (no object is kept in memory: each is
// written to its row as it comes) to kMaxSettingMb. Absent, or anything else, leaves `fallback`.
size_t LimitSetting(std::string_view name, size_t fallback) {
  const std::optional<std::string> value = GetEnvironmentValue(name);
  if (!value) return fallback;
  const std::string_view text = Trim(std::string_view(*value));
  size_t mb = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mb);
  if (error != std::errc() || end != text.data() + text.size() || mb > kMaxSettingMb)
    return fallback;
  return mb << 20;
}

// Adds `add` bytes to the total, or does nothing and answers false when the limit would be passed.
bool Reserve(size_t add) {
  Registry& r = TheRegistry();
  size_t now = r.total.load();
  do {
    if (add > r.total_limit.load() || now > r.total_limit.load() - add) return false;
  } while (!r.total.compare_exchange_weak(now, now + add));
  return true;
}

// Called with the object's lock held.
void Detach(PendingObject* object) {
  if (object->detached) return;
  object->detached = true;
  TheRegistry().total -= object->size;
  object->bytes = {};
}

// Removes `object` from the registry if it is still there under `id`.
void Unlist(const std::string& file, DWORD id, const PendingObject* object) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto f = r.files.find(file);
  if (f == r.files.end()) return;
  auto it = f->second.find(id);
  if (it != f->second.end() && it->second.get() == object) f->second.erase(it);
  if (f->second.empty()) r.files.erase(f);
}

// Removes whatever copy is listed under `id` and answers it (nullptr: none).
std::shared_ptr<PendingObject> Take(const std::string& file, DWORD id) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto f = r.files.find(file);
  if (f == r.files.end()) return nullptr;
  auto it = f->second.find(id);
  if (it == f->second.end()) return nullptr;
  std::shared_ptr<PendingObject> old = std::move(it->second);
  f->second.erase(it);
  if (f->second.empty()) r.files.erase(f);
  return old;
}

void DropStale(std::shared_ptr<PendingObject> old) {
  if (old == nullptr) return;
  std::lock_guard lock(old->mu);
  Detach(old.get());
}

// After PlatformTerm this process stores no note: what it had pending is abandoned, as its rows.
void ClearRegistry() {
  Registry& r = TheRegistry();
  std::map<std::string, std::map<DWORD, std::shared_ptr<PendingObject>>, std::less<>> files;
  {
    std::lock_guard lock(r.mu);
    files.swap(r.files);
  }
  for (auto& [file, objects] : files) {
    for (auto& [id, object] : objects) DropStale(std::move(object));
  }
  r.per_object = kDefaultPerObject;
  r.total_limit = kDefaultTotal;
  r.set_by_test = false;
}

[[maybe_unused]] const bool kPendingTerm =
    (RegisterTermHandler(&ClearRegistry, kTermRelease), true);

}  // namespace

void ReadPendingObjectLimits() {
  Registry& r = TheRegistry();
  if (r.set_by_test.load()) return;
  r.per_object = LimitSetting(kPerObjectSetting, kDefaultPerObject);
  r.total_limit = LimitSetting(kTotalSetting, kDefaultTotal);
}

std::shared_ptr<PendingObject> AddPendingObject(const std::string& file, DWORD id, DWORD size) {
  DropStale(Take(file, id));  // a row ID reused after its row was deleted
  Registry& r = TheRegistry();
  if (size > r.per_object.load() || !Reserve(size)) return nullptr;
  auto object = std::make_shared<PendingObject>();
  object->size = size;
  std::lock_guard lock(r.mu);
  r.files[file][id] = object;
  return object;
}

std::shared_ptr<PendingObject> FindPendingObject(const std::string& file, DWORD id,
                                                 int64_t row_note) {
  if (row_note != ThisWriterMark()) {
    // Taken by a note, or a row of another process under a reused ID (a file deleted and made
    // again, a forked child): what is in memory under that ID is not this row's.
    DropStale(Take(file, id));
    return nullptr;
  }
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto f = r.files.find(file);
  if (f == r.files.end()) return nullptr;
  auto it = f->second.find(id);
  return it == f->second.end() ? nullptr : it->second;
}

bool ReservePendingGrowth(PendingObject* object, DWORD size) {
  if (size <= object->size) return true;
  return size <= TheRegistry().per_object.load() && Reserve(size - object->size);
}

void ReleasePendingGrowth(PendingObject* object, DWORD size) {
  if (size > object->size) TheRegistry().total -= size - object->size;
}

void SetPendingObjectSize(PendingObject* object, DWORD size) {
  if (size < object->size) TheRegistry().total -= object->size - size;
  object->size = size;
  if (object->bytes.size() > size) object->bytes.resize(size);
  ++object->generation;
}

void ForgetPendingObject(const std::string& file, DWORD id) {
  DropStale(Take(file, id));
}

void DetachPendingObject(const std::string& file, DWORD id, PendingObject* object) {
  Detach(object);
  Unlist(file, id, object);
}

void SettleObjectClaims(Conn* conn, const std::string& file, std::vector<ObjectClaim>* claims) {
  for (ObjectClaim& c : *claims) {
    std::lock_guard lock(c.object->mu);
    if (c.object->detached) continue;
    if (c.object->generation != c.generation) {
      // Written or resized between the claim and its commit: the row has the bytes as they were.
      STATUS st;
      sqlite3_stmt* s =
          conn->Prepare("UPDATE objects SET size=?, data=? WHERE id=? AND note=?", &st);
      if (s != nullptr) {
        StmtScope scope(s);
        c.object->bytes.resize(c.object->size);
        sqlite3_bind_int64(s, 1, c.object->size);
        BindBlobUnowned(s, 2, c.object->bytes.data(), c.object->bytes.size());
        sqlite3_bind_int64(s, 3, c.id);
        sqlite3_bind_int64(s, 4, c.note);
        (void)StepDone(s);  // failed: the row keeps the bytes its note's write stored
      }
    }
    DetachPendingObject(file, c.id, c.object.get());
  }
  claims->clear();
}

void SetPendingObjectLimits(size_t per_object, size_t total) {
  TheRegistry().per_object = per_object;
  TheRegistry().total_limit = total;
  TheRegistry().set_by_test = true;
}

size_t PendingObjectBytes() {
  return TheRegistry().total.load();
}

}  // namespace platform::storage
