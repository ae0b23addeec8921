#include "tools/signd/signd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "emailmime/header_block.h"
#include "platform/base/status.h"
#include "tools/host/daemon_signals.h"
#include "tools/host/worker_pool.h"

namespace zsignd {

namespace {

// The request header is a few lines per recipient; anything longer is not a request.
constexpr size_t kMaxHeaderBytes = 64u * 1024 * 1024;

bool IsCleanValue(std::string_view v) {
  return !v.empty() && v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool ReadSize(std::string_view text, size_t* out) {
  if (text.empty() || text.size() > 12) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// ---- socket I/O: whole reads and writes, restarted after a signal

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Receives into [data, data + size); the byte count, 0 at the end of the stream, a timeout or an
// error.
size_t RecvSome(int fd, char* data, size_t size) {
  ssize_t n;
  do {
    n = ::recv(fd, data, size, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void Answer(int fd, std::string_view text) {
  std::string line(kVersionLine);
  line += " FAIL ";
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  (void)WriteAll(fd, line);
}

// ---- the daemon

struct Daemon {
  ServeOptions options;
  SignFn sign;
  std::mutex mu;
  std::condition_variable changed;  // a connection done
  size_t active = 0;                // connections queued or being served
};

std::atomic<int> g_signal_write{-1};
// A stop asked for by RequestStop: kept also when it comes before the signal pipe is in place.
std::atomic<bool> g_stop_requested{false};
void OnSignal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  const int saved = errno;
  if (const int fd = g_signal_write.load(); fd >= 0) (void)!::write(fd, &b, 1);
  errno = saved;
}

void Serve1(Daemon& d, int fd) {
  const timeval tv{d.options.timeout_seconds, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  // The header, then the message it announces (part of which may have come with the header).
  std::string buf;
  size_t header_end = std::string::npos, searched = 0;
  while ((header_end = buf.find("\n\n", searched)) == std::string::npos) {
    if (buf.size() > kMaxHeaderBytes) return Answer(fd, "the request header is too long");
    searched = buf.empty() ? 0 : buf.size() - 1;
    const size_t old = buf.size();
    buf.resize(old + 64 * 1024);
    const size_t n = RecvSome(fd, buf.data() + old, buf.size() - old);
    buf.resize(old + n);
    if (n == 0) return;  // the client went away: nobody to answer
  }
  Request request;
  std::string why;
  if (!ParseRequestHeader(std::string_view(buf).substr(0, header_end), &request, &why)) {
    LogLine("refused a request: " + why);
    return Answer(fd, why);
  }
  const std::string_view early = std::string_view(buf).substr(header_end + 2);
  if (early.size() > request.size) return Answer(fd, "more bytes than the size announced");
  std::string message(request.size, '\0');
  early.copy(message.data(), early.size());
  for (size_t have = early.size(); have < request.size;) {
    const size_t n = RecvSome(fd, message.data() + have, request.size - have);
    if (n == 0) {
      LogLine("a client sent " + std::to_string(have) + " of " + std::to_string(request.size) +
              " bytes and stopped");
      return;
    }
    have += n;
  }
  buf = std::string();

  // The client's own run takes over: no need to log it.
  if (!request.data_dir.empty() && request.data_dir != d.options.data_dir_id)
    return Answer(fd, "this server signs for another data directory");

  std::string written, report;
  std::string_view out;
  if (!request.report && HasHeaderField(message, d.options.stamp_field)) {
    out = message;  // signed already: it goes on as it came
  } else if (const platform::STATUS st = d.sign(request, message, &written, &report);
             st != platform::NOERROR) {
    const std::string text = "signing failed: " + std::string(platform::StatusText(st));
    LogLine(text);
    return Answer(fd, text);
  } else {
    out = written;
  }
  std::string head(kVersionLine);
  head += " OK " + std::to_string(out.size());
  if (request.report) head += " " + std::to_string(report.size());
  head += "\n";
  if (!WriteAll(fd, head) || !WriteAll(fd, out) || (request.report && !WriteAll(fd, report)))
    LogLine("a client left before its answer");
}

// Makes `link` a symbolic link to `target`, in place of a link that is there (a server's that
// ended without removing it); anything else at `link` is left alone. False after logging why.
bool Announce(const std::string& link, const std::string& target) {
  struct stat st = {};
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    LogLine("not announced in the data directory: " + link + " exists and is no link");
    return false;
  }
  // Made beside it and renamed over it: a client never finds the name missing or half made.
  const std::string temp = link + ".new" + std::to_string(::getpid());
  (void)::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link.c_str()) != 0) {
    LogLine("not announced in the data directory: " + link + ": " + std::strerror(errno));
    (void)::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Removes the announcement, unless it names another socket by now (a server started since).
void Unannounce(const std::string& link, const std::string& target) {
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n >= 0 && std::string_view(buf, static_cast<size_t>(n)) == target) ::unlink(link.c_str());
}

// A Unix socket at `path`, listening. A socket file left by a run that ended without removing it
// is replaced; one a live server still answers on, or a file that is no socket, is not touched.
int Listen(const std::string& path, std::string* why) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    *why = "the socket path is empty or too long";
    return -1;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  struct stat st = {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *why = path + " exists and is not a socket";
      return -1;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live =
        probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (live) {
      *why = "another server listens on " + path;
      return -1;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // The socket file is born with mode 0660: there is no moment in which others may connect.
  const mode_t old = ::umask(0117);
  const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int bind_errno = errno;
  ::umask(old);
  if (rc != 0 || ::listen(fd, 128) != 0) {
    *why = "cannot listen on " + path + ": " + std::strerror(rc != 0 ? bind_errno : errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool ParseRequestHeader(std::string_view header, Request* request, std::string* why) {
  *request = Request();
  bool have_from = false, have_size = false;
  size_t line_no = 0;
  while (!header.empty() || line_no == 0) {
    const size_t nl = header.find('\n');
    const std::string_view line = header.substr(0, nl);
    header = nl == std::string_view::npos ? std::string_view() : header.substr(nl + 1);
    if (line.size() > kMaxLine) {
      *why = "a header line is longer than " + std::to_string(kMaxLine) + " bytes";
      return false;
    }
    if (line_no++ == 0) {
      if (line != kVersionLine) {
        *why = "not a request of this protocol (version line expected)";
        return false;
      }
      continue;
    }
    const size_t sp = line.find(' ');
    const std::string_view key = line.substr(0, sp);
    const std::string_view value =
        sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (key == "from" || key == "to") {
      if (!IsCleanValue(value)) {
        *why = "an empty address or one with a line end or NUL";
        return false;
      }
      if (key == "from") {
        if (have_from) {
          *why = "two senders";
          return false;
        }
        have_from = true;
        request->sender = value;
      } else {
        if (request->recipients.size() == kMaxRecipients) {
          *why = "more than " + std::to_string(kMaxRecipients) + " recipients";
          return false;
        }
        request->recipients.emplace_back(value);
      }
    } else if (key == "data-dir") {
      if (!request->data_dir.empty() || !IsCleanValue(value)) {
        *why = "a repeated or empty data directory";
        return false;
      }
      request->data_dir = value;
    } else if (key == "report") {
      if (request->report || value != "yes") {
        *why = "a repeated or unknown report line";
        return false;
      }
      request->report = true;
    } else if (key == "size") {
      if (have_size || !ReadSize(value, &request->size)) {
        *why = "a missing, repeated or unreadable size";
        return false;
      }
      if (request->size > kMaxMessageBytes) {
        *why = "the message is larger than a stored message may be";
        return false;
      }
      have_size = true;
    } else {
      *why = "an unknown header line";
      return false;
    }
  }
  if (!have_size) {
    *why = "no size";
    return false;
  }
  return true;
}

bool FormatRequestHeader(const Request& request, std::string* out) {
  out->assign(kVersionLine);
  *out += '\n';
  if (!request.sender.empty()) {
    if (!IsCleanValue(request.sender) || request.sender.size() > kMaxLine - 5) return false;
    *out += "from " + request.sender + "\n";
  }
  for (const std::string& r : request.recipients) {
    if (!IsCleanValue(r) || r.size() > kMaxLine - 3) return false;
    *out += "to " + r + "\n";
  }
  if (!request.data_dir.empty()) {
    if (!IsCleanValue(request.data_dir) || request.data_dir.size() > kMaxLine - 9) return false;
    *out += "data-dir " + request.data_dir + "\n";
  }
  if (request.report) *out += "report yes\n";
  *out += "size " + std::to_string(request.size) + "\n\n";
  return true;
}

std::string DataDirId(const std::string& path) {
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool HasHeaderField(std::string_view message, std::string_view name) {
  bool too_large = false, bad_line = false;
  const size_t end = emailmime::FindHeaderBlockEnd(
      message, 0, message.size(), /*first_line_may_be_envelope=*/true,
      [](const emailmime::Line&) { return false; }, &too_large, &bad_line);
  return emailmime::FindField(emailmime::SplitHeaderBlock(message.substr(0, end)), name) != nullptr;
}

void LogLine(std::string_view text) {
  std::string line = "zoza serve: ";
  line += text;
  line += '\n';
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void RequestStop() {
  g_stop_requested = true;
  OnSignal(0);
}

int Serve(const ServeOptions& options, SignFn sign) {
  // Never freed: a connection thread that outlives a stop that timed out still finds it.
  static Daemon& d = *new Daemon;
  g_stop_requested = false;
  int signal_pipe[2];
  if (::pipe2(signal_pipe, O_CLOEXEC) != 0) {
    LogLine("cannot create the signal pipe");
    return 1;
  }
  std::string why;
  const int listen_fd = Listen(options.socket_path, &why);
  if (listen_fd < 0) {
    LogLine(why);
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
    return 1;
  }
  g_signal_write = signal_pipe[1];
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.options = options;
    d.sign = std::move(sign);
  }
  // Connections are served by threads that stay (see worker_pool.h).
  auto pool = std::make_unique<zhost::WorkerPool>(options.max_clients);
  struct stat made = {};
  (void)::stat(options.socket_path.c_str(), &made);
  // This thread takes the signals; the pool's threads block them (they inherit the mask of the
  // thread that starts them, see below).
  sigset_t handled;
  zhost::TakeDaemonSignals(OnSignal, &handled);
  LogLine("listening on " + options.socket_path);
  // The link must name the socket from wherever it is read.
  std::string announced_target = options.socket_path;
  if (announced_target.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) announced_target = cwd + ("/" + announced_target);
  }
  const bool announced =
      !options.announce_path.empty() && Announce(options.announce_path, announced_target);

  for (bool stop = false; !stop;) {
    if (g_stop_requested.exchange(false)) {
      LogLine("stopping");
      break;
    }
    bool room;
    {
      std::lock_guard<std::mutex> lock(d.mu);
      room = d.active < options.max_clients;
    }
    pollfd p[2] = {{signal_pipe[0], POLLIN, 0}, {listen_fd, POLLIN, 0}};
    // With every slot taken, new clients wait in the listen queue; the wait is short so that a
    // freed slot is noticed.
    if (::poll(p, room ? 2 : 1, room ? -1 : 20) < 0) continue;
    if ((p[0].revents & POLLIN) != 0) {
      unsigned char sig = 0;
      if (::read(signal_pipe[0], &sig, 1) == 1) {
        if (sig == SIGHUP) {
          LogLine("SIGHUP: reloading the signature cache");
          if (options.reload) options.reload();
        } else {
          if (sig == 0) continue;  // RequestStop: its flag is read at the top of the loop
          LogLine(sig == SIGTERM ? "SIGTERM: stopping" : "SIGINT: stopping");
          stop = true;
        }
      }
      continue;
    }
    if (!room || (p[1].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(d.mu);
      ++d.active;
    }
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    pool->Post([fd] {
      Serve1(d, fd);
      ::close(fd);
      std::lock_guard<std::mutex> lock(d.mu);
      --d.active;
      d.changed.notify_all();
    });
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
  }

  if (announced) Unannounce(options.announce_path, announced_target);
  ::close(listen_fd);
  // The socket file goes with the server, unless another one has taken its place meanwhile.
  struct stat now = {};
  if (::stat(options.socket_path.c_str(), &now) == 0 && now.st_ino == made.st_ino &&
      now.st_dev == made.st_dev)
    ::unlink(options.socket_path.c_str());
  g_signal_write = -1;
  ::close(signal_pipe[0]);
  ::close(signal_pipe[1]);
  {
    std::unique_lock<std::mutex> lock(d.mu);
    if (!d.changed.wait_for(lock, std::chrono::seconds(options.drain_seconds),
                            [&] { return d.active == 0; })) {
      LogLine(std::to_string(d.active) + " messages still signing after " +
              std::to_string(options.drain_seconds) + " s; stopping anyway");
      (void)pool.release();  // its threads are still busy: the pool cannot wait for them
      return kStillSigning;
    }
  }
  pool.reset();  // every job done: the threads end
  LogLine("stopped");
  return 0;
}

}  // namespace zsignd
