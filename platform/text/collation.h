// Root-locale collation for the platform's text orders: the sort keys of view entries and the
// formula language's text comparisons.
//
// ICU's collation service lives in a library of its own (libicui18n), which is loaded by the
// first collator opened rather than with the platform: most processes (a `zoza sign` in a mail
// pipe, most `zoza` commands) never sort text, and mapping and relocating that library was a
// tenth of their start-up. It stays loaded until the process ends.
//
// Thread-safety: Open may be called from any thread. Compare and AppendSortKey only read the
// collator and may be called on one Collator from several threads at once.
#pragma once

#include <memory>
#include <string>

#include <unicode/unistr.h>

struct UCollator;

namespace platform {

class Collator {
 public:
  enum class Strength { kSecondary, kTertiary };

  // A root-locale collator; with `lower_first`, lower case sorts before upper case among texts
  // that differ only in case. nullptr when ICU's collation library cannot be loaded or the
  // collator cannot be opened (callers fall back to code point order).
  static std::unique_ptr<Collator> Open(Strength strength, bool lower_first = false);
  ~Collator();
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;

  // -1, 0 or 1 as `a` sorts before, with or after `b`.
  int Compare(const icu::UnicodeString& a, const icu::UnicodeString& b) const;
  // Appends the sort key of `s` (ending in the collator's 0x00) to *out.
  void AppendSortKey(const icu::UnicodeString& s, std::string* out) const;

 private:
  explicit Collator(UCollator* c) : c_(c) {}
  UCollator* c_;
};

}  // namespace platform
