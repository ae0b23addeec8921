// The resident signer's protocol and server, with the real zoza-pipe program as the client and a
// signer of the test's own (the extension behind it is tested in zoza's own tests).
#include "tools/signd/signd.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/status.h"
#include "platform/testing/temp_dir.h"

namespace zsignd {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(SigndProtocol, RequestHeaders) {
  struct Case {
    std::string header;
    bool ok;
    std::string sender;
    size_t recipients, size;
  };
  const Case cases[] = {
      {"ZOZA-SIGN/1\nsize 12", true, "", 0, 12},
      {"ZOZA-SIGN/1\nfrom a@b\nto c@d\nto e@f\nsize 0", true, "a@b", 2, 0},
      {"ZOZA-SIGN/1\nto <>\nsize 5", true, "", 1, 5},
      {"ZOZA-SIGN/2\nsize 1", false, "", 0, 0},
      {"ZOZA-SIGN/1", false, "", 0, 0},                                    // no size
      {"ZOZA-SIGN/1\nsize 1\nsize 2", false, "", 0, 0},                    // two sizes
      {"ZOZA-SIGN/1\nsize -1", false, "", 0, 0},                           //
      {"ZOZA-SIGN/1\nsize 1x", false, "", 0, 0},                           //
      {"ZOZA-SIGN/1\nsize 268435457", false, "", 0, 0},                    // over the limit
      {"ZOZA-SIGN/1\nfrom a@b\nfrom c@d\nsize 1", false, "", 0, 0},        // two senders
      {"ZOZA-SIGN/1\nfrom a@b\r\nsize 1", false, "", 0, 0},                // CR in a value
      {std::string("ZOZA-SIGN/1\nto a\0b\nsize 1", 24), false, "", 0, 0},  // NUL in a value
      {"ZOZA-SIGN/1\nto \nsize 1", false, "", 0, 0},                       // empty address
      {"ZOZA-SIGN/1\nbcc x@y\nsize 1", false, "", 0, 0},                   // unknown line
      {"ZOZA-SIGN/1\nfrom " + std::string(2000, 'a') + "\nsize 1", false, "", 0, 0},
      // What the program's front adds: the data directory it means, and the report it wants.
      {"ZOZA-SIGN/1\nfrom a@b\ndata-dir 2049:1234\nreport yes\nsize 3", true, "a@b", 0, 3},
      {"ZOZA-SIGN/1\ndata-dir 1:2\ndata-dir 1:2\nsize 1", false, "", 0, 0},
      {"ZOZA-SIGN/1\ndata-dir \nsize 1", false, "", 0, 0},
      {"ZOZA-SIGN/1\nreport no\nsize 1", false, "", 0, 0},
      {"ZOZA-SIGN/1\nreport yes\nreport yes\nsize 1", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    Request r;
    std::string why;
    EXPECT_EQ(ParseRequestHeader(c.header, &r, &why), c.ok) << c.header;
    EXPECT_EQ(why.empty(), c.ok) << c.header;
    if (c.ok) {
      EXPECT_EQ(r.sender, c.sender);
      EXPECT_EQ(r.recipients.size(), c.recipients);
      EXPECT_EQ(r.size, c.size);
      std::string again;
      ASSERT_TRUE(FormatRequestHeader(r, &again));
      EXPECT_EQ(again, c.header + "\n\n") << "the header the client side writes";
    }
  }
  Request bad;
  bad.recipients = {"a@b\nsize 1"};
  std::string out;
  EXPECT_FALSE(FormatRequestHeader(bad, &out)) << "an address cannot add a line";
}

TEST(SigndProtocol, StampFieldIsFoundInTheHeaderOnly) {
  EXPECT_TRUE(HasHeaderField("A: 1\r\nx-vxesigprocessed: yes\r\n\r\nbody", "X-VXeSigProcessed"));
  EXPECT_TRUE(HasHeaderField("X-VXeSigProcessed:\n\n", "X-VXeSigProcessed"));
  EXPECT_FALSE(HasHeaderField("A: 1\r\n\r\nX-VXeSigProcessed: yes\r\n", "X-VXeSigProcessed"));
  EXPECT_FALSE(HasHeaderField("X-VXeSigProcessedToo: 1\r\n\r\n", "X-VXeSigProcessed"));
  EXPECT_FALSE(HasHeaderField("A: 1\r\n X-VXeSigProcessed: folded\r\n\r\n", "X-VXeSigProcessed"));
}

// A server on a temporary socket whose signer the test steers, and the real zoza-pipe.
class SigndServer : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = (tmp_.path() / "sign.sock").string();
    Start();
  }
  void TearDown() override { Stop(); }

  void Start(size_t max_clients = 64) {
    ServeOptions o;
    o.socket_path = socket_;
    o.max_clients = max_clients;
    o.timeout_seconds = 5;
    o.drain_seconds = 5;
    o.data_dir_id = "7:9";
    o.announce_path = (tmp_.path() / "announced.sock").string();
    server_ = std::thread([this, o] {
      result_ = Serve(o, [this](const Request& r, std::string_view message, std::string* out,
                                std::string* report) {
        std::lock_guard<std::mutex> lock(mu_);
        ++calls_;
        last_ = r;
        if (fail_) return platform::ERR_MAILCONV_TOO_LARGE;
        *out = "X-Signed: " + r.sender + "\r\n" + std::string(message) + "-- signed\r\n";
        *report = "stdin: result 1 Processed\n";
        return platform::NOERROR;
      });
    });
    for (int i = 0; i < 500 && !fs::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(socket_));
  }
  void Stop() {
    if (!server_.joinable()) return;
    RequestStop();
    server_.join();
    EXPECT_EQ(result_, 0);
  }

  struct Run {
    int code;
    std::string out, err;
  };
  Run Pipe(const std::string& args, const std::string& input) {
    const std::string k = std::to_string(n_++);  // clients run on several threads at once
    const fs::path in = tmp_.path() / ("in" + k), out = tmp_.path() / ("out" + k),
                   err = tmp_.path() / ("err" + k);
    std::ofstream(in, std::ios::binary) << input;
    const std::string cmd = std::string(Z_BIN_DIR) + "/zoza-pipe -s '" + socket_ + "' " + args +
                            " <'" + in.string() + "' >'" + out.string() + "' 2>'" + err.string() +
                            "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }

  // A request written as is (a client of our own need not be the one that wrote it); the answer.
  std::string Raw(const std::string& request) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return "(no connection)";
    }
    (void)!::send(fd, request.data(), request.size(), 0);
    ::shutdown(fd, SHUT_WR);
    char buf[256] = {};
    std::string answer;
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    ::close(fd);
    return answer;
  }

  platform::testing::TempDir tmp_;
  std::string socket_;
  std::thread server_;
  std::atomic<int> result_{-1};
  std::mutex mu_;
  int calls_ = 0;
  bool fail_ = false;
  Request last_;
  std::atomic<int> n_{0};
};

const std::string kMessage = "From: a@example.org\r\nSubject: hi\r\n\r\nbody\r\n";

TEST_F(SigndServer, SignsWithTheEnvelopeGiven) {
  Run r = Pipe("-f s@example.org -t r1@example.org -- r2@example.org", kMessage);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "X-Signed: s@example.org\r\n" + kMessage + "-- signed\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(last_.recipients, (std::vector<std::string>{"r1@example.org", "r2@example.org"}));

  // Binary-safe and larger than any buffer on the way.
  std::string big = "From: a@example.org\r\n\r\n";
  for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7 % 256);
  r = Pipe("", big);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "X-Signed: \r\n" + big + "-- signed\r\n");
}

TEST_F(SigndServer, FailuresFollowTheErrorRule) {
  fail_ = true;
  Run r = Pipe("", kMessage);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kMessage) << "accept: the message goes on unchanged";
  EXPECT_NE(r.err.find("signing failed"), std::string::npos) << r.err;
  r = Pipe("-e tempfail", kMessage);
  EXPECT_EQ(r.code, 75);
  EXPECT_EQ(r.out, "");

  Stop();  // no server at all
  EXPECT_FALSE(fs::exists(socket_)) << "the socket file goes with the server";
  r = Pipe("", kMessage);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kMessage);
  EXPECT_NE(r.err.find("cannot reach the server"), std::string::npos) << r.err;
  r = Pipe("-e tempfail", kMessage);
  EXPECT_EQ(r.code, 75);
  EXPECT_EQ(r.out, "");
}

TEST_F(SigndServer, RefusesWhatWouldChangeTheRequest) {
  Run r = Pipe("-f \"$(printf 'a@b\\nsize 1')\"", kMessage);
  EXPECT_EQ(r.code, 64);
  EXPECT_EQ(r.out, "");
  r = Pipe("-e maybe", kMessage);
  EXPECT_EQ(r.code, 64);
  EXPECT_EQ(calls_, 0);

  // A raw client that lies about the size gets a refusal, not a signature.
  EXPECT_EQ(Raw("ZOZA-SIGN/1\nsize 2\n\nabc"),
            "ZOZA-SIGN/1 FAIL more bytes than the size announced\n");
  EXPECT_EQ(calls_, 0);
}

TEST_F(SigndServer, AnnouncesItselfAndAnswersForItsOwnDataDirectoryOnly) {
  // While it serves, the data directory names its socket, whole.
  const fs::path announced = tmp_.path() / "announced.sock";
  EXPECT_EQ(fs::read_symlink(announced), fs::absolute(socket_));

  const std::string body = "size " + std::to_string(kMessage.size()) + "\n\n" + kMessage;
  EXPECT_EQ(Raw("ZOZA-SIGN/1\ndata-dir 7:8\n" + body),
            "ZOZA-SIGN/1 FAIL this server signs for another data directory\n");
  EXPECT_EQ(calls_, 0);

  // A report comes after the message; a stamped message is signed as `zoza sign` would (the
  // extension counts it), not passed back as it came.
  const std::string stamped = "X-VXeSigProcessed: Yes\r\n" + kMessage;
  const std::string out = "X-Signed: \r\n" + stamped + "-- signed\r\n";
  const std::string report = "stdin: result 1 Processed\n";
  EXPECT_EQ(Raw("ZOZA-SIGN/1\ndata-dir 7:9\nreport yes\nsize " + std::to_string(stamped.size()) +
                "\n\n" + stamped),
            "ZOZA-SIGN/1 OK " + std::to_string(out.size()) + " " + std::to_string(report.size()) +
                "\n" + out + report);
  EXPECT_EQ(calls_, 1);

  Stop();
  EXPECT_FALSE(fs::is_symlink(announced)) << "the announcement goes with the server";
}

TEST_F(SigndServer, StampedMailComesBackAsItWas) {
  const std::string stamped = "X-VXeSigProcessed: Yes\r\n" + kMessage;
  Run r = Pipe("", stamped);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, stamped);
  EXPECT_EQ(calls_, 0);
}

TEST_F(SigndServer, ManyClientsAtOnceWithFewSlots) {
  Stop();
  Start(/*max_clients=*/2);
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < 12; ++i) {
    clients.emplace_back([&, i] {
      const std::string m = kMessage + std::to_string(i) + "\r\n";
      Run r = Pipe("-f c" + std::to_string(i), m);
      if (r.code == 0 && r.out == "X-Signed: c" + std::to_string(i) + "\r\n" + m + "-- signed\r\n")
        ++good;
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(good.load(), 12);
  EXPECT_EQ(calls_, 12);
}

TEST(SigndSocket, LeavesLiveServersAndOtherFilesAlone) {
  platform::testing::TempDir tmp;
  const std::string file = (tmp.path() / "not-a-socket").string();
  std::ofstream(file) << "data";
  ServeOptions o;
  o.socket_path = file;
  EXPECT_EQ(Serve(o, nullptr), 1);
  EXPECT_EQ(Slurp(file), "data");

  // A socket file left behind by a server that died is replaced; the new one is 0660.
  const std::string stale = (tmp.path() / "stale.sock").string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  o.socket_path = stale;
  std::thread t([&] { EXPECT_EQ(Serve(o, nullptr), 0); });
  // Until it answers: the file exists a moment before the server listens on it, and a server
  // that does not answer yet would be taken for a dead one.
  bool answers = false;
  for (int i = 0; i < 500 && !answers; ++i) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
    answers = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (!answers) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(answers);
  struct stat st = {};
  ASSERT_EQ(::stat(stale.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // While it runs, a second server on the same path is refused.
  ServeOptions again = o;
  EXPECT_EQ(Serve(again, nullptr), 1);
  RequestStop();
  t.join();
}

}  // namespace
}  // namespace zsignd
