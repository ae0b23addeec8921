// Named shared memory: one block of bytes that every process of a server maps under the same name
// (POSIX shm_open + mmap).
//
// Lifetime: the named object lives as long as some process holds it open, as the server's named
// memory objects always have: the last SharedMemory to close removes the name, and a process that
// finds the name held by nobody (its holders crashed) starts over with a fresh, zero-filled block.
// So "already existed" really means "another live holder has it", and counters kept in the block
// (attach counts) cannot be left behind by a killed process. Each holder keeps a shared flock on
// the object; creating, opening and closing are serialised machine-wide by a short flock on the
// shared-memory directory, so these steps never race with each other.
//
// Names are machine-wide: two servers on one machine that use the same name share the block.
// ScopedSharedMemoryName() gives a name that is private to the current data directory.
//
// Thread-safety: a SharedMemory object is used by one thread at a time; different objects (also
// for the same name, in one process or many) may be opened and closed concurrently. The mapped
// bytes themselves carry no lock: use the interlocked operations of platform/os/sync.h for
// counters that several processes change.
//
// A forked child inherits the mapping but must open its own SharedMemory to be counted as a
// holder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

// The operating-system name for `name`: a leading "/" and every other "/" replaced by "_".
// Returns false (and leaves *out empty) for an empty name, a name with a NUL byte, or one longer
// than 255 bytes once made safe.
bool SharedMemoryObjectName(std::string_view name, std::string* out);

// `name` followed by "." and a hash of the current data directory (just `name` when the platform
// is not initialised), so that two server data directories on one machine never share a block.
std::string ScopedSharedMemoryName(std::string_view name);

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory() { Close(); }
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Creates the object `name` with `size` bytes (zero-filled), or opens it when a live holder
  // has it, and maps all of it read/write. *already_existed (may be null) is set to true when the
  // object was opened rather than created.
  //
  // Errors: ERR_INVALID_ARGUMENT (bad name, size 0, already open), ERR_SHM_CREATE (the object
  // cannot be created or opened), ERR_SHM_SIZE (it exists with another size: processes disagree
  // about the layout), ERR_SHM_MAP (it cannot be mapped). os_error() then holds the errno of the
  // failing call (0 for ERR_SHM_SIZE). On failure nothing stays open.
  [[nodiscard]] STATUS Open(std::string_view name, size_t size, bool* already_existed);

  // Unmaps and releases the object; the last holder removes its name. Safe to call when closed.
  void Close();

  bool is_open() const { return data_ != nullptr; }
  void* data() const { return data_; }
  size_t size() const { return size_; }
  // The operating-system name ("/..."), empty when closed.
  const std::string& os_name() const { return os_name_; }
  // errno of the last failed Open (0 when it succeeded).
  int os_error() const { return os_error_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
  int os_error_ = 0;
  std::string os_name_;
};

// Removes the name `name` whether or not it is held (tests and administrators' clean-up; holders
// keep their mapping, but later opens create a new object). ERR_NOT_FOUND when there is none.
[[nodiscard]] STATUS SharedMemoryUnlink(std::string_view name);

}  // namespace platform
