// Mail: building a message and depositing it in the server's mail box ("mail.box" in the data
// directory), from where the router delivers it. A deposit is a note update in mail.box, so it
// raises the mail-box extension hook like any other deposit.
//
// Thread-safety: as for notes and databases (a message handle belongs to one thread at a time).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/base/unique_handle.h"

namespace platform {

inline constexpr std::string_view kMailBoxPath = "mail.box";

// Opens the mail box of `server` for depositing; "" or this server's own name mean the local one
// (ERR_MAIL_NO_MAILBOX for another server's, or when the data directory has no mail.box).
[[nodiscard]] STATUS MailOpenMessageFile(std::string_view server, DBHANDLE* out);
[[nodiscard]] STATUS MailCloseMessageFile(DBHANDLE mailbox);

// A new, empty message in the mail box.
[[nodiscard]] STATUS MailCreateMessage(DBHANDLE mailbox, NOTEHANDLE* out);
[[nodiscard]] STATUS MailCloseMessage(NOTEHANDLE message);

using UniqueMailFile = UniqueHandle<DBHANDLE, &MailCloseMessageFile>;
using UniqueMessage = UniqueHandle<NOTEHANDLE, &MailCloseMessage>;

// A text header item (summary), replacing any item of the name.
[[nodiscard]] STATUS MailAddHeaderItem(NOTEHANDLE message, std::string_view name,
                                       std::string_view value);
// A time header item (ComposedDate, PostedDate, ...).
[[nodiscard]] STATUS MailAddHeaderTime(NOTEHANDLE message, std::string_view name,
                                       const TIMEDATE& value);
// A text-list header item from a LIST built with ListAllocate/ListAddEntry (without the type
// word), e.g. SendTo.
[[nodiscard]] STATUS MailAddHeaderItemByHandle(NOTEHANDLE message, std::string_view name,
                                               std::span<const BYTE> list);
// The Recipients item (the addresses the router delivers to) from a LIST.
[[nodiscard]] STATUS MailAddRecipientsItem(NOTEHANDLE message, std::span<const BYTE> list);

// A plain-text body built line by line and stored as one text/plain MIME part (UTF-8).
struct MailBody {
  std::string text;  // LMBCS
};
[[nodiscard]] STATUS MailCreateBodyItem(MailBody* body);
[[nodiscard]] STATUS MailAppendBodyItemLine(MailBody* body, std::string_view line);
[[nodiscard]] STATUS MailAddBodyItem(NOTEHANDLE message, const MailBody& body);

// Deposits the message: sets PostedDate when it is missing and stores the note in the mail box.
// ERR_MAIL_NO_RECIPIENTS when it has no Recipients item. The status of the store (a full or
// locked database, a hook that refused the deposit) is returned as it is.
[[nodiscard]] STATUS MailTransferMessageLocal(NOTEHANDLE message);

}  // namespace platform
