/*
 * Resolves each name in Z_LDAP_FUNCTIONS from the library on the first call and keeps that outcome
 * in a function-local static, which later calls reuse.
 */
#include "platform/ldap/ldap_library.h"

#include "platform/os/library.h"

namespace platform {

const LdapFunctions* LdapLibrary(std::string* error) {
  static const auto* loaded = LoadOnDemandLibrary<LdapFunctions>(
      Z_LDAP_SONAME, [](DynamicLibrary& library, LdapFunctions* f) {
        STATUS st = NOERROR;
// After one lookup fails, st stays set and the remaining names are skipped, so the status returned
// is that of the first name not found.
#define Z_LDAP_RESOLVE(name) \
  if (st == NOERROR) st = library.FindTyped(#name, &f->name);
        Z_LDAP_FUNCTIONS(Z_LDAP_RESOLVE)
#undef Z_LDAP_RESOLVE
        return st;
      });
  if (loaded->status != NOERROR && error != nullptr) *error = loaded->error;
  return loaded->status == NOERROR ? &loaded->functions : nullptr;
}

}  // namespace platform
