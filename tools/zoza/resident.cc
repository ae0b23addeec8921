#include "tools/zoza/resident.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/server/deposit.h"

namespace zoza::cli {

using namespace platform;

int ResidentRouter::Start(Context& ctx) {
  // The databases stay open for the life of the process, so their logs are checkpointed in the
  // background as a server's are (NSFDbSetSyncOnClose(false) is for a process per message: it
  // would checkpoint a small log on the depositing thread every few messages).
  if (!run_.Start(ctx, "router", zhost::ExtensionHost::Mode::kServerTask)) return kExitFailed;
  zhost::ExtensionHost& host = run_.host();
  if (host.entry_status() != NOERROR) {
    // Without its hooks the extension would let every message through unsigned.
    run_.End();
    return Fail("the extension did not start as the router task", host.entry_status());
  }
  std::string error;
  if (STATUS st = host.Find("RefreshCache", &refresh_, &error); st != NOERROR) {
    run_.End();
    return Fail("RefreshCache: " + error, st);
  }
  return 0;
}

void ResidentRouter::Reload() {
  (void)run_.host().LoadIniDetails();
  if (refresh_ != nullptr) refresh_(1);
}

STATUS ResidentRouter::Sign(std::string_view sender, const std::vector<std::string>& recipients,
                            std::string_view message, std::string* written, std::string* report) {
  server::DepositOptions options;
  options.sender = sender;
  options.recipients = recipients;
  server::DepositResult result;
  // Only a report needs the message's own result: the milter asks for none.
  std::optional<StatThreadTally> tally;
  if (report != nullptr) tally.emplace();
  STATUS st = server::DepositMessage(message, options, /*remove=*/true, &result);
  if (st != NOERROR) return st;
  *written = std::move(result.message);
  if (report != nullptr) {
    const std::string label = "stdin";
    *report = LeftOutAddressLine(label, result) + ResultText(label, *tally) + "\n";
  }
  return NOERROR;
}

int RunResident(Context& ctx, int still_signing,
                const std::function<int(std::function<void()> reload)>& serve,
                int statistics_seconds) {
  ResidentRouter router;
  if (const int rc = router.Start(ctx); rc != 0) return rc;
  // The statistics are added from a thread of their own, which the daemon's loop never waits for.
  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  std::thread keeper([&] {
    std::unique_lock<std::mutex> lock(mu);
    while (
        !changed.wait_for(lock, std::chrono::seconds(statistics_seconds), [&] { return stopping; }))
      router.KeepStatistics();
  });
  const int rc = serve([&router] { router.Reload(); });
  {
    std::lock_guard<std::mutex> lock(mu);
    stopping = true;
  }
  changed.notify_all();
  keeper.join();
  if (rc == still_signing) std::_Exit(kExitFailed);
  router.Stop();
  return rc == 0 ? 0 : kExitFailed;
}

}  // namespace zoza::cli
