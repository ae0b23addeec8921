// End to end: `zoza serve` with the real extension loaded as the router task, and zoza-pipe as a
// mail pipe runs it (a process per message): every sample message comes out byte for byte as
// `zoza sign --task router --remove` writes it for the same envelope, from several clients at
// once; SIGHUP rebuilds the cache, SIGTERM stops cleanly and removes the socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tools/zoza/zoza_test_util.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zoza::testing::Quote;
using zoza::testing::Slurp;

struct Envelope {
  const char* file;
  const char* from;
  const char* to;
};

// Each sample with the envelope its story needs (an internal sender, an outside one, ...).
const Envelope kSamples[] = {
    {"01-new-message-html.eml", "jane.doe@acme.example", "pat@customer.example"},
    {"02-reply-plain.eml", "john.smith@acme.example", "pat@customer.example"},
    {"03-internal-plain.eml", "maria.garcia@acme.example", "jane.doe@acme.example"},
    {"04-external-sender.eml", "pat@customer.example", "jane.doe@acme.example"},
    {"05-smime-signed.eml", "jane.doe@acme.example", "pat@customer.example"},
    {"06-processed-elsewhere.eml", "jane.doe@acme.example", "pat@customer.example"},
    {"07-sales-internal.eml", "jane.doe@acme.example", "john.smith@acme.example"},
    {"08-sales-to-partner.eml", "john.smith@acme.example", "partner@partner.example"},
};

class ZozaServe : public zoza::testing::ZozaTest {
 protected:
  void SetUp() override {
    zoza::testing::Result r = Zoza("init --sample data");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ofstream(P("data/notes.ini"), std::ios::app) << "PartitionNumber=zv" << ::getpid() << "\n";
    fs::create_directories(P("ref"));
    // The reference: one `zoza sign` per message, before the server runs.
    for (const Envelope& e : kSamples) {
      r = Zoza("-d data sign --task router --remove --from " + std::string(e.from) + " --to " +
               e.to + " " + Quote(Sample(e.file)) + " -o " + Quote(P("ref") / e.file));
      ASSERT_EQ(r.code, 0) << e.file << r.err;
    }
    socket_ = P("sign.sock").string();
    const std::string zoza = std::string(Z_BIN_DIR) + "/zoza", data = P("data").string(),
                      log = P("serve.log").string();
    std::vector<std::string> args = {zoza, "-d", data, "serve", "--socket", socket_};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&pid_, zoza.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 1000 && !fs::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(socket_)) << Slurp(P("serve.log"));
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Stops the server with `sig`; its exit code.
  int StopWith(int sig) {
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A message as written, less what differs from one signing to the next: the content ID of a
  // picture the signature shows is new for each message.
  static std::string Signed(const fs::path& file) {
    static const std::regex kContentId("image([0-9]+)@[0-9a-f]{32}");
    return std::regex_replace(Slurp(file), kContentId, "image$1@ID");
  }
  static fs::path Sample(const char* file) {
    return fs::path(Z_SOURCE_DIR) / "tools/sample/messages" / file;
  }
  // zoza-pipe on one sample; its exit code, and what it wrote in *out.
  int Pipe(const Envelope& e, const fs::path& out) {
    std::string report;
    // Its messages go to the shell's output (report); the signed message to `out` only.
    return zoza::testing::RunShell("(" + std::string(Z_BIN_DIR) + "/zoza-pipe -e tempfail -s " +
                                       Quote(socket_) + " -f " + e.from + " -- " + e.to + " <" +
                                       Quote(Sample(e.file)) + " >" + Quote(out) + ")",
                                   &report);
  }

  std::string socket_;
  pid_t pid_ = -1;
};

TEST_F(ZozaServe, PipeWritesWhatSignWrites) {
  for (const Envelope& e : kSamples) {
    SCOPED_TRACE(e.file);
    const fs::path out = P(std::string("pipe-") + e.file);
    ASSERT_EQ(Pipe(e, out), 0) << Slurp(P("serve.log"));
    EXPECT_EQ(Signed(out), Signed(P("ref") / e.file));
  }
  // The same again from eight clients at once.
  std::vector<std::thread> clients;
  std::atomic<int> same{0};
  for (int round = 0; round < 2; ++round) {
    for (const Envelope& e : kSamples) {
      clients.emplace_back([&, e, round] {
        const fs::path out = P("par-" + std::to_string(round) + e.file);
        if (Pipe(e, out) == 0 && Signed(out) == Signed(P("ref") / e.file)) ++same;
      });
    }
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(same.load(), 16);
  EXPECT_NE(Slurp(P("ref/01-new-message-html.eml")), Slurp(Sample("01-new-message-html.eml")))
      << "the reference is signed";

  ::kill(pid_, SIGHUP);
  for (int i = 0; i < 500 && Slurp(P("serve.log")).find("SIGHUP") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const fs::path after = P("after-hup.eml");
  EXPECT_EQ(Pipe(kSamples[0], after), 0);
  EXPECT_EQ(Signed(after), Signed(P("ref") / kSamples[0].file));

  EXPECT_EQ(StopWith(SIGTERM), 0) << Slurp(P("serve.log"));
  EXPECT_FALSE(fs::exists(socket_));
  EXPECT_NE(Slurp(P("serve.log")).find("SIGTERM: stopping"), std::string::npos);
  // Nothing stays in mail.box: every message was taken out after signing.
  zoza::testing::Result r = Zoza("-d data show");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("Memo"), std::string::npos) << r.out;
}

}  // namespace
