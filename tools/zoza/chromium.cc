/*
 * Turns an HTML string into a PNG file by running a Chromium program headless. RenderPng finds the
 * browser with FindChromium, writes the page into a TempFolder, starts the browser through
 * RunBrowser with a screenshot flag that points into the same folder, and then reads back the
 * browser's log and picture. The profile, page, log and picture all live in that folder, so they
 * are removed whichever way RenderPng returns. The picture is copied to `png` only after its first
 * bytes are checked against the PNG signature.
 */
#include "tools/zoza/chromium.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/zoza/cli.h"

namespace zoza::preview {

namespace fs = std::filesystem;

namespace {

constexpr char kInstallHint[] =
    "headless Chromium is needed for a PNG preview; install it (Debian: apt-get install chromium) "
    "or set ZOZA_CHROMIUM to the browser program, or write the preview as HTML (-o FILE.html)";

// A temporary folder removed with its contents when the object goes.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the trailing XXXXXX in place, so the string's buffer ends up holding the
    // created name; on failure path_ stays empty, and RenderPng tests for that.
    std::string tmpl = (fs::temp_directory_path() / "zoza-render-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened yields an empty string, which the callers read as "the browser said
// nothing" or "no picture".
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The end of the browser's output, for an error message.
std::string Tail(const std::string& text) {
  constexpr size_t kTail = 1500;
  // For example, a 2000-byte log keeps its last 1500 bytes behind "..."; a log of 1500 bytes or
  // fewer passes unchanged.
  return text.size() <= kTail ? text : "..." + text.substr(text.size() - kTail);
}

// Runs the program in a process group of its own with its output in `log`. Returns its exit
// status (as waitpid gives it), or -1 when it could not start or passed the time limit (its whole
// group is killed then; *timed_out says which).
int RunBrowser(const std::vector<std::string>& args, const fs::path& log,
               std::chrono::seconds limit, bool* timed_out) {
  *timed_out = false;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::setpgid(0, 0);
    // The log is opened in the child, after the fork; if it cannot be opened, the browser writes
    // to the outputs it inherited.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = ::open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    // Standard input comes from /dev/null, so the browser never reads the caller's input.
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here: whichever runs first, the group exists before a kill
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // EINTR only means a signal interrupted the wait, so the loop tries again; any other error
    // returns -1 with *timed_out still false.
    if (done < 0 && errno != EINTR) return -1;
    // Killing the negative pid reaches the whole process group, helpers included; the blocking
    // waitpid that follows reaps the browser.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      *timed_out = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Helpers the browser started and left behind go with it.
  ::kill(-pid, SIGKILL);
  return status;
}

}  // namespace

fs::path FindChromium() {
  // A set ZOZA_CHROMIUM decides alone: if it names nothing executable, the result is empty and the
  // PATH is not searched.
  if (const char* env = std::getenv("ZOZA_CHROMIUM"); env != nullptr && *env != '\0') {
    return ::access(env, X_OK) == 0 ? fs::path(env) : fs::path();
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::vector<std::string> folders;
  // An empty PATH entry stands for the current folder; when PATH is unset, /usr/bin and /bin are
  // searched.
  for (std::string d; std::getline(dirs, d, ':');) folders.push_back(d.empty() ? "." : d);
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    for (const std::string& d : folders) {
      fs::path candidate = fs::path(d) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return {};
}

std::string MissingChromiumError() {
  return std::getenv("ZOZA_CHROMIUM") != nullptr
             ? std::string("ZOZA_CHROMIUM names no program that can run; ") + kInstallHint
             : std::string("Chromium is not installed; ") + kInstallHint;
}

bool RenderPng(const std::string& html, const fs::path& png, const RenderOptions& options,
               std::string* error) {
  const fs::path browser = FindChromium();
  if (browser.empty()) {
    *error = MissingChromiumError();
    return false;
  }
  // work must outlive every use of page, shot and log below; its destructor deletes all of them on
  // each return.
  TempFolder work;
  if (work.path().empty()) {
    *error = "cannot create a temporary folder for the browser";
    return false;
  }
  const fs::path page = work.path() / "preview.html", shot = work.path() / "preview.png",
                 log = work.path() / "browser.log";
  {
    std::ofstream out(page, std::ios::binary);
    out << html;
    // The inner scope closes the stream before the browser opens the page; flush reports a write
    // that failed.
    if (!out.flush()) {
      *error = "cannot write the page for the browser into " + work.path().string();
      return false;
    }
  }
  const std::vector<std::string> args = {
      browser.string(),
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-dev-shm-usage",
      "--hide-scrollbars",
      "--user-data-dir=" + (work.path() / "profile").string(),
      "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
      "--screenshot=" + shot.string(),
      "file://" + page.string(),
  };
  bool timed_out = false;
  const int status = RunBrowser(args, log, options.time_limit, &timed_out);
  const std::string said = Tail(Slurp(log));
  if (timed_out) {
    *error = browser.string() + " did not finish within " +
             std::to_string(options.time_limit.count()) + " s and was stopped";
    return false;
  }
  // -1 covers a failed fork or wait, death by a signal fails WIFEXITED, and exit 127 is what the
  // child returns when execv fails; the exit number is added only for a normal exit.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error =
        browser.string() + " failed" +
        (WIFEXITED(status) && status != -1 ? " (exit " + std::to_string(WEXITSTATUS(status)) + ")"
                                           : std::string()) +
        (said.empty() ? "" : ": " + said);
    return false;
  }
  const std::string picture = Slurp(shot);
  // A zero exit is not enough: the screenshot file must exist and begin with the PNG signature.
  if (!picture.starts_with("\x89PNG\r\n\x1a\n")) {
    *error = browser.string() + " wrote no picture" + (said.empty() ? "" : ": " + said);
    return false;
  }
  // Through WriteOutput, png is written under a temporary name and then renamed, so it is whole or
  // absent; a path of "-" goes to standard output.
  if (!cli::WriteOutput(png.string(), picture, STDOUT_FILENO)) {
    *error = "cannot write " + png.string();
    return false;
  }
  return true;
}

}  // namespace zoza::preview
