// The template context of one message: what every template expansion of that message shares so
// that a lookup command runs at most once per message. The per-message lookup result cache and the
// LDAP connection holder join it with the template language; until then it carries nothing but
// its identity, and every caller already passes it along.
//
// Thread-safety: belongs to the thread handling the message. Lifetimes: made by the per-message
// driver for each message that passes the processed test, destroyed when the message is done.
#pragma once

namespace zodi {

struct TemplateContext {};

}  // namespace zodi
