// Depositing an Internet message into mail.box the way the server's SMTP task does (a note
// update in mail.box, so a loaded extension sees it through its mail-box hook), and reading the
// stored message back out as an Internet message.
//
// Thread-safety: any thread, with the platform started; each call uses its own handles.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace zoza::server {

struct DepositOptions {
  std::string sender;                   // envelope sender; empty: the message's From
  std::vector<std::string> recipients;  // envelope recipients; empty: To, Cc and Bcc
  // Store the message as a client that writes rich text does (mailconv ImportOptions::rich_text);
  // it is written back out converted for the Internet.
  bool rich_text = false;
};

struct DepositResult {
  platform::NOTEID note_id = 0;  // the message in mail.box
  std::string message;           // the stored message written back out
  uint32_t defects = 0;          // what the importer found malformed (see mailconv.h)
  std::string bad_address;       // an address refused or left out (see below), UTF-8
};

// Imports `raw` into a new note of mail.box, stores it (raising the mail-box hook) and exports
// it from the items it stored; when a handler of note opens is registered, from the note opened
// again, so that the handler sees the open as when the router takes the message. With `remove`,
// the message is taken out of mail.box afterwards: without a handler of note opens, by rolling
// back the transaction it was stored in, so that no other handle or process sees it and nothing
// of it is written to the file (the mail-box hook still sees the store and the removal). An
// envelope sender or recipient that holds a control character or unbalanced angle brackets refuses
// the message (ERR_MAILCONV_BAD_ADDRESS); such an address in the message itself is left out of its
// recipients and sender. result->bad_address names the first either way. Errors: the importer's,
// the store's (a hook that refused the deposit, a full database), the exporter's; nothing is left
// in mail.box on failure.
platform::STATUS DepositMessage(std::string_view raw, const DepositOptions& options, bool remove,
                                DepositResult* result);

}  // namespace zoza::server
