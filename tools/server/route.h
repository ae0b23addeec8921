// Routing: delivering what is in mail.box, as the server's router does.
//
// For each message and each of its Recipients:
//   - a person of this server's directory (any name form, short name or Internet address, in
//     this Notes domain or without a domain) gets a copy in the mail file the directory names;
//   - a group of the directory is expanded into its members (nested groups too);
//   - an address of another domain goes to the outbound folder: the message as an .eml file
//     (one per message, for all its outside recipients) and an .envelope file beside it with
//     the sender and the recipients, for whatever relays it further;
//   - an address that looks local but names nobody gets a non-delivery report back to the
//     sender (itself delivered by the same rules; a report about a report is not made).
// A message that was delivered to every recipient (or reported back) leaves mail.box. One that
// hit an error (a mail file that cannot be written, the outbound folder full) stays there with
// its error reported, so nothing is lost and the next run tries again.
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
