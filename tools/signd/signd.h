// The resident signer behind `zoza-pipe`: a mail pipe (a content filter, a delivery script) that
// runs one program per message hands each message to a process that has the extension loaded
// already, instead of starting `zoza sign` (which loads the libraries, opens the databases and
// reads the configuration every time) for each one.
//
// Protocol, over a Unix stream socket, one message per connection (all counts decimal, every line
// ends with a single LF):
//
//   request:   ZOZA-SIGN/1 LF
//              from SENDER LF          at most once; none: the message's From
//              to RECIPIENT LF         any number up to kMaxRecipients; none: To, Cc and Bcc
//              data-dir DEV:INO LF     optional: the data directory the client means (device and
//                                      inode of its folder); another server's refuses the request
//              report yes LF           optional: the answer carries what `zoza sign` would print
//              size N LF               the message's size in bytes, at most kMaxMessageBytes
//              LF
//              N bytes                 the message as it would be given to `zoza sign`
//
//   response:  ZOZA-SIGN/1 OK N LF, then N bytes: the message as `zoza sign` writes it
//              ZOZA-SIGN/1 OK N M LF (with "report yes"), then N bytes of message and M bytes of
//                 the lines `zoza sign` prints about it on standard error
//              ZOZA-SIGN/1 FAIL TEXT LF: it was not signed, TEXT says why (one line, for a log)
//
// Addresses are data: a value holding CR, LF or NUL refuses the request; the deposit checks the
// rest of an address as it checks an SMTP envelope. A message that carries the stamp field (signed
// here or by another server) comes back as it was sent, unless the client asked for a report: it
// stands in for a `zoza sign` run, which deposits every message and counts it.
//
// The `zoza` program's front (tools/zoza/front.c) is the client that sends data-dir and report: a
// `zoza sign --task router --remove` of a data directory whose server announces itself (below)
// becomes such a request, and a refusal or a missing server makes it an ordinary run.
//
// Access: whoever may connect to the socket may have mail signed as any sender of the
// organisation, exactly as whoever may write to the server's mail.box. The socket is created
// with mode 0660 (owner and group of the daemon); put it in a folder only the mail system can
// reach. There is no TCP form on purpose.
//
// Threads: connections are served by up to `max_clients` threads of a zhost::WorkerPool, started
// as needed and kept (further clients wait in the listen queue); `sign` is called from all of them
// at once and must allow that. `reload` runs on the thread that called Serve, never at the same
// time as itself.
//
// Signals: Serve takes SIGHUP (reload), SIGTERM and SIGINT (stop) for the process. On a stop, no
// new connection is taken, the messages being signed are finished (up to `drain_seconds`), and
// Serve returns.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace zsignd {

// Named limits, each with its reason.
// A stored message may be no larger (mailconv's own limit): a larger one could never be signed.
inline constexpr size_t kMaxMessageBytes = 256u * 1024 * 1024;
// The envelope of the largest mailing an MTA hands to one delivery (Postfix defaults to 1000
// recipients per SMTP transaction; a pipe may get them all at once).
inline constexpr size_t kMaxRecipients = 100000;
// An address line: SMTP allows 256 octets for a path; the rest is room for the keyword.
inline constexpr size_t kMaxLine = 1024;

inline constexpr std::string_view kVersionLine = "ZOZA-SIGN/1";

struct Request {
  std::string sender;  // empty: the message's From
  std::vector<std::string> recipients;
  std::string data_dir;  // "DEV:INO", or empty: whichever the server has
  bool report = false;
  size_t size = 0;  // of the message that follows the header
};

// Reads the request header: the text before the blank line, without it. False with *why set when
// it is not a well-formed header of this protocol.
bool ParseRequestHeader(std::string_view header, Request* request, std::string* why);

// The header of a request (ending with the blank line). False when an address cannot be sent.
bool FormatRequestHeader(const Request& request, std::string* out);

// Whether the message's header holds a field of this name (compared without regard to ASCII
// case), its fields split as the mail importer splits them.
bool HasHeaderField(std::string_view message, std::string_view name);

// Signs `message` for `request`'s envelope; *written: the message as the extension left it, and
// *report (asked for by request.report) the lines `zoza sign` prints about it.
using SignFn = std::function<platform::STATUS(const Request& request, std::string_view message,
                                              std::string* written, std::string* report)>;

// A data directory as requests name it: "DEV:INO" of the folder, or empty when it cannot be read.
std::string DataDirId(const std::string& path);

// The name under which a server announces its socket in its data directory: a symbolic link to
// the socket, made while it serves.
inline constexpr std::string_view kAnnounceName = "zoza-serve.sock";

struct ServeOptions {
  std::string socket_path;
  // The data directory served ("DEV:INO", see DataDirId): a request for another is refused.
  std::string data_dir_id;
  // Where to announce the socket (a symbolic link to it, replaced when it is a link left by a
  // server that ended without removing it; removed at the stop); empty: nowhere.
  std::string announce_path;
  // The field that marks a message as signed already.
  std::string stamp_field = "X-VXeSigProcessed";
  // How long a client may take to send its request or read its answer.
  int timeout_seconds = 300;
  int drain_seconds = 60;
  size_t max_clients = 64;
  std::function<void()> reload;  // on SIGHUP; may be empty
};

// Serves until SIGTERM, SIGINT or RequestStop. Returns 0; 1 after logging why the socket could not
// be opened; kStillSigning when messages were still being signed after drain_seconds: `sign` may
// still be running then, so the caller must leave what it uses (the loaded extension) in place and
// end the process.
inline constexpr int kStillSigning = 3;
int Serve(const ServeOptions& options, SignFn sign);

// Asks a running Serve to stop as SIGTERM would (for a host that stops it from another thread).
void RequestStop();

// One log line to standard error ("zoza serve: " + text), whole even when threads log at once.
void LogLine(std::string_view text);

}  // namespace zsignd
