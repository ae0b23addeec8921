#include "tools/zoza/resident.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/addin/stats.h"
#include "platform/os/process.h"
#include "tools/server/deposit.h"
#include "tools/server/stats_file.h"

namespace zoza::cli {

using namespace platform;

namespace {

// The router as a server installs it: the extension's task gate lets it through.
void PlayRouter() {
  ProcessIdentity id;
  id.version = "zoza 4.10";
  id.title = "Router";
  id.exe_path = (std::filesystem::path(OSGetExecutablePath()).parent_path() / "nrouter").string();
  SetProcessIdentity(id);
}

}  // namespace

int ResidentRouter::Start(Context& ctx) {
  PlayRouter();
  // The databases stay open for the life of the process, so their logs are checkpointed in the
  // background as a server's are (NSFDbSetSyncOnClose(false) is for a process per message: it
  // would checkpoint a small log on the depositing thread every few messages).
  if (!session_.Open(DataDir(ctx))) return kExitFailed;
  std::string error;
  if (STATUS st = host_.Load(&error, zhost::ExtensionHost::Mode::kServerTask); st != NOERROR) {
    host_.Terminate();
    return Fail("cannot load the extension: " + error, st);
  }
  if (host_.entry_status() != NOERROR) {
    // Without its hooks the extension would let every message through unsigned.
    host_.Terminate();
    return Fail("the extension did not start as the router task", host_.entry_status());
  }
  if (STATUS st = host_.Find("RefreshCache", &refresh_, &error); st != NOERROR) {
    host_.Terminate();
    return Fail("RefreshCache: " + error, st);
  }
  return 0;
}

void ResidentRouter::Reload() {
  (void)host_.LoadIniDetails();
  if (refresh_ != nullptr) refresh_(1);
}

void ResidentRouter::Stop() {
  server::MergeStatisticsIntoFile(StatQuery());
  host_.Terminate();
}

STATUS ResidentRouter::Sign(std::string_view sender, const std::vector<std::string>& recipients,
                            std::string_view message, std::string* written) {
  server::DepositOptions options;
  options.sender = sender;
  options.recipients = recipients;
  server::DepositResult result;
  STATUS st = server::DepositMessage(message, options, /*remove=*/true, &result);
  if (st == NOERROR) *written = std::move(result.message);
  return st;
}

int RunResident(Context& ctx, int still_signing,
                const std::function<int(std::function<void()> reload)>& serve) {
  ResidentRouter router;
  if (const int rc = router.Start(ctx); rc != 0) return rc;
  const int rc = serve([&router] { router.Reload(); });
  if (rc == still_signing) std::_Exit(kExitFailed);
  router.Stop();
  return rc == 0 ? 0 : kExitFailed;
}

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  work_.notify_all();
  done_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::Run(const std::function<void()>& job) {
  Job j{&job};
  std::unique_lock<std::mutex> lock(mu_);
  queue_.push_back(&j);
  if (idle_ == 0 && threads_ < max_) {
    ++threads_;
    std::thread([this] { Work(); }).detach();
  }
  work_.notify_one();
  done_.wait(lock, [&] { return j.done; });
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (queue_.empty()) break;
    Job* j = queue_.front();
    queue_.pop_front();
    lock.unlock();
    (*j->fn)();
    lock.lock();
    j->done = true;
    done_.notify_all();
  }
  --threads_;
  done_.notify_all();
}

}  // namespace zoza::cli
