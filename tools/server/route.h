// Routing: delivering what is in mail.box, as the server's router does.
//
// For each message and each of its Recipients:
//   - a person of this server's directory (any name form, short name or Internet address, in
//     this Notes domain or without a domain) gets a copy in the mail file the directory names;
//   - a group of the directory is expanded into its members (nested groups too);
//   - an address of another domain goes to the outbound folder: the message as an .eml file
//     (one per message, for all its outside recipients) and an .envelope file beside it with
//     the sender and the recipients, for whatever relays it further. Both are named by the
//     message's universal ID; a report's envelope has the null reverse path "MAIL FROM:<>";
//   - an address that looks local but names nobody, that is no valid address (a control
//     character, unbalanced angle brackets), or whose mail file is one of the server's own files
//     (mail.box, names.nsf, the configuration database, notes.ini, or a link to one) gets a
//     non-delivery report back to the sender (itself delivered by the same rules; a report about
//     a report is not made). No mail is ever written into those files.
// A message that was delivered to every recipient (or reported back) leaves mail.box. One that
// hit an error (a mail file that cannot be written, the outbound folder full) stays there with
// its error reported, so nothing is lost and the next run tries again.
//
// A run may be killed at any point: the next run delivers what is left, and no message is
// delivered twice. A copy in a mail file keeps the universal ID of the message in mail.box and is
// written with its objects in one transaction (a second copy finds the first); the report about a
// message and its removal from mail.box are one transaction of mail.box. The same identity stops a
// copy that finds its way back into mail.box: it is already in every mail file it names.
//
// Thread-safety: one routing run at a time per data directory; the platform must be started.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace zoza::server {

struct RouteOptions {
  std::string outbound_dir = "outbound";  // relative to the data directory
  // Internet domains whose addresses are local (an unknown one gets a report rather than being
  // relayed). Empty: the domains of the directory's people's Internet addresses.
  std::vector<std::string> local_internet_domains;
};

struct RouteReport {
  size_t messages = 0;         // messages looked at
  size_t delivered_local = 0;  // copies put into mail files
  size_t outbound = 0;         // messages written to the outbound folder
  size_t reports = 0;          // non-delivery reports made
  size_t left = 0;             // messages left in mail.box because of an error
  std::vector<std::string> errors;
};

platform::STATUS RouteMailBox(const RouteOptions& options, RouteReport* report);

}  // namespace zoza::server
