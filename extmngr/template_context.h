// The template context of one message: what every template expansion of that message shares so
// that a lookup command runs at most once per message, for the HTML, the plain and the rich-text
// body alike, and opens each database and view at most once. The per-message driver makes one for
// each message, lends it the configuration database it keeps open between messages (through
// `handles`), and hands it down unchanged to the filter, the internal-user test, the selection and
// the insertion, which give it to FINDCOMMAND (parser/parser.h).
//
// Thread-safety: belongs to the thread handling the message. Lifetimes: made by the per-message
// driver, destroyed when the message is done; what it points to lives at least as long.
#pragma once

#include <cstdint>

#include "extmngr/group_cache.h"
#include "extmngr/image_cache.h"
#include "parser/cached_lookups.h"
#include "parser/ldap_lookup.h"
#include "parser/lookup_handles.h"

namespace zodi {

struct TemplateContext {
  parser::CachedLookups lookups;
  // The databases and views the message's lookups opened, reused by its later lookups.
  parser::LookupHandles handles;
  // The stamp of the configuration database's contents when the message began (KeptDatabase): what
  // earlier messages read from it under the same stamp still holds. 0: unknown, read it again.
  uint64_t configStamp = 0;
  // What the directory said about the groups the message's group tests expanded: each group is
  // asked for once per message, however many tests name it.
  GroupMemo groups;
  // The message's LDAP connections, shared by its `!ldap` commands and unbound when the message is
  // done; `ldap` is what callers hand to FINDCOMMAND.
  parser::LDAPLookup ldapConnections;
  parser::LDAPLookup* ldap = &ldapConnections;
  // The pictures the message's `!image` commands showed inline (CopyAttachments leaves them out).
  ShownPictures picturesShown;
};

}  // namespace zodi
