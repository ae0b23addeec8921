// `!ldap`: LDAPLookup, LDAPConnection and GetLDAPConfig.
//
// The log texts are the system's own, kept letter for letter, misspellings included ("more that
// one result"): administrators' log filters match them.
#include "parser/ldap_lookup.h"

#include <algorithm>
#include <string>
#include <vector>

#include "extmngr/items.h"
#include "extmngr/log.h"
#include "extmngr/settings.h"
#include "extmngr/template_context.h"
#include "extmngr/view_reader.h"
#include "parser/lookup_text.h"
#include "platform/base/ascii.h"
#include "platform/base/secret.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace parser {
namespace {
using namespace platform;

// The item that holds the bind password; its name is also what the protection is bound to.
constexpr char kPasswordItem[] = "LDAPPassword";

std::string Utf8Item(NOTEHANDLE doc, std::string_view item) {
  return LmbcsToUtf8(zodi::ReadItemText(doc, item, kLdapConfigItemBytes));
}

// The transport an LDAPSecurity value names; false for a value that names none.
bool TransportOf(std::string value, LdapTransport* transport) {
  for (char& c : value) c = AsciiToLower(c);
  if (value.empty() || value == "none") {
    *transport = LdapTransport::kPlain;
  } else if (value == "starttls") {
    *transport = LdapTransport::kStartTls;
  } else if (value == "ldaps") {
    *transport = LdapTransport::kLdaps;
  } else {
    return false;
  }
  return true;
}

// Failures that lie with the server rather than with one configuration: every configuration that
// names the same host and port would wait for them again.
bool IsServerFailure(STATUS st) {
  return st == ERR_LDAP_CONNECT || st == ERR_LDAP_TIMEOUT || st == ERR_LDAP_SERVER_DOWN ||
         st == ERR_LDAP_TLS;
}

// Appends one value, its line breaks (CR LF, or a lone LF or CR) given the separator.
void AppendValue(const icu::UnicodeString& value, const icu::UnicodeString& separator,
                 CommandResult* result) {
  int32_t start = 0;
  const int32_t n = value.length();
  for (int32_t i = 0; i < n; ++i) {
    const char16_t c = value.charAt(i);
    if (c != u'\r' && c != u'\n') continue;
    result->AppendData(icu::UnicodeString(value, start, i - start));
    result->text += separator;
    if (c == u'\r' && i + 1 < n && value.charAt(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  result->AppendData(icu::UnicodeString(value, start, n - start));
}

}  // namespace

std::string LdapFilterOf(const icu::UnicodeString& key, const LiteralSpans& data) {
  std::string filter;
  size_t at = 0;
  const size_t n = static_cast<size_t>(key.length());
  auto utf8 = [&](size_t b, size_t e) {
    std::string out;
    icu::UnicodeString(key, static_cast<int32_t>(b), static_cast<int32_t>(e - b)).toUTF8String(out);
    return out;
  };
  for (auto [b, e] : data.Within(0, n)) {
    filter += utf8(at, b);
    filter += LdapEscapeFilterValue(utf8(b, e));
    at = e;
  }
  filter += utf8(at, n);
  return filter;
}

// ---- LDAPConnection ----

LDAPConnection::~LDAPConnection() {
  link_.Unbind();
  std::fill(config_.password.begin(), config_.password.end(), '\0');
}

int LDAPConnection::port() const {
  if (config_.port != 0) return config_.port;
  return config_.transport == LdapTransport::kLdaps ? kLdapsDefaultPort : kLdapDefaultPort;
}

bool LDAPConnection::GetLDAPConfig() {
  UniqueDb db;
  if (STATUS st = zodi::OpenZozaDatabase(db.out())) {
    zodi::LogLine(1, "GetLDAPConfig-LookupDB Opened FAILED.", 0, st);
    return false;
  }
  zodi::ViewReader view;
  if (STATUS st = view.Find(db.get(), "LDAPLookup")) {
    zodi::LogLine(1, "GetLDAPConfig-Lookup View Opened FAILED.", 0, st);
    return false;
  }
  if (STATUS st = view.Open()) {
    zodi::LogLine(1, "GetLDAPConfig-Lookup View Collection Opened FAILED.", 0, st);
    return false;
  }
  std::vector<NOTEID> ids;
  if (STATUS st = view.ReadKey(UnicodeToLmbcs(name_), &ids)) {
    zodi::LogLine(1, "GetLDAPConfig-LDAPKEY '%s' NOT FOUND.", 0, st, zodi::Utf8(name_).c_str());
    return false;
  }
  UniqueNote doc;
  if (STATUS st = NSFNoteOpen(db.get(), ids.front(), 0, doc.out())) {
    zodi::LogLine(1, "GetLDAPConfig-CommandDocFound-Open Doc FAILED.", 0, st);
    return false;
  }
  LdapConfig config;
  config.server = Utf8Item(doc.get(), "LDAPServer");
  config.user = Utf8Item(doc.get(), "LDAPUser");
  config.base = Utf8Item(doc.get(), "LDAPBase");
  config.caFile = Utf8Item(doc.get(), "LDAPCACertFile");
  NUMBER port = 0;
  if (NSFItemGetNumber(doc.get(), "LDAPPort", &port) && port >= 0 && port <= 65535) {
    config.port = static_cast<int>(port);
  }
  const std::string security = Utf8Item(doc.get(), "LDAPSecurity");
  if (!TransportOf(std::string(Trim(security)), &config.transport)) {
    // Not taken as plain LDAP: whoever wrote the value wanted the password protected.
    zodi::LogLine(1,
                  "GetLDAPConfig-LDAPSecurity '%s' of '%s' unknown - use ldaps, starttls or none",
                  0, 0, security.c_str(), zodi::Utf8(name_).c_str());
    return false;
  }
  const std::string stored = zodi::ReadItemText(doc.get(), kPasswordItem, kLdapConfigItemBytes);
  if (STATUS st = SECUnprotectText(stored, kPasswordItem, &config.password)) {
    zodi::LogLine(1, "GetLDAPConfig-LDAPPassword of '%s' cannot be opened", 0, st,
                  zodi::Utf8(name_).c_str());
    return false;
  }
  std::fill(config_.password.begin(), config_.password.end(), '\0');
  config_ = std::move(config);
  config_read_ = true;
  return true;
}

bool LDAPConnection::BindToServer(const LdapOptions& options) {
  if (bound_) return true;
  server_failed_ = false;
  if (!config_read_ && !GetLDAPConfig()) return false;
  LdapOptions with_transport = options;
  with_transport.transport = config_.transport;
  with_transport.ca_file = config_.caFile;
  // Only the first entry is read, and whether there was a second: a filter that matches half the
  // directory must not bring it over the network.
  with_transport.size_limit = 2;
  const std::string host = config_.server;
  if (STATUS st = link_.Open(host, port(), with_transport)) {
    server_failed_ = IsServerFailure(st);
    zodi::LogLine(1, "LDAPConnection::BindToServer-Connection failed - %s:%d", 0, st, host.c_str(),
                  port());
    // The line above is the one administrators know; this one says why (a certificate that does
    // not verify, nothing listening, no answer).
    zodi::LogLine(1, "LDAPConnection::BindToServer-Connection failed - Error:'%s' HOST:%s:%d", 0, 0,
                  link_.error_text().c_str(), host.c_str(), port());
    return false;
  }
  ++binds_;
  STATUS st = link_.SimpleBind(config_.user, config_.password);
  if (st != NOERROR) {
    server_failed_ = IsServerFailure(st);
    zodi::LogLine(1, "LDAPConnection::BindToServer-Bind failed - Error:'%s' HOST:%s:%d", 0, st,
                  link_.error_text().c_str(), host.c_str(), port());
    link_.Unbind();
    return false;
  }
  bound_ = true;
  return true;
}

// ---- LDAPLookup ----

LDAPLookup::~LDAPLookup() {
  zodi::LogLine(0, "LDAPLookup::~LDAPLookup-Start", 0, 0);
}

int LDAPLookup::binds() const {
  int n = 0;
  for (const auto& c : connections_) n += c->binds();
  return n;
}

bool LDAPLookup::ConnectionFor(const icu::UnicodeString& name, LDAPConnection** connection) {
  *connection = nullptr;
  LDAPConnection* found = nullptr;
  for (const auto& c : connections_) {
    if (c->name() == name) {
      found = c.get();
      break;
    }
  }
  if (found == nullptr) {
    connections_.push_back(std::make_unique<LDAPConnection>(name));
    found = connections_.back().get();
  }
  if (found->bound()) {
    // Bound, but its server stopped answering in this message (on this connection or another
    // configuration's): the failure was logged then, and asking again would wait again.
    if (found->link().lost() || failed_servers_.count({found->host(), found->port()}) != 0) {
      return false;
    }
    *connection = found;
    return true;
  }
  // Whatever failed for this configuration, or for its server, in this message fails at once: a
  // second try would wait as long as the first and end the same way.
  if (failed_configs_.count(name) != 0) return false;
  if (!found->GetLDAPConfig()) {
    failed_configs_.insert(name);
    return false;
  }
  if (failed_servers_.count({found->host(), found->port()}) != 0) {
    zodi::LogLine(0, "LDAPLookup-server %s:%d failed earlier in this message - not tried again", 0,
                  0, found->host().c_str(), found->port());
    failed_configs_.insert(name);
    return false;
  }
  if (!found->BindToServer(options_)) {
    failed_configs_.insert(name);
    if (found->serverFailed()) failed_servers_.insert({found->host(), found->port()});
    return false;
  }
  *connection = found;
  return true;
}

bool LDAPLookup::DoLDAPLookup(const TemplateText<char16_t>& command, TextFormat format,
                              CommandResult* result) {
  icu::UnicodeString config, attribute, key;
  LiteralSpans key_data, config_data;
  if (!GETNAMEDPARAM("config=", command, &config, &config_data)) {
    zodi::LogLine(0, "DoLDAPLookup-Param-db-FAILED", 0, 0);
    return false;
  }
  if (!GETNAMEDPARAM("ldapattrib=", command, &attribute) ||
      !GETNAMEDPARAM("key=", command, &key, &key_data)) {
    zodi::LogLine(0, "DoLDAPLookup-Param-key-FAILED", 0, 0);
    return false;
  }
  // A message never chooses the server a lookup asks: the filter may hold message data, the
  // configuration name may not.
  if (!config_data.empty()) {
    zodi::LogLine(1, "DoLDAPLookup-Configuration name holds message data - not looked up", 0, 0);
    return false;
  }
  const icu::UnicodeString separator = LookupSeparator(command, format);

  LDAPConnection* connection = nullptr;
  if (!ConnectionFor(config, &connection)) return false;
  result->text.remove();

  const std::string filter = LdapFilterOf(key, key_data);
  std::string attrib;
  attribute.toUTF8String(attrib);
  const std::string& base = connection->config().base;
  const std::string host = connection->host();
  const int port = connection->port();
  LdapSearchResult found;
  STATUS st = connection->link().Search(base, filter, attrib, &found);
  if (st == ERR_LDAP_NO_RESULT) {
    zodi::LogLine(0, "DoLDAPLookup-Search zero results -%s:%d", 0, 0, host.c_str(), port);
    return false;
  }
  if (st != NOERROR) {
    zodi::LogLine(1,
                  "DoLDAPLookup-Search failed -error:'%s' base:'%s' filter:'%s' attrib:'%s' "
                  "HOST:%s:%d",
                  0, st, connection->link().error_text().c_str(), base.c_str(), filter.c_str(),
                  attrib.c_str(), host.c_str(), port);
    // A server that stopped answering in the middle of the message is not asked again.
    if (connection->link().lost()) failed_servers_.insert({host, port});
    return false;
  }
  if (found.EntryCount() > 1) {
    zodi::LogLine(1, "DoLDAPLookup-more that one result returned - using 1st one only -%s %s:%d", 0,
                  0, filter.c_str(), host.c_str(), port);
  }
  const LdapEntry entry = found.FirstEntry();
  std::string name;
  std::vector<std::string> values;
  if (entry.FirstAttribute(&name) != NOERROR || entry.Values(name, &values) != NOERROR) {
    zodi::LogLine(0, "DoLDAPLookup-no attributes returned '%s' query '%s' on server %s:%d", 0, 0,
                  attrib.c_str(), filter.c_str(), host.c_str(), port);
    return false;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    AppendValue(icu::UnicodeString::fromUTF8(values[i]), separator, result);
    if (i + 1 < values.size()) result->text += separator;
  }
  return true;
}

bool DoLDAP(const ScanContext& scan, const TemplateText<char16_t>& command, CommandResult* result) {
  LDAPLookup* lookup = scan.ldap;
  if (lookup == nullptr && scan.context != nullptr) lookup = scan.context->ldap;
  if (lookup != nullptr) return lookup->DoLDAPLookup(command, scan.format, result);
  LDAPLookup own;
  return own.DoLDAPLookup(command, scan.format, result);
}

}  // namespace parser
