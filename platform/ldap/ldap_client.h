// LDAP client: a thin layer over the OpenLDAP client library for the directory lookups of
// signature templates. It owns the library handle of one connection, the search results read on
// it and the conversion of LDAP result codes into STATUS values (in ldap_client.cc, one place).
//
// Every network wait is bounded (LdapOptions): a server that stops answering costs a mail thread
// at most one timeout, after which the connection is treated as lost and later calls on it fail at
// once instead of waiting again. Failures return a STATUS; the text the server or the library gave
// for the last failure stays available through error_text() for the caller's log line. Passwords
// are never copied into error texts.
//
// Thread-safety: a connection, its results and their entries belong to one thread at a time.
// Different connections may be used on different threads at once.
//
// Lifetimes: an LdapSearchResult keeps the library handle of its connection alive, so it stays
// readable after the LdapConnection is unbound or destroyed (the handle is released with the last
// result). An LdapEntry is a view into its result and is valid only while that result lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

// The library's opaque message type (LDAPMessage), kept out of this header so that callers do not
// see the library's own declarations.
struct ldapmsg;

namespace platform {

// The port used when a caller passes port 0 (a configuration that names no port): 389 for plain
// LDAP and StartTLS, 636 for LDAP over TLS from the first byte.
inline constexpr int kLdapDefaultPort = 389;
inline constexpr int kLdapsDefaultPort = 636;

// How the connection is protected. With either TLS transport the server's certificate must verify
// against the trusted authorities and name the host that was dialled; when it does not, Open fails
// with ERR_LDAP_TLS and nothing is sent in clear.
enum class LdapTransport : uint8_t {
  kPlain,     // ldap://, nothing protected
  kStartTls,  // ldap:// and the StartTLS operation before anything else
  kLdaps,     // ldaps://, TLS from the first byte
};

struct LdapOptions {
  // Longest wait for the TCP connection to the server.
  std::chrono::milliseconds network_timeout = std::chrono::seconds(10);
  // Longest wait for the answer to one bind or search. It is also sent to the server as the
  // search's time limit (rounded up to whole seconds).
  std::chrono::milliseconds operation_timeout = std::chrono::seconds(10);
  // Most entries a search asks the server for; 0 leaves the limit to the server. A caller that
  // only needs to know whether a filter matched more than one entry can ask for 2.
  int size_limit = 0;
  LdapTransport transport = LdapTransport::kPlain;
  // A PEM file of the authorities trusted for the server's certificate; empty: the system's.
  std::string ca_file;
};

// Escapes a value for use inside a search filter (RFC 4515): '*', '(', ')', '\' and NUL become
// "\2a", "\28", "\29", "\5c" and "\00"; every other byte, UTF-8 included, is kept. Filters are
// templates written by administrators; a value pasted into one from a message or a user must pass
// through here so that it cannot change what the filter tests.
std::string LdapEscapeFilterValue(std::string_view value);

// The library's text for an LDAP result code ("Invalid credentials", "No such object", ...).
std::string LdapResultText(int ldap_code);

struct LdapHandle;  // the library handle, shared by a connection and its results

// One entry of a search result: a view, valid while its LdapSearchResult lives. A
// default-constructed entry (or the one after the last) is empty and tests false.
class LdapEntry {
 public:
  LdapEntry() = default;
  explicit operator bool() const { return entry_ != nullptr; }

  // The next entry of the same result, or an empty entry after the last one.
  LdapEntry Next() const;

  // The entry's distinguished name ("" for an empty entry).
  std::string Dn() const;

  // The name of the entry's first attribute, as the server returned it. ERR_LDAP_NO_VALUES when
  // the entry came back without attributes (the search asked for one the entry does not have).
  [[nodiscard]] STATUS FirstAttribute(std::string* name) const;

  // Every value of `attribute`, in the server's order, each as its exact bytes (binary values
  // keep NUL bytes; text values are UTF-8). ERR_LDAP_NO_VALUES when the entry has none;
  // ERR_INVALID_ARGUMENT for an empty entry or a name with a NUL byte.
  [[nodiscard]] STATUS Values(std::string_view attribute, std::vector<std::string>* values) const;

 private:
  friend class LdapSearchResult;
  LdapEntry(LdapHandle* handle, ::ldapmsg* entry) : handle_(handle), entry_(entry) {}
  LdapHandle* handle_ = nullptr;
  ::ldapmsg* entry_ = nullptr;
};

// The entries of one search. Owns the library's result messages and frees them when destroyed
// or reassigned.
class LdapSearchResult {
 public:
  LdapSearchResult() = default;
  ~LdapSearchResult();
  LdapSearchResult(LdapSearchResult&& other) noexcept;
  LdapSearchResult& operator=(LdapSearchResult&& other) noexcept;
  LdapSearchResult(const LdapSearchResult&) = delete;
  LdapSearchResult& operator=(const LdapSearchResult&) = delete;

  int EntryCount() const;
  // The first entry, or an empty entry when there is none.
  LdapEntry FirstEntry() const;
  // True when the server stopped at a size limit (LdapOptions::size_limit or its own): the entries
  // are the ones it sent before it stopped.
  bool truncated() const { return truncated_; }
  // Frees the result now; it is then empty.
  void Free();

 private:
  friend class LdapConnection;
  std::shared_ptr<LdapHandle> handle_;
  ::ldapmsg* chain_ = nullptr;
  bool truncated_ = false;
};

// One connection to one LDAP server (LDAP version 3, referrals not followed), plain or protected by
// TLS as LdapOptions::transport says.
class LdapConnection {
 public:
  LdapConnection();
  // Unbinds when still open.
  ~LdapConnection();
  LdapConnection(LdapConnection&&) noexcept;
  LdapConnection& operator=(LdapConnection&&) noexcept;
  LdapConnection(const LdapConnection&) = delete;
  LdapConnection& operator=(const LdapConnection&) = delete;

  // Connects to `host` and `port` (0: kLdapDefaultPort) within options.network_timeout. The host
  // is one DNS name, IPv4 address or IPv6 address (bracketed or not); surrounding blanks are
  // ignored. Anything else (a URL, a path, a list of hosts, a port out of range) is refused with
  // ERR_LDAP_BAD_ADDRESS before any network traffic. Nothing listening, an unknown host or a
  // timeout: ERR_LDAP_CONNECT. An open connection is first unbound. Name resolution uses the
  // system resolver, whose waits are not bounded by network_timeout. With a TLS transport, a
  // handshake that fails (a certificate that does not verify, a server that offers no TLS or
  // refuses StartTLS) is ERR_LDAP_TLS, with the library's reason in error_text().
  [[nodiscard]] STATUS Open(std::string_view host, int port, const LdapOptions& options = {});

  // Simple bind with a name and a password (both empty: anonymous). Wrong name or password:
  // ERR_LDAP_INVALID_CREDENTIALS; other refusals: ERR_LDAP_BIND; no answer within the operation
  // timeout: ERR_LDAP_TIMEOUT; connection gone: ERR_LDAP_SERVER_DOWN; not open: ERR_LDAP_NOT_OPEN.
  // The connection stays open after a refused bind; the caller decides whether to Unbind.
  [[nodiscard]] STATUS SimpleBind(std::string_view name, std::string_view password);

  // Searches the whole subtree below `base` with `filter` exactly as given (RFC 4515 text; values
  // pasted into it must be escaped by the caller with LdapEscapeFilterValue), asking for
  // `attribute` with its values (empty: all user attributes). `result` is replaced. Outcomes:
  //   NOERROR                 one or more entries (result->truncated() after a size limit);
  //   ERR_LDAP_NO_RESULT      the search succeeded and matched nothing (error_text() is empty);
  //   ERR_LDAP_FILTER         the filter does not parse;
  //   ERR_LDAP_NO_SUCH_OBJECT the base does not exist;
  //   ERR_LDAP_TIMEOUT        no complete answer within the operation timeout, or the server's
  //                           time limit ran out;
  //   ERR_LDAP_SERVER_DOWN    the connection broke (or was lost by an earlier call);
  //   ERR_LDAP_SEARCH         any other refusal; ERR_LDAP_NOT_OPEN when not open.
  [[nodiscard]] STATUS Search(std::string_view base, std::string_view filter,
                              std::string_view attribute, LdapSearchResult* result);

  // Ends the session and releases the connection (the library handle itself goes with the last
  // result that still uses it). Safe to call when not open.
  void Unbind();

  bool is_open() const { return handle_ != nullptr; }
  // True after a call on this connection timed out or found the connection broken.
  bool lost() const { return lost_; }

  // The LDAP result code of the last failed call (0 after a success or a local failure) and its
  // text: the library's text for the code, followed by the server's diagnostic message when it
  // sent one ("Invalid credentials", "Bad search filter: ..."), or a text of our own for a local
  // failure. Empty after a success.
  int result_code() const { return result_code_; }
  const std::string& error_text() const { return error_text_; }

  // What Open was given (the host trimmed).
  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  [[nodiscard]] STATUS Fail(STATUS status, int ldap_code, std::string text);
  [[nodiscard]] STATUS CheckUsable();

  std::shared_ptr<LdapHandle> handle_;
  LdapOptions options_;
  std::string host_;
  int port_ = 0;
  bool lost_ = false;
  int result_code_ = 0;
  std::string error_text_;
};

}  // namespace platform
