#include "platform/ldap/ldap_client.h"

#include <ldap.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/base/status.h"
#include "platform/os/library.h"

namespace platform {

struct LdapHandle {
  explicit LdapHandle(LDAP* handle) : ld(handle) {}
  ~LdapHandle();
  LdapHandle(const LdapHandle&) = delete;
  LdapHandle& operator=(const LdapHandle&) = delete;
  LDAP* ld;
};

namespace {

// The OpenLDAP client library is loaded by the first connection opened rather than when the
// process starts: loading it brings in its TLS and SASL libraries and runs their set-up, which a
// process that never asks an LDAP server (most `zoza` commands, a mail pipe whose signatures use
// no LDAP lookup) should not pay for on every start. ber_pvt_opt_on is the variable whose
// address is LDAP_OPT_ON.
// clang-format off
#define Z_LDAP_FUNCTIONS(X) \
  X(ber_free) X(ber_pvt_opt_on) X(ldap_abandon_ext) X(ldap_connect) X(ldap_count_entries) \
  X(ldap_err2string) X(ldap_first_attribute) X(ldap_first_entry) X(ldap_get_dn) \
  X(ldap_get_option) X(ldap_get_values_len) X(ldap_initialize) X(ldap_memfree) X(ldap_msgfree) \
  X(ldap_next_entry) X(ldap_parse_result) X(ldap_result) X(ldap_sasl_bind) X(ldap_search_ext) \
  X(ldap_set_option) X(ldap_start_tls_s) X(ldap_unbind_ext) X(ldap_value_free_len)
// clang-format on
Z_ON_DEMAND_LIBRARY(LdapFunctions, Z_LDAP_SONAME, Z_LDAP_FUNCTIONS)

// The library's functions, or nullptr when it cannot be loaded (*error then says why).
const LdapFunctions* LdapLibrary(std::string* error = nullptr) {
  const auto& loaded = LdapFunctionsLibrary();
  if (loaded.status != NOERROR && error != nullptr) *error = loaded.error;
  return loaded.status == NOERROR ? &loaded.functions : nullptr;
}

// The library's functions. Only reached through an open connection or its results, which exist
// only once the library has been loaded (LdapConnection::Open checks that first).
const LdapFunctions& Lib() {
  return *LdapLibrary();
}

// Which call a library code came from: the same code means different things to the caller
// (a broken connection while opening is a connection failure, later it is a lost server).
enum Op { kOpOpen, kOpBind, kOpSearch };

// The one place where LDAP result codes become STATUS values.
STATUS StatusFromLdap(int code, Op op) {
  switch (code) {
    case LDAP_SUCCESS:
      return NOERROR;
    case LDAP_NO_MEMORY:
      return ERR_MEMORY;
    case LDAP_PARAM_ERROR:
      return ERR_INVALID_ARGUMENT;
    default:
      break;
  }
  if (op == kOpOpen) return ERR_LDAP_CONNECT;
  switch (code) {
    case LDAP_TIMEOUT:             // no answer within our own wait
    case LDAP_TIMELIMIT_EXCEEDED:  // the server's time limit ran out
      return ERR_LDAP_TIMEOUT;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
    case LDAP_UNAVAILABLE:
    case LDAP_BUSY:
      return ERR_LDAP_SERVER_DOWN;
    case LDAP_INVALID_CREDENTIALS:
      return ERR_LDAP_INVALID_CREDENTIALS;
    case LDAP_FILTER_ERROR:
      return ERR_LDAP_FILTER;
    case LDAP_NO_SUCH_OBJECT:
      return ERR_LDAP_NO_SUCH_OBJECT;
    default:
      return op == kOpBind ? ERR_LDAP_BIND : ERR_LDAP_SEARCH;
  }
}

// Codes after which the connection cannot be trusted any more: the library gave up waiting (a
// late answer could still arrive) or the socket is gone.
bool LosesConnection(int code) {
  return code == LDAP_TIMEOUT || code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR;
}

// The library writes to its socket with write(2). A server that has closed the connection turns
// the next write into SIGPIPE, whose default action would end the whole server process. The
// signal is blocked on the calling thread around each library call and a SIGPIPE raised by that
// call is consumed before the old mask comes back; the process's signal dispositions are left
// alone because they belong to the host.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    sigset_t pending;
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!blocked_) return;
    sigset_t pending;
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec no_wait{};
      sigtimedwait(&pipe_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool blocked_ = false;
  bool was_pending_ = false;
};

timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// A wait of zero or less would mean "forever" or "do not wait" to the library; neither is what a
// caller who left a field unset wants.
LdapOptions Sanitized(const LdapOptions& in) {
  LdapOptions out = in;
  const LdapOptions defaults;
  if (out.network_timeout.count() <= 0) out.network_timeout = defaults.network_timeout;
  if (out.operation_timeout.count() <= 0) out.operation_timeout = defaults.operation_timeout;
  if (out.size_limit < 0) out.size_limit = 0;
  return out;
}

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

bool AllOf(std::string_view s, bool (*ok)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), ok);
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// Builds "ldap://host[:port]" (or "ldaps://...") from a host that has been checked character by character, so that
// nothing in it can add a second host, a path, a query or an escape to the URL. Returns false for
// a host or port that is not valid.
bool BuildUri(std::string_view host, int port, LdapTransport transport, std::string* uri) {
  if (port < 0 || port > 65535 || host.size() > 255) return false;
  std::string authority;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string_view inner = host.substr(1, host.size() - 2);
    if (!AllOf(inner, IsIpv6Char) || inner.find(':') == std::string_view::npos) return false;
    authority = std::string(host);
  } else if (host.find(':') != std::string_view::npos) {
    if (!AllOf(host, IsIpv6Char)) return false;
    authority = "[" + std::string(host) + "]";
  } else {
    if (!AllOf(host, IsHostNameChar) || host.front() == '-' || host.front() == '.') return false;
    authority = std::string(host);
  }
  *uri = (transport == LdapTransport::kLdaps ? "ldaps://" : "ldap://") + authority;
  if (port != 0) *uri += ":" + std::to_string(port);
  return true;
}

// The library's text for a code, with the server's diagnostic message after it when there is one.
std::string ErrorText(int code, const char* diagnostic) {
  std::string text = LdapResultText(code);
  if (diagnostic != nullptr && *diagnostic != '\0') {
    text += ": ";
    text += diagnostic;
  }
  return text;
}

// The text for a failed library call that returned `code`: the diagnostic message the library
// recorded on the handle belongs to it only when the handle's own code is the same.
std::string LibraryErrorText(LDAP* ld, int code) {
  int recorded = LDAP_SUCCESS;
  Lib().ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &recorded);
  char* diagnostic = nullptr;
  if (recorded == code) Lib().ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic);
  std::string text = ErrorText(code, diagnostic);
  if (diagnostic != nullptr) Lib().ldap_memfree(diagnostic);
  return text;
}

// Forgets the code and diagnostic message of the previous call, which the library keeps on the
// handle until something overwrites them: a failure detected before anything is sent would
// otherwise be reported with the server's message about an earlier request.
void ClearLibraryError(LDAP* ld) {
  const int success = LDAP_SUCCESS;
  Lib().ldap_set_option(ld, LDAP_OPT_RESULT_CODE, &success);
  Lib().ldap_set_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, nullptr);
}

// The code of the last failure the library recorded on the handle (ldap_result gives only -1).
int LibraryErrorCode(LDAP* ld) {
  int code = LDAP_OTHER;
  Lib().ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
  return code == LDAP_SUCCESS ? LDAP_OTHER : code;
}

// The outcome of one request: the LDAP result code and, for a failure, its text.
struct Outcome {
  int code = LDAP_SUCCESS;
  std::string text;
};

// Waits at most `timeout` for the complete answer to request `msgid` and reads its result code.
// *answer receives whatever messages arrived (the caller frees them). A request that is not
// answered in time is abandoned, so that a late answer is dropped by the library.
Outcome AwaitAnswer(LDAP* ld, int msgid, std::chrono::milliseconds timeout, LDAPMessage** answer) {
  *answer = nullptr;
  timeval wait = ToTimeval(timeout);
  int rc = Lib().ldap_result(ld, msgid, LDAP_MSG_ALL, &wait, answer);
  if (rc == 0) {
    if (*answer != nullptr) Lib().ldap_msgfree(*answer);
    *answer = nullptr;
    Lib().ldap_abandon_ext(ld, msgid, nullptr, nullptr);
    return {LDAP_TIMEOUT, LdapResultText(LDAP_TIMEOUT) + ": no answer from the server within " +
                              std::to_string(timeout.count()) + " ms"};
  }
  if (rc < 0 || *answer == nullptr) {
    int code = LibraryErrorCode(ld);
    return {code, LibraryErrorText(ld, code)};
  }
  // The request's own result code travels in the last message (after the entries of a search).
  int code = LDAP_OTHER;
  char* diagnostic = nullptr;
  rc = Lib().ldap_parse_result(ld, *answer, &code, nullptr, &diagnostic, nullptr, nullptr, 0);
  if (rc != LDAP_SUCCESS) code = rc;
  Outcome out{code, code == LDAP_SUCCESS ? std::string() : ErrorText(code, diagnostic)};
  if (diagnostic != nullptr) Lib().ldap_memfree(diagnostic);
  return out;
}

// The library sets up its process-wide defaults (and reads ldap.conf) on first use. Doing that
// once, here, keeps two threads that open their first connections at the same moment from racing
// through it.
void InitializeLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    int version = 0;
    Lib().ldap_get_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
  });
}

// Asks the handle for TLS with a certificate that must verify (against `ca_file` when given) and
// name the host; the settings take effect in a context of the handle's own, so connections with
// other authorities files do not disturb each other. *began is set when a TLS session starts.
int NoteTlsBegan(LDAP*, void*, void*, void* began) {
  *static_cast<bool*>(began) = true;
  return 0;
}

bool SetUpTls(LDAP* ld, const std::string& ca_file, bool* began) {
  const int demand = LDAP_OPT_X_TLS_DEMAND;
  const int no_new_context_for_server = 0;
  if (Lib().ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS) {
    return false;
  }
  if (!ca_file.empty() &&
      Lib().ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ca_file.c_str()) != LDAP_OPT_SUCCESS) {
    return false;
  }
  return Lib().ldap_set_option(ld, LDAP_OPT_X_TLS_CONNECT_CB,
                               reinterpret_cast<void*>(&NoteTlsBegan)) == LDAP_OPT_SUCCESS &&
         Lib().ldap_set_option(ld, LDAP_OPT_X_TLS_CONNECT_ARG, began) == LDAP_OPT_SUCCESS &&
         Lib().ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &no_new_context_for_server) ==
             LDAP_OPT_SUCCESS;
}

}  // namespace

LdapHandle::~LdapHandle() {
  SigpipeGuard guard;
  Lib().ldap_unbind_ext(ld, nullptr, nullptr);
}

std::string LdapEscapeFilterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '*':
        out += "\\2a";
        break;
      case '(':
        out += "\\28";
        break;
      case ')':
        out += "\\29";
        break;
      case '\\':
        out += "\\5c";
        break;
      case '\0':
        out += "\\00";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string LdapResultText(int ldap_code) {
  const LdapFunctions* lib = LdapLibrary();
  const char* text = lib != nullptr ? lib->ldap_err2string(ldap_code) : nullptr;
  return text != nullptr ? text : "Unknown LDAP error " + std::to_string(ldap_code);
}

// ---- entries and results ----

LdapEntry LdapEntry::Next() const {
  if (entry_ == nullptr) return {};
  return LdapEntry(handle_, Lib().ldap_next_entry(handle_->ld, entry_));
}

std::string LdapEntry::Dn() const {
  if (entry_ == nullptr) return {};
  char* dn = Lib().ldap_get_dn(handle_->ld, entry_);
  if (dn == nullptr) return {};
  std::string out(dn);
  Lib().ldap_memfree(dn);
  return out;
}

STATUS LdapEntry::FirstAttribute(std::string* name) const {
  name->clear();
  if (entry_ == nullptr) return ERR_INVALID_ARGUMENT;
  BerElement* ber = nullptr;
  char* first = Lib().ldap_first_attribute(handle_->ld, entry_, &ber);
  if (ber != nullptr) Lib().ber_free(ber, 0);
  if (first == nullptr) return ERR_LDAP_NO_VALUES;
  *name = first;
  Lib().ldap_memfree(first);
  return NOERROR;
}

STATUS LdapEntry::Values(std::string_view attribute, std::vector<std::string>* values) const {
  values->clear();
  if (entry_ == nullptr || attribute.empty() || HasNul(attribute)) return ERR_INVALID_ARGUMENT;
  const std::string name(attribute);
  berval** found = Lib().ldap_get_values_len(handle_->ld, entry_, name.c_str());
  if (found == nullptr) return ERR_LDAP_NO_VALUES;
  for (berval** v = found; *v != nullptr; ++v) values->emplace_back((*v)->bv_val, (*v)->bv_len);
  Lib().ldap_value_free_len(found);
  if (values->empty()) return ERR_LDAP_NO_VALUES;
  return NOERROR;
}

LdapSearchResult::~LdapSearchResult() {
  Free();
}

LdapSearchResult::LdapSearchResult(LdapSearchResult&& other) noexcept
    : handle_(std::move(other.handle_)),
      chain_(std::exchange(other.chain_, nullptr)),
      truncated_(std::exchange(other.truncated_, false)) {}

LdapSearchResult& LdapSearchResult::operator=(LdapSearchResult&& other) noexcept {
  if (this != &other) {
    Free();
    chain_ = std::exchange(other.chain_, nullptr);
    truncated_ = std::exchange(other.truncated_, false);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

void LdapSearchResult::Free() {
  if (chain_ != nullptr) Lib().ldap_msgfree(chain_);
  chain_ = nullptr;
  truncated_ = false;
  // Last: this may be the final user of the handle, whose release unbinds.
  handle_.reset();
}

int LdapSearchResult::EntryCount() const {
  if (chain_ == nullptr) return 0;
  return std::max(0, Lib().ldap_count_entries(handle_->ld, chain_));
}

LdapEntry LdapSearchResult::FirstEntry() const {
  if (chain_ == nullptr) return {};
  return LdapEntry(handle_.get(), Lib().ldap_first_entry(handle_->ld, chain_));
}

// ---- the connection ----

LdapConnection::LdapConnection() = default;
LdapConnection::~LdapConnection() {
  Unbind();
}
LdapConnection::LdapConnection(LdapConnection&&) noexcept = default;

LdapConnection& LdapConnection::operator=(LdapConnection&& other) noexcept {
  if (this != &other) {
    Unbind();
    handle_ = std::move(other.handle_);
    options_ = other.options_;
    host_ = std::move(other.host_);
    port_ = other.port_;
    lost_ = std::exchange(other.lost_, false);
    result_code_ = other.result_code_;
    error_text_ = std::move(other.error_text_);
  }
  return *this;
}

STATUS LdapConnection::Fail(STATUS status, int ldap_code, std::string text) {
  if (handle_ != nullptr && LosesConnection(ldap_code)) lost_ = true;
  result_code_ = ldap_code;
  error_text_ = std::move(text);
  return status;
}

STATUS LdapConnection::CheckUsable() {
  if (handle_ == nullptr) return Fail(ERR_LDAP_NOT_OPEN, 0, "The LDAP connection is not open");
  if (lost_) {
    // Keep the reason the connection was lost: that is what the administrator needs to see.
    const std::string prefix = "The connection was lost earlier";
    if (error_text_.rfind(prefix, 0) != 0) error_text_ = prefix + " (" + error_text_ + ")";
    return ERR_LDAP_SERVER_DOWN;
  }
  return Fail(NOERROR, 0, {});
}

STATUS LdapConnection::Open(std::string_view host, int port, const LdapOptions& options) {
  Unbind();
  host_ = std::string(Trim(host));
  port_ = port;
  options_ = Sanitized(options);
  (void)Fail(NOERROR, 0, {});  // clears the last error; returns the NOERROR it was given

  std::string uri;
  if (HasNul(host_) || !BuildUri(host_, port, options_.transport, &uri)) {
    return Fail(ERR_LDAP_BAD_ADDRESS, 0,
                "Not a valid LDAP server address: '" + host_ + "' port " + std::to_string(port));
  }

  std::string missing;
  if (LdapLibrary(&missing) == nullptr) {
    return Fail(ERR_LOAD_LIBRARY, 0, "The LDAP client library cannot be loaded: " + missing);
  }
  InitializeLibraryOnce();
  SigpipeGuard guard;
  LDAP* ld = nullptr;
  int rc = Lib().ldap_initialize(&ld, uri.c_str());
  if (rc != LDAP_SUCCESS || ld == nullptr) {
    if (ld != nullptr) Lib().ldap_unbind_ext(ld, nullptr, nullptr);
    return Fail(rc == LDAP_NO_MEMORY ? ERR_MEMORY : ERR_LDAP_BAD_ADDRESS, rc,
                ErrorText(rc, uri.c_str()));
  }
  auto handle = std::make_shared<LdapHandle>(ld);

  const int version = LDAP_VERSION3;
  const timeval network = ToTimeval(options_.network_timeout);
  const timeval operation = ToTimeval(options_.operation_timeout);
  if (Lib().ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
      // Following a referral would send the next request to a server nobody configured.
      Lib().ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS ||
      Lib().ldap_set_option(ld, LDAP_OPT_RESTART, static_cast<void*>(Lib().ber_pvt_opt_on)) !=
          LDAP_OPT_SUCCESS ||
      Lib().ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &network) != LDAP_OPT_SUCCESS ||
      // Bounds the library's own synchronous waits too, not only the ones below.
      Lib().ldap_set_option(ld, LDAP_OPT_TIMEOUT, &operation) != LDAP_OPT_SUCCESS) {
    return Fail(ERR_INTERNAL, 0, "The LDAP client library refused a connection option");
  }
  const bool tls = options_.transport != LdapTransport::kPlain;
  // Set by the library once the TCP connection stands and the TLS session begins: a failure after
  // that is the handshake's (the certificate, most often), not an unreachable server.
  bool tls_began = false;
  if (tls && !SetUpTls(ld, options_.ca_file, &tls_began)) {
    return Fail(ERR_LDAP_TLS, 0,
                "The TLS settings were refused (trusted authorities file '" + options_.ca_file +
                    "')");
  }
  const std::string handshake_failed =
      "TLS handshake failed: the server's certificate does not verify against " +
      (options_.ca_file.empty() ? std::string("the system's trusted authorities")
                                : "'" + options_.ca_file + "'") +
      " or does not name '" + host_ + "', or the server speaks no TLS there (";

  // The library would otherwise connect on the first operation; connecting here lets the caller
  // tell "no server there" from "the server refused the bind".
  rc = Lib().ldap_connect(ld);
  if (rc != LDAP_SUCCESS) {
    if (tls_began) return Fail(ERR_LDAP_TLS, rc, handshake_failed + LibraryErrorText(ld, rc) + ")");
    return Fail(StatusFromLdap(rc, kOpOpen), rc, LibraryErrorText(ld, rc));
  }
  if (options_.transport == LdapTransport::kStartTls) {
    ClearLibraryError(ld);
    rc = Lib().ldap_start_tls_s(ld, nullptr, nullptr);
    if (rc == LDAP_TIMEOUT) return Fail(ERR_LDAP_TIMEOUT, rc, LibraryErrorText(ld, rc));
    if (rc != LDAP_SUCCESS) {
      return Fail(ERR_LDAP_TLS, rc,
                  tls_began ? handshake_failed + LibraryErrorText(ld, rc) + ")"
                            : "The server refused StartTLS: " + LibraryErrorText(ld, rc));
    }
  }
  if (tls) {
    Lib().ldap_set_option(ld, LDAP_OPT_X_TLS_CONNECT_CB, nullptr);
    Lib().ldap_set_option(ld, LDAP_OPT_X_TLS_CONNECT_ARG, nullptr);
  }
  handle_ = std::move(handle);
  return NOERROR;
}

STATUS LdapConnection::SimpleBind(std::string_view name, std::string_view password) {
  if (STATUS status = CheckUsable(); status != NOERROR) return status;
  if (HasNul(name)) return Fail(ERR_INVALID_ARGUMENT, 0, "The bind name contains a NUL byte");
  LDAP* ld = handle_->ld;
  const std::string dn(name);
  // The library encodes the request from the berval before ldap_sasl_bind returns; our copy of
  // the password is wiped right after.
  std::string secret(password);
  berval credentials{static_cast<ber_len_t>(secret.size()), secret.data()};

  SigpipeGuard guard;
  ClearLibraryError(ld);
  int msgid = -1;
  int rc = Lib().ldap_sasl_bind(ld, dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr,
                                &msgid);
  std::fill(secret.begin(), secret.end(), '\0');
  if (rc != LDAP_SUCCESS) return Fail(StatusFromLdap(rc, kOpBind), rc, LibraryErrorText(ld, rc));

  LDAPMessage* answer = nullptr;
  Outcome outcome = AwaitAnswer(ld, msgid, options_.operation_timeout, &answer);
  if (answer != nullptr) Lib().ldap_msgfree(answer);
  if (outcome.code != LDAP_SUCCESS) {
    return Fail(StatusFromLdap(outcome.code, kOpBind), outcome.code, std::move(outcome.text));
  }
  return NOERROR;
}

STATUS LdapConnection::Search(std::string_view base, std::string_view filter,
                              std::string_view attribute, LdapSearchResult* result) {
  result->Free();
  if (STATUS status = CheckUsable(); status != NOERROR) return status;
  if (HasNul(base) || HasNul(filter) || HasNul(attribute)) {
    return Fail(ERR_INVALID_ARGUMENT, 0,
                "The search base, filter or attribute contains a NUL byte");
  }
  // An empty filter is not valid LDAP; sent as it is, the server answers with a protocol error
  // and drops the connection.
  if (filter.empty()) return Fail(ERR_LDAP_FILTER, 0, "The search filter is empty");
  LDAP* ld = handle_->ld;
  const std::string base_text(base);
  const std::string filter_text(filter);
  std::string attribute_text(attribute);
  char* attributes[] = {attribute_text.data(), nullptr};

  // The server's own time limit, in whole seconds, rounded up so that it never ends before our
  // wait does: a server that honours it answers "time limit exceeded" instead of going silent.
  timeval server_limit{};
  server_limit.tv_sec = static_cast<time_t>((options_.operation_timeout.count() + 999) / 1000);

  SigpipeGuard guard;
  ClearLibraryError(ld);
  int msgid = -1;
  int rc = Lib().ldap_search_ext(ld, base_text.c_str(), LDAP_SCOPE_SUBTREE, filter_text.c_str(),
                                 attribute.empty() ? nullptr : attributes, /*attrsonly=*/0, nullptr,
                                 nullptr, &server_limit, options_.size_limit, &msgid);
  if (rc != LDAP_SUCCESS) return Fail(StatusFromLdap(rc, kOpSearch), rc, LibraryErrorText(ld, rc));

  LDAPMessage* chain = nullptr;
  Outcome outcome = AwaitAnswer(ld, msgid, options_.operation_timeout, &chain);
  if (chain != nullptr) {
    result->handle_ = handle_;
    result->chain_ = chain;
  }
  const int entries = result->EntryCount();
  if (outcome.code == LDAP_SIZELIMIT_EXCEEDED && entries > 0) {
    result->truncated_ = true;
    outcome.code = LDAP_SUCCESS;
  }
  if (outcome.code != LDAP_SUCCESS) {
    result->Free();
    return Fail(StatusFromLdap(outcome.code, kOpSearch), outcome.code, std::move(outcome.text));
  }
  if (entries == 0) return ERR_LDAP_NO_RESULT;
  return NOERROR;
}

void LdapConnection::Unbind() {
  // Dropping the reference unbinds, unless a result still reads through the handle.
  handle_.reset();
  lost_ = false;
}

}  // namespace platform
