// The OpenLDAP client library, loaded the first time a connection is opened rather than when the
// process starts. Loading it brings in its TLS and SASL libraries and runs their set-up; a
// process that never asks an LDAP server (most `zoza` commands, a mail pipe whose signatures use
// no LDAP lookup) should not pay for that on every start.
//
// LdapFunctions holds the library's functions (and the one variable) that ldap_client.cc uses,
// typed from the library's own header, so every call through the table is checked as a direct call
// would be. The library stays loaded until the process ends: connections and results may be
// released during exit, after any point where unloading could happen.
//
// Thread-safety: the first call loads (two threads that ask at once wait for one load); the
// table is read-only afterwards.
#pragma once

#include <ldap.h>

#include <string>

#include "platform/base/types.h"

namespace platform {

// ber_pvt_opt_on is the variable whose address is LDAP_OPT_ON.
// clang-format off
#define Z_LDAP_FUNCTIONS(X) \
  X(ber_free) X(ber_pvt_opt_on) X(ldap_abandon_ext) X(ldap_connect) X(ldap_count_entries) \
  X(ldap_err2string) X(ldap_first_attribute) X(ldap_first_entry) X(ldap_get_dn) \
  X(ldap_get_option) X(ldap_get_values_len) X(ldap_initialize) X(ldap_memfree) X(ldap_msgfree) \
  X(ldap_next_entry) X(ldap_parse_result) X(ldap_result) X(ldap_sasl_bind) X(ldap_search_ext) \
  X(ldap_set_option) X(ldap_unbind_ext) X(ldap_value_free_len)
// clang-format on

struct LdapFunctions {
#define Z_LDAP_SLOT(name) decltype(&::name) name = nullptr;
  Z_LDAP_FUNCTIONS(Z_LDAP_SLOT)
#undef Z_LDAP_SLOT
};

// The library's functions, or nullptr when it cannot be loaded (not installed, or a version
// without one of the functions); *error then holds the loader's text. The outcome of the first
// call is kept for the life of the process.
const LdapFunctions* LdapLibrary(std::string* error = nullptr);

}  // namespace platform
