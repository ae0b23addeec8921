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
#include <sstream>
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
    std::vector<std::string> args = {
        zoza, "-d", data, "serve", "--socket", socket_, "--stats-interval", "1"};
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
  static std::string Signed(const fs::path& file) { return SignedText(Slurp(file)); }
  static std::string SignedText(const std::string& text) {
    static const std::regex kContentId("image([0-9]+)@[0-9a-f]{32}");
    return std::regex_replace(text, kContentId, "image$1@ID");
  }
  // What a `zoza sign` run says about its message on standard error, without the extension's
  // console lines (those belong to the server's log when the server signs).
  static std::string Said(const std::string& err) {
    std::istringstream lines(err);
    std::string said;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("stdin: ") || line.starts_with("zoza: ")) said += line + "\n";
    }
    return said;
  }
  static std::string SignArgs(const std::string& data, const Envelope& e) {
    return "-d " + data + " sign --task router --remove --from '" + e.from + "' --to " + e.to;
  }
  // The statistic "VMS.Total" of the data directory's statistics file (0 when none).
  int Total(const std::string& data) {
    const std::string text = Slurp(P(data + "/stats.txt"));
    const size_t at = text.find("VMS.Total = ");
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + 12));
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
  EXPECT_FALSE(fs::is_symlink(P("data/zoza-serve.sock"))) << "its announcement goes with it";
  EXPECT_NE(Slurp(P("serve.log")).find("SIGTERM: stopping"), std::string::npos);
  // Nothing stays in mail.box: every message was taken out after signing.
  zoza::testing::Result r = Zoza("-d data show");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("Memo"), std::string::npos) << r.out;
}

// A mail pipe that runs `zoza sign --task router --remove` per message: the program's front hands
// each message to the server of its data directory, and the run writes and says what a run of its
// own would, byte for byte. The server adds what it counted to the statistics file as it goes,
// and only once.
TEST_F(ZozaServe, SignOfItsDataDirectoryIsHandedToTheServer) {
  const int total_before = Total("data");
  for (const Envelope& e : kSamples) {
    SCOPED_TRACE(e.file);
    const std::string message = Slurp(Sample(e.file));
    const zoza::testing::Result served = Zoza(SignArgs("data", e), &message);
    const zoza::testing::Result itself = ZozaItself(SignArgs("data", e), &message);
    ASSERT_EQ(itself.code, 0) << itself.err;
    EXPECT_EQ(served.code, 0) << served.err;
    EXPECT_EQ(SignedText(served.out), SignedText(itself.out));
    // The extension's console lines are in a run of its own only: this one was the server's.
    EXPECT_NE(itself.err, Said(itself.err));
    EXPECT_EQ(served.err, Said(itself.err));
    EXPECT_NE(served.err.find("stdin: result "), std::string::npos) << served.err;
  }
  const int expected = total_before + 2 * static_cast<int>(std::size(kSamples));
  for (int i = 0; i < 500 && Total("data") != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Total("data"), expected) << "while the server runs";
  EXPECT_EQ(StopWith(SIGTERM), 0);
  EXPECT_EQ(Total("data"), expected) << "counted once";
}

// Whatever the server does not sign, the run signs itself with the message it was handed, and
// fails as it would have failed.
TEST_F(ZozaServe, SignGoesOnItselfWhenTheServerDoesNotSign) {
  const Envelope& e = kSamples[0];
  const std::string message = Slurp(Sample(e.file));

  // An announcement of this server in another data directory: the server refuses a message
  // meant for another's configuration.
  ASSERT_EQ(Zoza("init --sample data2").code, 0);
  std::ofstream(P("data2/notes.ini"), std::ios::app) << "PartitionNumber=zw" << ::getpid() << "\n";
  fs::create_symlink(socket_, P("data2/zoza-serve.sock"));
  zoza::testing::Result r = Zoza(SignArgs("data2", e), &message);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(SignedText(r.out), Signed(P("ref") / e.file));
  EXPECT_EQ(Total("data2"), 1) << "signed by a run of its own";

  // An envelope the deposit refuses: the server's refusal makes it the run's own failure.
  Envelope bad = e;
  bad.from = "<jane.doe@acme.example";
  r = Zoza(SignArgs("data", bad), &message);
  const zoza::testing::Result itself = ZozaItself(SignArgs("data", bad), &message);
  EXPECT_NE(itself.code, 0);
  EXPECT_EQ(r.code, itself.code);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Said(r.err), Said(itself.err));
  EXPECT_NE(Said(r.err).find("did not go through"), std::string::npos) << r.err;

  // A form the server does not take (a message from a file, written to a file).
  const int total = Total("data");
  r = Zoza(SignArgs("data", e) + " " + Quote(Sample(e.file)) + " -o " + Quote(P("file.eml")));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Signed(P("file.eml")), Signed(P("ref") / e.file));
  EXPECT_EQ(Total("data"), total + 1);
}

}  // namespace
