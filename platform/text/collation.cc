/*
 * Wraps an ICU collator, with the ICU i18n library loaded on demand and its functions called
 * through a table rather than linked directly. Open returns null when the library cannot be loaded
 * or the collator cannot be made or configured. Every later call goes through Icu() again, which
 * finds the same loaded table. Compare reduces ICU's result to -1, 0 or 1, and AppendSortKey
 * appends a byte key whose byte order follows the same collation.
 */
#include "platform/text/collation.h"

#include <unicode/ucol.h>

#include "platform/os/library.h"

namespace platform {
namespace {

// clang-format off
#define Z_COLLATION_FUNCTIONS(X) \
  X(ucol_open) X(ucol_close) X(ucol_setStrength) X(ucol_setAttribute) X(ucol_strcoll) \
  X(ucol_getSortKey)
// clang-format on
Z_ON_DEMAND_LIBRARY(CollationFunctions, Z_ICU_I18N_SONAME, Z_COLLATION_FUNCTIONS)

const CollationFunctions* Icu() {
  const auto& loaded = CollationFunctionsLibrary();
  return loaded.status == NOERROR ? &loaded.functions : nullptr;
}

}  // namespace

std::unique_ptr<Collator> Collator::Open(Strength strength, bool lower_first) {
  const CollationFunctions* icu = Icu();
  if (icu == nullptr) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  UCollator* c = icu->ucol_open("", &err);  // "": the root locale
  // ICU may return a collator together with an error code, so it is closed here too rather than
  // leaked.
  if (U_FAILURE(err) || c == nullptr) {
    if (c != nullptr) icu->ucol_close(c);
    return nullptr;
  }
  // Secondary strength ignores case differences; any strength other than kSecondary becomes
  // tertiary.
  icu->ucol_setStrength(c, strength == Strength::kSecondary ? UCOL_SECONDARY : UCOL_TERTIARY);
  if (lower_first) icu->ucol_setAttribute(c, UCOL_CASE_FIRST, UCOL_LOWER_FIRST, &err);
  if (U_FAILURE(err)) {
    icu->ucol_close(c);
    return nullptr;
  }
  return std::unique_ptr<Collator>(new Collator(c));
}

// A collator exists only once the library is loaded.
Collator::~Collator() {
  Icu()->ucol_close(c_);
}

int Collator::Compare(const icu::UnicodeString& a, const icu::UnicodeString& b) const {
  UCollationResult r =
      Icu()->ucol_strcoll(c_, a.getBuffer(), a.length(), b.getBuffer(), b.length());
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

void Collator::AppendSortKey(const icu::UnicodeString& s, std::string* out) const {
  const CollationFunctions* icu = Icu();
  // The first call, with no buffer and size 0, only measures the key, so that out can be grown
  // once before the second call writes it.
  int32_t n = icu->ucol_getSortKey(c_, s.getBuffer(), s.length(), nullptr, 0);
  // A zero or negative length leaves out unchanged.
  if (n <= 0) return;
  size_t at = out->size();
  out->resize(at + static_cast<size_t>(n));
  icu->ucol_getSortKey(c_, s.getBuffer(), s.length(), reinterpret_cast<uint8_t*>(out->data() + at),
                       n);
}

}  // namespace platform
