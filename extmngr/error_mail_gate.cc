#include "extmngr/error_mail_gate.h"

#include <cinttypes>
#include <cstdio>

#include "platform/storage/nsf.h"

namespace zodi {
using namespace platform;

namespace {

constexpr int64_t kIntervalSeconds = kErrorMailRepeatMinutes * 60;

std::string FormatEntry(uint64_t key, int64_t seconds) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%016" PRIx64 " %" PRId64, key, seconds);
  return buf;
}

bool ParseEntry(const std::string& entry, uint64_t* key, int64_t* seconds) {
  int used = 0;
  return std::sscanf(entry.c_str(), "%16" SCNx64 " %" SCNd64 "%n", key, seconds, &used) == 2 &&
         static_cast<size_t>(used) == entry.size();
}

void Mix(uint64_t* h, std::string_view part) {
  for (unsigned char c : part) {
    *h ^= c;
    *h *= 1099511628211ull;
  }
  // A separator that no text holds, so that ("ab", "c") and ("a", "bc") differ.
  *h ^= 0x100;
  *h *= 1099511628211ull;
}

// Whether the committed record already holds `key` within the interval. Such an entry stays
// true until its hour is out (a record is only ever rewritten with the entries still inside the
// interval), so a "no" read without a transaction cannot be wrong; anything else is decided in
// the transaction.
bool RecordedRecently(DBHANDLE db, std::string_view lmbcs_server, uint64_t key,
                      int64_t now_seconds) {
  UniqueNote profile;
  if (NSFProfileOpen(db, kErrorMailProfile, lmbcs_server, false, profile.out()) != NOERROR)
    return false;
  for (const std::string& entry : NSFItemGetTextList(profile.get(), kSentMailsItem)) {
    uint64_t k = 0;
    int64_t sent = 0;
    if (ParseEntry(entry, &k, &sent) && k == key && now_seconds >= sent &&
        now_seconds - sent < kIntervalSeconds)
      return true;
  }
  return false;
}

}  // namespace

uint64_t ErrorMailKey(std::string_view server, std::string_view message, STATUS status,
                      std::string_view recipients) {
  uint64_t h = 1469598103934665603ull;
  Mix(&h, server);
  Mix(&h, message);
  Mix(&h, std::to_string(status));
  Mix(&h, recipients);
  return h;
}

bool ShouldSendErrorMail(std::vector<std::string>* entries, uint64_t key, int64_t now_seconds) {
  std::vector<std::string> kept;
  bool sent_recently = false;
  for (const std::string& entry : *entries) {
    uint64_t k = 0;
    int64_t sent = 0;
    if (!ParseEntry(entry, &k, &sent)) continue;
    int64_t age = now_seconds - sent;
    if (age < 0 || age >= kIntervalSeconds) continue;
    sent_recently = sent_recently || k == key;
    kept.push_back(entry);
  }
  if (!sent_recently) {
    kept.push_back(FormatEntry(key, now_seconds));
    if (kept.size() > kMaxRememberedErrorMails)
      kept.erase(kept.begin(), kept.end() - static_cast<ptrdiff_t>(kMaxRememberedErrorMails));
  }
  *entries = std::move(kept);
  return !sent_recently;
}

bool ClaimErrorMail(DBHANDLE db, std::string_view lmbcs_server, uint64_t key, int64_t now_seconds) {
  // Most claims are of a line mailed moments ago (every process start logs the same banner): the
  // transaction, which takes a connection of its own, cost such a short-lived process more than
  // the rest of the check.
  if (RecordedRecently(db, lmbcs_server, key, now_seconds)) return false;
  if (NSFDbTransactionBegin(db) != NOERROR) return true;
  bool send = true;
  UniqueNote profile;
  STATUS st = NSFProfileOpen(db, kErrorMailProfile, lmbcs_server, true, profile.out());
  if (st == NOERROR) {
    std::vector<std::string> entries = NSFItemGetTextList(profile.get(), kSentMailsItem);
    send = ShouldSendErrorMail(&entries, key, now_seconds);
    // Only a mail that goes out changes the record; the entries that expired go with the next.
    if (send) st = NSFItemSetTextList(profile.get(), kSentMailsItem, entries, 0);
    if (send && st == NOERROR) st = NSFProfileUpdate(profile.get());
  }
  profile.reset();
  if (st != NOERROR) {
    static_cast<void>(NSFDbTransactionRollback(db));  // nothing to keep; the mail goes out
    return true;
  }
  return NSFDbTransactionCommit(db) != NOERROR || send;
}

}  // namespace zodi
