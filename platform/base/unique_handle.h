// UniqueHandle: the one owner of a platform handle (a database, a note, a view collection, a
// compiled formula, ...). It closes the handle with the call that matches the one that opened it,
// on every path, and hands ownership on by move only. Each kind of handle is an alias beside its
// close call: UniqueDb and UniqueNote in storage/nsf.h, UniqueCollection in view/nif.h,
// UniqueFormula and UniqueCompute in formula/formula.h, UniqueMailFile and UniqueMessage in
// mail/mail.h.
//
// Usage: `UniqueDb db; STATUS st = NSFDbOpen(path, db.out());` opens into the owner (out() closes
// what it held first); get() lends the handle; release() gives it up without closing.
//
// Thread-safety: an owner belongs to one thread at a time, like the handle it holds.
// Lifetimes: the handle is closed when the owner is destroyed, reset or assigned to.
#pragma once

#include <type_traits>
#include <utility>

namespace platform {

// Handle: a pointer type whose null value means "no handle". Close: the function that closes it
// (its STATUS result is ignored: an owner that is being destroyed has nobody to report a failed
// close to, and every close call of the platform frees what it can before it reports).
template <typename Handle, auto Close>
class UniqueHandle {
  static_assert(std::is_pointer_v<Handle>, "platform handles are pointers; null is no handle");

 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Handle get() const { return h_; }
  // Closes the handle held (if any) and returns the slot for an open call to fill.
  Handle* out() {
    reset();
    return &h_;
  }
  // Gives the handle up without closing it.
  Handle release() { return std::exchange(h_, nullptr); }
  // Closes the handle held (if any) and takes `h`.
  void reset(Handle h = nullptr) {
    Handle old = std::exchange(h_, h);
    if (old != nullptr) static_cast<void>(Close(old));
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  Handle h_ = nullptr;
};

}  // namespace platform
