// `!ldap`: one attribute of one directory entry, read from an LDAP server described by an LDAP
// configuration document (form LDAPConfig, view LDAPLookup) of the configuration database.
//
// LDAPLookup holds the connections that one message has opened, one LDAPConnection per
// configuration name, so that every `!ldap` command of the message that names the same
// configuration binds once. It also remembers what failed during the message: a configuration
// whose document, password or bind failed, and a server (host and port) that could not be reached
// or stopped answering, fail every later command of the message at once. A dead or frozen server
// therefore costs a message one bounded wait (LdapOptions), not one per command.
//
// The configuration document's items: LDAPServer (host), LDAPPort (0 or missing: 389, or 636 for
// ldaps), LDAPUser and LDAPPassword (the bind; the password is stored protected and opened with
// the server's key, and never written to a log line), LDAPBase (search base), LDAPSecurity (the
// transport: "ldaps", "starttls", or missing, empty or "none" for plain LDAP; any other value is
// refused rather than taken as plain) and LDAPCACertFile (the PEM file of the authorities that
// sign the server's certificate; missing: the system's). A certificate that does not verify fails
// the connection; TLS is never given up for plain LDAP.
//
// The `key=` filter is the administrator's: it is sent as written, except the characters that
// inner commands put into it from the message, the directory or LDAP, which are escaped as filter
// values, so that a message can never change what the filter tests.
//
// Thread-safety: an LDAPLookup and its connections belong to the thread handling the message.
// Lifetimes: connections are unbound when the LDAPLookup is destroyed (the message's
// TemplateContext owns it; the handler makes a temporary one for a command run without a context).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "parser/commands.h"
#include "platform/ldap/ldap_client.h"

namespace parser {

// How many bytes of each text item of an LDAP configuration document are read.
inline constexpr size_t kLdapConfigItemBytes = 4095;

// The server and bind of one configuration, as read from its document.
struct LdapConfig {
  std::string server;    // UTF-8
  int port = 0;          // 0: the transport's default port
  std::string user;      // UTF-8
  std::string password;  // clear text: kept in memory only, never logged
  std::string base;      // UTF-8
  platform::LdapTransport transport = platform::LdapTransport::kPlain;
  std::string caFile;  // UTF-8 path; empty: the system's authorities
};

class LDAPConnection {
 public:
  explicit LDAPConnection(icu::UnicodeString name) : name_(std::move(name)) {}
  ~LDAPConnection();
  LDAPConnection(const LDAPConnection&) = delete;
  LDAPConnection& operator=(const LDAPConnection&) = delete;

  // Reads the configuration document of this connection's name (found without case in view
  // LDAPLookup) and opens its password. False, logged, when any step fails. BindToServer reads it
  // when it has not been read.
  bool GetLDAPConfig();

  // True when the connection is bound: reads the configuration, connects (TLS as configured) and
  // binds, the first time. Failures are logged with host and port, the password never.
  bool BindToServer(const platform::LdapOptions& options);

  const icu::UnicodeString& name() const { return name_; }
  bool bound() const { return bound_; }
  const LdapConfig& config() const { return config_; }
  platform::LdapConnection& link() { return link_; }
  // Host and port as logged ("ldap.example.com", 389).
  std::string host() const { return config_.server; }
  int port() const;
  // True when the failure of the last BindToServer lay with the server (unreachable, no answer,
  // TLS), not with this configuration's document or bind name.
  bool serverFailed() const { return server_failed_; }
  // Binds attempted on this connection (connection and bind both reached).
  int binds() const { return binds_; }

 private:
  icu::UnicodeString name_;
  bool bound_ = false;
  bool config_read_ = false;
  bool server_failed_ = false;
  int binds_ = 0;
  LdapConfig config_;
  platform::LdapConnection link_;
};

class LDAPLookup {
 public:
  explicit LDAPLookup(platform::LdapOptions options = {}) : options_(options) {}
  ~LDAPLookup();
  LDAPLookup(const LDAPLookup&) = delete;
  LDAPLookup& operator=(const LDAPLookup&) = delete;

  // The `!ldap` handler: "config=", "ldapattrib=" and "key=" (required), "list=" (the separator,
  // CR LF by default). The values of the first attribute of the first matching entry, each line
  // break inside a value and the gap between values given the separator. False, logged, when a
  // parameter is missing or the configuration, the connection, the bind or the search fails, or
  // nothing matches.
  bool DoLDAPLookup(const TemplateText<char16_t>& command, TextFormat format,
                    CommandResult* result);

  // A bound connection for configuration `name` (compared exactly), made and bound on first use.
  // False when it cannot be bound, or when it or its server already failed in this message.
  bool ConnectionFor(const icu::UnicodeString& name, LDAPConnection** connection);

  size_t connectionCount() const { return connections_.size(); }
  // Binds attempted by every connection of this holder.
  int binds() const;
  // True once a configuration or a server failed (and fails every later command of the holder).
  bool failed() const { return !failed_configs_.empty() || !failed_servers_.empty(); }

 private:
  platform::LdapOptions options_;
  std::vector<std::unique_ptr<LDAPConnection>> connections_;
  std::set<icu::UnicodeString> failed_configs_;
  std::set<std::pair<std::string, int>> failed_servers_;
};

// The filter text of a `key=` value: the value as written, in UTF-8, with the characters in
// `data` (message, directory or LDAP text that inner commands put there) escaped as filter values.
std::string LdapFilterOf(const icu::UnicodeString& key, const LiteralSpans& data);

// The `!ldap` entry of the command table: the message's LDAPLookup (or, without one, a temporary
// one for this command) runs it.
bool DoLDAP(const ScanContext& scan, const TemplateText<char16_t>& command, CommandResult* result);

}  // namespace parser
