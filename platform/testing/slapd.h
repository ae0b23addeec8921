// Test support: a real slapd on a loopback port, with a throwaway configuration (slapd.conf) and
// an mdb database in a temporary folder, loaded from LDIF before the server starts. The system's
// own slapd configuration and databases are never read or written (only its schema files are
// included). Works as root and as a normal user.
//
// Thread-safety: one Slapd belongs to the thread that started it (slapd is told to die with that
// thread, so a crashed test leaves no server behind). Lifetimes: the server runs from Start until
// Stop, Kill or destruction; the folder is removed on destruction.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace platform::testing {

// The directory tree every instance serves and its administrator (the rootdn, which bypasses
// access control and limits). The administrator's password is made up per instance.
inline constexpr char kSlapdSuffix[] = "dc=example,dc=com";
inline constexpr char kSlapdAdminDn[] = "cn=admin,dc=example,dc=com";

// An account that may only bind and read, as a signature lookup should use: the LDIF of entry
// kSlapdReaderDn with `password`, ending in a blank line, to put before a directory's entries.
inline constexpr char kSlapdReaderDn[] = "cn=reader,dc=example,dc=com";
std::string SlapdReaderEntry(std::string_view password);

// The slapd binary, or an empty path when the server is not installed.
std::filesystem::path SlapdPath();

class Slapd {
 public:
  Slapd();
  // Stops the server (killing it when it does not stop in time) and removes the folder.
  ~Slapd();
  Slapd(const Slapd&) = delete;
  Slapd& operator=(const Slapd&) = delete;

  // Writes the configuration, loads the suffix entry and then `ldif` (entries below kSlapdSuffix,
  // separated by blank lines) into a fresh database, starts slapd on a free port of 127.0.0.1 and
  // waits until it accepts a bind as administrator. Returns false with *error saying why, slapd's
  // own messages included. A port taken by someone else between choosing it and slapd binding it
  // is retried with another port.
  bool Start(std::string_view ldif, std::string* error);

  // Before Start: makes a throwaway certificate authority and a server certificate it signs for
  // 127.0.0.1 and localhost (with the openssl command), so that Start also serves LDAP over TLS
  // on tls_port() and StartTLS on port(). False with *error saying why.
  bool EnableTls(std::string* error);
  // The PEM file of that authority (empty before EnableTls).
  const std::filesystem::path& ca_file() const { return ca_file_; }
  int tls_port() const { return tls_port_; }

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // The password of kSlapdAdminDn on this instance. It differs between instances, so that a
  // readiness check can never succeed against another test's server that took the port first.
  const std::string& admin_password() const { return admin_password_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Ends the server with SIGKILL and reaps it: open connections see the socket closed.
  void Kill();
  // Freezes the server with SIGSTOP and returns once every thread of it has stopped: connections
  // stay open and new ones are still accepted by the kernel, but nothing answers. Resume
  // continues it.
  void Pause();
  void Resume();
  // Asks the server to stop (SIGTERM) and waits; kills it when it does not stop within seconds.
  void Stop();

  // What slapd wrote to its standard error since the last Start.
  std::string Log() const;

 private:
  bool WriteConfig(std::string* error);
  bool Load(std::string_view ldif, std::string* error);
  bool Launch(int port, std::string* error, bool* port_taken);

  TempDir dir_;
  std::filesystem::path binary_;
  std::string host_ = "127.0.0.1";
  std::string admin_password_;
  int port_ = 0;
  int tls_port_ = 0;
  std::filesystem::path ca_file_;
  pid_t pid_ = 0;
  bool paused_ = false;
};

// A fixture with a fresh slapd for every test, serving Ldif(). Skips the test when slapd is not
// installed; fails it, with slapd's messages, when the server does not start.
class SlapdTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The entries below kSlapdSuffix that the test's server holds.
  virtual std::string Ldif() const { return {}; }
  Slapd& slapd() { return *slapd_; }

 private:
  std::unique_ptr<Slapd> slapd_;
};

}  // namespace platform::testing
