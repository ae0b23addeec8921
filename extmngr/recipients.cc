// The recipient test of a message: are its recipients inside the organisation or outside it.
#include <string>
#include <vector>

#include "extmngr/cache_refresh.h"
#include "extmngr/groups.h"
#include "extmngr/items.h"
#include "extmngr/log.h"
#include "extmngr/signature_cache.h"
#include "platform/addin/server.h"
#include "platform/names/dn.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace zodi {
using namespace platform;

namespace {

// A domain as compared: upper-cased, without the ">" a badly closed address leaves on it.
icu::UnicodeString Upper(std::string utf8) {
  if (!utf8.empty() && utf8.back() == '>') utf8.pop_back();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
  u.toUpper();
  return u;
}

// Whether one mail domain is the organisation's: none at all (a name of this domain), the server's
// own domain or one of the OtherDomains entries (all upper-cased).
bool IsInternalDomain(const icu::UnicodeString& domain, const icu::UnicodeString& server_domain,
                      const std::vector<icu::UnicodeString>& other_domains) {
  if (domain.isEmpty()) return true;
  if (!server_domain.isEmpty() && domain == server_domain) return true;
  for (const icu::UnicodeString& d : other_domains) {
    if (domain == d) return true;
  }
  return false;
}

}  // namespace

bool ISANYRECIPIENTINTEXT(DBHANDLE db, NOTEHANDLE note, bool internal) {
  std::vector<std::string> recipients = NSFItemGetTextList(note, "Recipients");
  if (recipients.empty()) return true;
  // Read once per cache generation; outside one (a tool, a test) from the database.
  std::vector<icu::UnicodeString> read_now;
  SignatureCache* cache = CurrentCache();
  if (cache == nullptr) {
    read_now = GETMETADATA(db, "OtherDomains");
    for (icu::UnicodeString& d : read_now) d.toUpper();
  }
  const std::vector<icu::UnicodeString>& other_domains =
      cache != nullptr ? cache->otherDomains() : read_now;
  std::string server_domain;
  // Without a domain of its own the server has no internal domain besides OtherDomains.
  if (AddInGetServerDomain(&server_domain) != NOERROR) server_domain.clear();
  const icu::UnicodeString own = Upper(server_domain);

  bool any_internal = false, any_external = false;
  for (const std::string& r : recipients) {
    MailAddress a = ParseMailAddress(LmbcsToUtf8(r));
    // A Notes address that passes through several domains stays inside only when all of them
    // are ours; an Internet address has the one host after its last "@".
    std::vector<std::string> domains = a.internet ? std::vector<std::string>{a.domain} : a.domains;
    bool inside = true;
    for (const std::string& d : domains)
      inside = inside && IsInternalDomain(Upper(d), own, other_domains);
    (inside ? any_internal : any_external) = true;
  }
  return internal ? any_internal && !any_external : any_external;
}

}  // namespace zodi
