#include "tools/milter/milter.h"

#include <libmilter/mfapi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/ascii.h"
#include "platform/base/status.h"
#include "tools/host/daemon_signals.h"
#include "tools/mailconv/mailconv.h"
#include "tools/milter/edits.h"

namespace zmilter {

namespace {

// The message of one SMTP transaction (a session may carry several).
struct Session {
  bool leading_space = false;  // the MTA gives and takes header values with their leading blank
  Envelope envelope;
  std::vector<HeaderField> headers;
  std::string body;
  void Reset() {
    envelope = Envelope();
    headers.clear();
    body.clear();
  }
};

// What the callbacks share: libmilter's callbacks are plain functions, one set per process.
struct Daemon {
  MilterOptions options;
  SignFn sign;
  std::mutex mu;
  std::condition_variable idle;
  size_t signing = 0;     // messages between the start and the end of their signing
  bool stopping = false;  // no new signing once set
};
Daemon* g_daemon = nullptr;

Session* SessionOf(SMFICTX* ctx) {
  return static_cast<Session*>(smfi_getpriv(ctx));
}

std::string QueueId(SMFICTX* ctx) {
  const char* id = smfi_getsymval(ctx, const_cast<char*>("i"));
  return id != nullptr ? id : "-";
}

// The MTA takes inner line ends of a header value as bare LFs.
std::string ForMta(const std::string& value, bool leading_space) {
  std::string out;
  out.reserve(value.size());
  size_t from = !leading_space && value.starts_with(' ') ? 1 : 0;
  for (size_t i = from; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    out += value[i];
  }
  return out;
}

// Values as stored for comparison: inner line ends as CRLF, the leading blank present.
std::string FromMta(const char* value, bool leading_space) {
  std::string out = leading_space ? "" : " ";
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p == '\n' && (p == value || p[-1] != '\r')) out += '\r';
    out += *p;
  }
  return out;
}

sfsistat Failed(SMFICTX* ctx, const std::string& why) {
  const bool accept = g_daemon->options.on_error == OnError::kAccept;
  LogLine(QueueId(ctx) + ": " + why +
          (accept ? "; the message goes on unsigned" : "; the MTA keeps the message for later"));
  return accept ? SMFIS_ACCEPT : SMFIS_TEMPFAIL;
}

sfsistat OnNegotiate(SMFICTX* ctx, unsigned long actions, unsigned long steps, unsigned long,
                     unsigned long, unsigned long* want_actions, unsigned long* want_steps,
                     unsigned long* want2, unsigned long* want3) {
  constexpr unsigned long kActions = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY;
  if ((actions & kActions) != kActions) {
    LogLine("the MTA does not let a filter change headers and bodies; messages pass unsigned");
    return SMFIS_REJECT;  // libmilter: the MTA goes on without this filter for the session
  }
  auto session = std::make_unique<Session>();
  *want_actions = kActions;
  // Only the envelope, the header and the body are needed; the other steps are left out when the
  // MTA allows it, and header values come with their leading blank so that they go back exactly.
  constexpr unsigned long kSkip = SMFIP_NOCONNECT | SMFIP_NOHELO | SMFIP_NOUNKNOWN | SMFIP_NODATA;
  *want_steps = steps & (kSkip | SMFIP_HDR_LEADSPC);
  session->leading_space = (steps & SMFIP_HDR_LEADSPC) != 0;
  *want2 = 0;
  *want3 = 0;
  delete SessionOf(ctx);
  smfi_setpriv(ctx, session.release());
  return SMFIS_CONTINUE;
}

sfsistat OnEnvFrom(SMFICTX* ctx, char** argv) {
  Session* s = SessionOf(ctx);
  if (s == nullptr) {  // an MTA that does not negotiate: values without their leading blank
    s = new Session();
    smfi_setpriv(ctx, s);
  }
  s->Reset();
  s->envelope.sender = argv[0] != nullptr ? StripAngleBrackets(argv[0]) : "";
  return SMFIS_CONTINUE;
}

sfsistat OnEnvRcpt(SMFICTX* ctx, char** argv) {
  if (Session* s = SessionOf(ctx); s != nullptr && argv[0] != nullptr)
    s->envelope.recipients.push_back(StripAngleBrackets(argv[0]));
  return SMFIS_CONTINUE;
}

sfsistat OnHeader(SMFICTX* ctx, char* name, char* value) {
  Session* s = SessionOf(ctx);
  if (s == nullptr) return SMFIS_ACCEPT;
  if (platform::AsciiEqualsNoCase(name, g_daemon->options.stamp_field)) {
    LogLine(QueueId(ctx) + ": already signed; passed on as it is");
    return SMFIS_ACCEPT;  // no further callbacks and no change for this message
  }
  s->headers.push_back({name, FromMta(value, s->leading_space)});
  return SMFIS_CONTINUE;
}

sfsistat OnBody(SMFICTX* ctx, unsigned char* chunk, size_t size) {
  Session* s = SessionOf(ctx);
  if (s == nullptr) return SMFIS_ACCEPT;
  if (s->body.size() + size > mailconv::kMaxMessageBytes) {
    s->body.clear();
    s->body.shrink_to_fit();
    return Failed(ctx, "the message is larger than a stored message may be");
  }
  s->body.append(reinterpret_cast<const char*>(chunk), size);
  return SMFIS_CONTINUE;
}

// Postfix and Sendmail put their own Received field on top of the message without passing it to
// the filter, yet count it in the position of an inserted field.
constexpr size_t kHiddenTopFields = 1;

// Hands the edits to the MTA; false when it refused one (the session is then broken).
bool Apply(SMFICTX* ctx, const Session& s, const MessageEdits& edits) {
  for (const HeaderEdit& e : edits.headers) {
    std::string value = ForMta(e.value, s.leading_space);
    char* name = const_cast<char*>(e.name.c_str());
    int rc = MI_FAILURE;
    switch (e.kind) {
      case HeaderEdit::Kind::kChange:
        rc = smfi_chgheader(ctx, name, static_cast<int>(e.index), value.data());
        break;
      case HeaderEdit::Kind::kDelete:
        rc = smfi_chgheader(ctx, name, static_cast<int>(e.index), nullptr);
        break;
      case HeaderEdit::Kind::kAdd:
        rc = smfi_addheader(ctx, name, value.data());
        break;
      case HeaderEdit::Kind::kInsert:
        // The MTA counts its own Received field, which it puts on top and does not show.
        rc = smfi_insheader(ctx, static_cast<int>(e.index + kHiddenTopFields), name, value.data());
        break;
    }
    if (rc != MI_SUCCESS) return false;
  }
  if (edits.replace_body) {
    std::string_view body = edits.body;
    if (body.empty()) {
      // An empty replacement still has to reach the MTA.
      unsigned char nothing = 0;
      if (smfi_replacebody(ctx, &nothing, 0) != MI_SUCCESS) return false;
    }
    while (!body.empty()) {
      const size_t n = std::min<size_t>(body.size(), MILTER_CHUNK_SIZE);
      auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(body.data()));
      if (smfi_replacebody(ctx, bytes, static_cast<int>(n)) != MI_SUCCESS) return false;
      body.remove_prefix(n);
    }
  }
  return true;
}

sfsistat OnEndOfMessage(SMFICTX* ctx) {
  Session* s = SessionOf(ctx);
  if (s == nullptr) return SMFIS_ACCEPT;
  Daemon& d = *g_daemon;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.stopping) {
      // The extension is being unloaded: the MTA keeps the message and offers it again.
      LogLine(QueueId(ctx) + ": stopping; the MTA keeps the message for later");
      s->Reset();
      return SMFIS_TEMPFAIL;
    }
    ++d.signing;
  }
  struct Done {
    Daemon& d;
    ~Done() {
      std::lock_guard<std::mutex> lock(d.mu);
      if (--d.signing == 0) d.idle.notify_all();
    }
  } done{d};

  const std::string message = ComposeMessage(s->headers, s->body);
  std::string written;
  const platform::STATUS st = d.sign(s->envelope, message, &written);
  if (st != platform::NOERROR) {
    s->Reset();
    return Failed(ctx, "signing failed: " + std::string(platform::StatusText(st)));
  }
  const MessageEdits edits = ComputeEdits(s->headers, s->body, written);
  const bool applied = Apply(ctx, *s, edits);
  s->Reset();
  if (!applied) {
    // Part of the edits may be with the MTA: a half-signed message must not go out.
    LogLine(QueueId(ctx) + ": the MTA refused a change; it keeps the message for later");
    return SMFIS_TEMPFAIL;
  }
  return SMFIS_CONTINUE;
}

sfsistat OnAbort(SMFICTX* ctx) {
  if (Session* s = SessionOf(ctx)) s->Reset();
  return SMFIS_CONTINUE;
}

sfsistat OnClose(SMFICTX* ctx) {
  delete SessionOf(ctx);
  smfi_setpriv(ctx, nullptr);
  return SMFIS_CONTINUE;
}

// The signals the daemon handles; the main thread is the one that takes them (see RunMilter).
int g_signal_pipe[2] = {-1, -1};
void OnSignal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  const int saved = errno;
  (void)!::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

// libmilter answers a message with one small write per edit and then its reply; with Nagle's
// algorithm on, each write after the first waits for the MTA's delayed acknowledgement (some 40 ms
// on Linux), which made a signed message wait some 90 ms. libmilter does not hand out its socket:
// the listening TCP sockets of the process (only libmilter's exist at this point) get
// TCP_NODELAY, which the connections it accepts inherit.
void NoDelayOnListeningSockets() {
  for (int fd = 0; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_storage addr = {};
    socklen_t addr_len = sizeof addr;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0 ||
        (addr.ss_family != AF_INET && addr.ss_family != AF_INET6)) {
      continue;
    }
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
}

}  // namespace

void LogLine(std::string_view text) {
  std::string line = "zoza milter: ";
  line += text;
  line += '\n';
  // One write per line: lines of several threads do not interleave.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::string StripAngleBrackets(std::string_view address) {
  address = platform::TrimBlanks(address);
  if (address.size() >= 2 && address.front() == '<' && address.back() == '>')
    address = address.substr(1, address.size() - 2);
  return std::string(address);
}

int RunMilter(const MilterOptions& options, SignFn sign) {
  // Never freed: a session thread that outlives a stop that timed out still finds it.
  static Daemon& daemon = *new Daemon;
  daemon.options = options;
  daemon.sign = std::move(sign);
  g_daemon = &daemon;

  struct smfiDesc desc = {};
  desc.xxfi_name = const_cast<char*>("zoza");
  desc.xxfi_version = SMFI_VERSION;
  desc.xxfi_flags = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY;
  desc.xxfi_envfrom = OnEnvFrom;
  desc.xxfi_envrcpt = OnEnvRcpt;
  desc.xxfi_header = OnHeader;
  desc.xxfi_body = OnBody;
  desc.xxfi_eom = OnEndOfMessage;
  desc.xxfi_abort = OnAbort;
  desc.xxfi_close = OnClose;
  desc.xxfi_negotiate = OnNegotiate;
  std::string socket = options.socket;
  if (smfi_register(desc) != MI_SUCCESS || smfi_setconn(socket.data()) != MI_SUCCESS ||
      smfi_settimeout(options.timeout_seconds) != MI_SUCCESS) {
    LogLine("libmilter refused the filter's settings (socket \"" + socket + "\")");
    return 1;
  }
  // Opened here so that a bad or busy socket is an error at start, not a silent thread's death;
  // a stale Unix socket file of an earlier run is removed.
  if (smfi_opensocket(true) != MI_SUCCESS) {
    LogLine("cannot listen on " + socket);
    return 1;
  }
  NoDelayOnListeningSockets();

  // libmilter's signal thread waits for SIGHUP, SIGTERM and SIGINT and stops on any of them. This
  // thread keeps them unblocked with handlers while every other thread blocks them: the kernel
  // hands a process signal to the main thread first when it does not block it, so the daemon's
  // meaning of SIGHUP (reload) holds.
  if (::pipe(g_signal_pipe) != 0) {
    LogLine("cannot create the signal pipe");
    return 1;
  }
  sigset_t handled;
  zhost::TakeDaemonSignals(OnSignal, &handled);
  std::atomic<int> milter_result{MI_SUCCESS};
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  std::thread milter([&] {
    milter_result = smfi_main();
    const unsigned char b = 0;
    (void)!::write(g_signal_pipe[1], &b, 1);
  });
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
  LogLine("listening on " + socket);

  for (bool stop = false; !stop;) {
    pollfd p = {g_signal_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) continue;  // EINTR: the handler wrote; read it next time round
    unsigned char sig = 0;
    if (::read(g_signal_pipe[0], &sig, 1) != 1) continue;
    if (sig == SIGHUP) {
      LogLine("SIGHUP: reloading the signature cache");
      if (options.reload) options.reload();
    } else {
      if (sig != 0) LogLine(sig == SIGTERM ? "SIGTERM: stopping" : "SIGINT: stopping");
      stop = true;
    }
  }
  smfi_stop();
  milter.join();
  {
    // Sessions still open may bring a message after this: they get a temporary failure.
    std::unique_lock<std::mutex> lock(daemon.mu);
    daemon.stopping = true;
    if (!daemon.idle.wait_for(lock, std::chrono::seconds(options.drain_seconds),
                              [&] { return daemon.signing == 0; })) {
      LogLine(std::to_string(daemon.signing) + " messages still signing after " +
              std::to_string(options.drain_seconds) + " s; stopping anyway");
      return kStillSigning;
    }
  }
  ::close(g_signal_pipe[0]);
  ::close(g_signal_pipe[1]);
  LogLine("stopped");
  return milter_result == MI_SUCCESS ? 0 : 1;
}

}  // namespace zmilter
