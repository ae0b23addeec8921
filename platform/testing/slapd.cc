#include "platform/testing/slapd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/status.h"
#include "platform/ldap/ldap_client.h"

namespace platform::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Startup is slow under the sanitizers and on a busy machine; these are upper bounds, a healthy
// server answers within a few tens of milliseconds.
constexpr auto kStartTimeout = 30s;
constexpr auto kLoadTimeout = 60s;
constexpr auto kStopTimeout = 10s;
constexpr int kPortAttempts = 8;

std::filesystem::path FirstExisting(std::initializer_list<const char*> candidates) {
  std::error_code ec;
  for (const char* c : candidates) {
    if (std::filesystem::exists(c, ec)) return c;
  }
  return {};
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

// A port that was free a moment ago: bound to 127.0.0.1 with port 0 and released again. Someone
// may take it before slapd does; Start retries then.
int PickPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Starts `argv` with standard input from /dev/null and standard output and error appended to
// `log`. The child gets SIGKILL when the starting thread ends, so that a test that dies does not
// leave a server running. Returns the pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string log_path = log.string();
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid != 0) return pid;  // the parent, or -1
  int null_fd = ::open("/dev/null", O_RDONLY);
  int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (null_fd < 0 || log_fd < 0) ::_exit(126);
  ::dup2(null_fd, 0);
  ::dup2(log_fd, 1);
  ::dup2(log_fd, 2);
  ::close_range(3, ~0U, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(125);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Waits for `pid` to end, at most `timeout`. Returns true and its wait status once it has.
bool WaitFor(pid_t pid, Clock::duration timeout, int* status) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // not our child any more
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::string DescribeExit(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

std::string SlapdReaderEntry(std::string_view password) {
  return std::string("dn: ") + kSlapdReaderDn +
         "\nobjectClass: simpleSecurityObject\nobjectClass: organizationalRole\ncn: reader\n"
         "userPassword: " +
         std::string(password) + "\n\n";
}

std::filesystem::path SlapdPath() {
  std::filesystem::path p =
      FirstExisting({"/usr/sbin/slapd", "/usr/local/sbin/slapd", "/usr/libexec/slapd"});
  if (!p.empty() && ::access(p.c_str(), X_OK) != 0) return {};
  return p;
}

Slapd::Slapd() : binary_(SlapdPath()) {
  std::random_device random;
  std::ostringstream password;
  password << "admin-" << std::hex << random() << random();
  admin_password_ = password.str();
}

Slapd::~Slapd() {
  Stop();
}

bool Slapd::WriteConfig(std::string* error) {
  std::filesystem::path schema =
      FirstExisting({"/etc/ldap/schema/core.schema", "/etc/openldap/schema/core.schema",
                     "/usr/local/etc/openldap/schema/core.schema"})
          .parent_path();
  if (schema.empty()) {
    *error = "slapd is installed but its schema files (core.schema) were not found";
    return false;
  }
  // Debian builds the mdb backend as a module; other builds link it in.
  std::filesystem::path modules =
      FirstExisting({"/usr/lib/ldap/back_mdb.so", "/usr/lib64/openldap/back_mdb.so",
                     "/usr/lib/openldap/back_mdb.so", "/usr/libexec/openldap/back_mdb.so"});

  const std::filesystem::path& d = dir();
  std::error_code ec;
  std::filesystem::create_directories(d / "db", ec);
  std::ostringstream conf;
  for (const char* s : {"core", "cosine", "inetorgperson"}) {
    conf << "include " << (schema / (std::string(s) + ".schema")).string() << "\n";
  }
  conf << "pidfile " << (d / "slapd.pid").string() << "\n"
       << "argsfile " << (d / "slapd.args").string() << "\n"
       << "threads 4\n";
  if (!ca_file_.empty()) {
    conf << "TLSCACertificateFile " << ca_file_.string() << "\n"
         << "TLSCertificateFile " << (d / "tls" / "server.pem").string() << "\n"
         << "TLSCertificateKeyFile " << (d / "tls" / "server.key").string() << "\n";
  }
  if (!modules.empty()) {
    conf << "modulepath " << modules.parent_path().string() << "\n"
         << "moduleload back_mdb\n";
  }
  conf << "database mdb\n"
       // Room for a directory of tens of thousands of entries (benchmarks); the file grows only as
       // far as the data needs.
       << "maxsize 268435456\n"
       << "suffix \"" << kSlapdSuffix << "\"\n"
       << "rootdn \"" << kSlapdAdminDn << "\"\n"
       << "rootpw " << admin_password_ << "\n"
       << "directory " << (d / "db").string() << "\n"
       // The attributes signature filters search by, indexed as a real directory has them: a
       // search of a large directory then reads one entry, not all of them.
       << "index objectClass,uid,mail,cn eq\n";
  if (ec || !WriteFile(d / "slapd.conf", conf.str())) {
    *error = "cannot write the slapd configuration in " + d.string();
    return false;
  }
  return true;
}

bool Slapd::Load(std::string_view ldif, std::string* error) {
  const std::filesystem::path& d = dir();
  std::string all = std::string("dn: ") + kSlapdSuffix +
                    "\nobjectClass: dcObject\nobjectClass: organization\no: Example\ndc: example\n";
  if (!ldif.empty()) all += "\n" + std::string(ldif);
  if (!WriteFile(d / "data.ldif", all)) {
    *error = "cannot write " + (d / "data.ldif").string();
    return false;
  }
  // slapd in tool mode (slapadd) writes the database directly, before the server runs; quick mode
  // (-q) skips the per-entry checks and syncs, which a throwaway database does not need.
  const std::filesystem::path log = d / "slapadd.log";
  pid_t pid = Spawn({binary_.string(), "-T", "add", "-q", "-f", (d / "slapd.conf").string(), "-l",
                     (d / "data.ldif").string()},
                    log);
  if (pid < 0) {
    *error = std::string("cannot start slapd to load the directory: ") + std::strerror(errno);
    return false;
  }
  int status = 0;
  if (!WaitFor(pid, kLoadTimeout, &status)) {
    ::kill(pid, SIGKILL);
    WaitFor(pid, kStopTimeout, &status);
    *error = "loading the directory did not finish in time:\n" + ReadFile(log);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "loading the directory failed (slapd -T add " + DescribeExit(status) + "):\n" +
             ReadFile(log);
    return false;
  }
  return true;
}

bool Slapd::Launch(int port, std::string* error, bool* port_taken) {
  *port_taken = false;
  const std::filesystem::path& d = dir();
  std::error_code ec;
  std::filesystem::remove(d / "slapd.log", ec);
  // -d: stay in the foreground (so the pid is ours to stop) and print to standard error only the
  // messages that are always printed (errors), not the protocol trace. -s 0: nothing to syslog.
  std::string urls = "ldap://" + host_ + ":" + std::to_string(port) + "/";
  tls_port_ = 0;
  if (!ca_file_.empty()) {
    tls_port_ = PickPort();
    urls += " ldaps://" + host_ + ":" + std::to_string(tls_port_) + "/";
  }
  pid_ = Spawn({binary_.string(), "-f", (d / "slapd.conf").string(), "-h", urls, "-d", "32768",
                "-s", "0"},
               d / "slapd.log");
  if (pid_ < 0) {
    pid_ = 0;
    *error = std::string("cannot start slapd: ") + std::strerror(errno);
    return false;
  }
  port_ = port;

  // Ready means a bind as administrator succeeds: slapd binds its port before it has opened the
  // database, so an accepted TCP connection alone says nothing.
  LdapOptions quick;
  quick.network_timeout = 500ms;
  quick.operation_timeout = 500ms;
  const auto deadline = Clock::now() + kStartTimeout;
  std::string last;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      std::string log = Log();
      *port_taken = log.find("errno=98") != std::string::npos ||
                    log.find("Address already in use") != std::string::npos;
      *error = "slapd " + DescribeExit(status) + " during startup:\n" + log;
      return false;
    }
    LdapConnection probe;
    STATUS st = probe.Open(host_, port, quick);
    if (st == NOERROR) st = probe.SimpleBind(kSlapdAdminDn, admin_password_);
    if (st == NOERROR) return true;
    last = std::string(StatusName(st)) + ": " + probe.error_text();
    if (Clock::now() >= deadline) {
      Kill();
      *error = "slapd did not answer within " +
               std::to_string(std::chrono::seconds(kStartTimeout).count()) + " s (last try " +
               last + "):\n" + Log();
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
}

bool Slapd::Start(std::string_view ldif, std::string* error) {
  Stop();
  if (binary_.empty()) {
    *error = "slapd is not installed";
    return false;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir() / "db", ec);
  if (!WriteConfig(error) || !Load(ldif, error)) return false;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    int port = PickPort();
    if (port == 0) {
      *error = std::string("no free loopback port: ") + std::strerror(errno);
      return false;
    }
    bool port_taken = false;
    if (Launch(port, error, &port_taken)) return true;
    if (!port_taken) return false;
  }
  return false;
}

bool Slapd::EnableTls(std::string* error) {
  const std::filesystem::path openssl =
      FirstExisting({"/usr/bin/openssl", "/usr/local/bin/openssl"});
  if (openssl.empty()) {
    *error = "the openssl command is not installed";
    return false;
  }
  const std::filesystem::path tls = dir() / "tls";
  std::error_code ec;
  std::filesystem::create_directories(tls, ec);
  if (ec || !WriteFile(tls / "server.ext",
                       "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                       "basicConstraints=CA:FALSE\n"
                       "keyUsage=digitalSignature,keyEncipherment\n"
                       "extendedKeyUsage=serverAuth\n")) {
    *error = "cannot write in " + tls.string();
    return false;
  }
  auto path = [&](const char* name) { return (tls / name).string(); };
  const std::vector<std::vector<std::string>> steps = {
      {openssl.string(), "req", "-x509", "-newkey", "ec", "-pkeyopt",
       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=Zodi Test CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign",
       "-keyout", path("ca.key"), "-out", path("ca.pem")},
      {openssl.string(), "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", path("server.key"), "-out",
       path("server.csr")},
      {openssl.string(), "x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"),
       "-CAkey", path("ca.key"), "-CAcreateserial", "-days", "2", "-extfile",
       path("server.ext"), "-out", path("server.pem")},
  };
  for (const auto& argv : steps) {
    const std::filesystem::path log = tls / "openssl.log";
    pid_t pid = Spawn(argv, log);
    int status = 0;
    if (pid < 0 || !WaitFor(pid, kLoadTimeout, &status) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      *error = "openssl " + argv[1] + " failed:\n" + ReadFile(log);
      return false;
    }
  }
  ca_file_ = tls / "ca.pem";
  return true;
}

void Slapd::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);  // also ends a stopped process
  int status = 0;
  WaitFor(pid_, kStopTimeout, &status);
  pid_ = 0;
  paused_ = false;
}

void Slapd::Pause() {
  if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return;
  paused_ = true;
  // kill() returns before the signal has taken effect; a thread already busy with a request could
  // still answer it. The stop is complete once waitpid reports it.
  const auto deadline = Clock::now() + kStopTimeout;
  int status = 0;
  while (Clock::now() < deadline) {
    pid_t r = ::waitpid(pid_, &status, WUNTRACED | WNOHANG);
    if (r == pid_ && WIFSTOPPED(status)) return;
    if (r == pid_) {  // it ended instead
      pid_ = 0;
      paused_ = false;
      return;
    }
    if (r < 0 && errno != EINTR) return;
    std::this_thread::sleep_for(1ms);
  }
}

void Slapd::Resume() {
  if (pid_ > 0 && ::kill(pid_, SIGCONT) == 0) paused_ = false;
}

void Slapd::Stop() {
  if (pid_ <= 0) return;
  if (paused_) Resume();
  ::kill(pid_, SIGTERM);
  int status = 0;
  if (WaitFor(pid_, kStopTimeout, &status)) {
    pid_ = 0;
    return;
  }
  Kill();
}

std::string Slapd::Log() const {
  return ReadFile(dir() / "slapd.log");
}

void SlapdTest::SetUp() {
  if (SlapdPath().empty()) {
    GTEST_SKIP() << "slapd is not installed (Debian package slapd, /usr/sbin/slapd)";
  }
  slapd_ = std::make_unique<Slapd>();
  std::string error;
  ASSERT_TRUE(slapd_->Start(Ldif(), &error)) << error;
}

void SlapdTest::TearDown() {
  slapd_.reset();
}

}  // namespace platform::testing
