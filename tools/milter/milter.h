// The milter daemon: an MTA (Postfix, Sendmail) hands each message over through libmilter; the
// daemon gathers the envelope, the header fields and the body, has the message signed, and hands
// back the fewest edits that make the MTA's copy the signed one (edits.h). The MTA keeps the
// message in its queue all along, so a daemon that stops or fails loses nothing.
//
// Outcomes of a message:
//   - it carries the stamp field already (processed here or by another server): accepted as it
//     is, without signing;
//   - signing fails, or the message is larger than a stored message may be: OnError::kAccept lets
//     it go on unchanged with a log line, OnError::kTempfail has the MTA keep it and retry later;
//   - else the edits are applied; a message the extension did not change gets none.
//
// Threads: libmilter runs one thread per SMTP session; `sign` is called from all of them at once
// and must allow that. `reload` runs on the thread that called RunMilter, never at the same time
// as itself, while messages are being signed.
// Signals: RunMilter takes SIGHUP (reload), SIGTERM and SIGINT (stop) for the process: libmilter's
// own signal thread would treat SIGHUP as a stop. On a stop, no new message is taken, the messages
// being signed are finished (up to `drain_seconds`), and RunMilter returns.
// Lifetimes: RunMilter runs once per process (libmilter keeps global state).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace zmilter {

struct Envelope {
  std::string sender;                   // MAIL FROM without its angle brackets; empty: null sender
  std::vector<std::string> recipients;  // RCPT TO, likewise
};

// Writes into *written the message as the extension left it. A failure is the STATUS.
using SignFn = std::function<platform::STATUS(const Envelope& envelope, std::string_view message,
                                              std::string* written)>;

enum class OnError { kAccept, kTempfail };

struct MilterOptions {
  std::string socket;  // libmilter's form: "inet:PORT@HOST", "inet6:...", "unix:/path"
  OnError on_error = OnError::kAccept;
  // The field that marks a message as signed already (names compare without regard to case).
  std::string stamp_field = "X-VXeSigProcessed";
  // How long the MTA may leave the daemon waiting for its next command (libmilter's timeout).
  int timeout_seconds = 600;
  int drain_seconds = 60;
  std::function<void()> reload;  // on SIGHUP; may be empty
};

// Serves the MTA until SIGTERM or SIGINT. Returns 0; 1 after logging why the socket could not be
// opened or libmilter failed; kStillSigning when messages were still being signed after
// drain_seconds: `sign` may still be running then, so the caller must leave what it uses (the
// loaded extension) in place and end the process.
inline constexpr int kStillSigning = 3;
int RunMilter(const MilterOptions& options, SignFn sign);

// One log line to standard error ("zoza milter: " + text), whole even when threads log at once.
void LogLine(std::string_view text);

// "<a@b>" -> "a@b"; other text unchanged.
std::string StripAngleBrackets(std::string_view address);

}  // namespace zmilter
