/*
 * Builds a mail message as a note in the local mail box and deposits it by storing that note. The
 * caller opens the mail box, creates a message and adds header items to the note. A MailBody
 * collects the body text apart from the note, and MailAddBodyItem writes it as one MIME part.
 * MailTransferMessageLocal then stores the note, and nothing is deposited before that call.
 */
#include "platform/mail/mail.h"

#include <strings.h>

#include "platform/addin/server.h"
#include "platform/ods/mime.h"
#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"

namespace platform {
namespace {

// An empty name means this server. Otherwise the name must match this server's own name byte for
// byte, ignoring ASCII case only, with no name-form parsing. If this server's name cannot be read,
// the answer is false.
bool IsLocalServer(std::string_view server) {
  if (server.empty()) return true;
  std::string own;
  if (AddInGetServerName(&own) != NOERROR) return false;
  std::string_view mine(own);
  return mine.size() == server.size() &&
         ::strncasecmp(mine.data(), server.data(), mine.size()) == 0;
}

}  // namespace

STATUS MailOpenMessageFile(std::string_view server, DBHANDLE* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  *out = NULLHANDLE;
  // Another server's mail box is never opened here; it is reported the same way as a missing mail
  // box.
  if (!IsLocalServer(server)) return ERR_MAIL_NO_MAILBOX;
  STATUS st = NSFDbOpen(kMailBoxPath, out);
  // A missing mail box database becomes ERR_MAIL_NO_MAILBOX; every other open status passes
  // through unchanged.
  return st == ERR_DB_NOT_FOUND ? ERR_MAIL_NO_MAILBOX : st;
}

STATUS MailCloseMessageFile(DBHANDLE mailbox) {
  return NSFDbClose(mailbox);
}

STATUS MailCreateMessage(DBHANDLE mailbox, NOTEHANDLE* out) {
  return NSFNoteCreate(mailbox, out);
}

STATUS MailCloseMessage(NOTEHANDLE message) {
  return NSFNoteClose(message);
}

STATUS MailAddHeaderItem(NOTEHANDLE message, std::string_view name, std::string_view value) {
  return NSFItemSetText(message, name, value);
}

STATUS MailAddHeaderTime(NOTEHANDLE message, std::string_view name, const TIMEDATE& value) {
  return NSFItemSetTime(message, name, value);
}

STATUS MailAddHeaderItemByHandle(NOTEHANDLE message, std::string_view name,
                                 std::span<const BYTE> list) {
  std::vector<std::string_view> entries;
  // The list is parsed only to check it, and the entries are not used. A malformed list fails
  // here, before the existing item is deleted, so the note keeps its old value.
  STATUS st = ReadTextList(list, false, &entries);
  if (st != NOERROR) return st;
  st = NSFItemDelete(message, name);
  // A name with no item yet is not an error, so this call both adds and replaces.
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  return NSFItemAppend(message, ITEM_SUMMARY, name, TYPE_TEXT_LIST, list);
}

STATUS MailAddRecipientsItem(NOTEHANDLE message, std::span<const BYTE> list) {
  return MailAddHeaderItemByHandle(message, "Recipients", list);
}

STATUS MailCreateBodyItem(MailBody* body) {
  if (body == nullptr) return ERR_INVALID_ARGUMENT;
  body->text.clear();
  return NOERROR;
}

STATUS MailAppendBodyItemLine(MailBody* body, std::string_view line) {
  if (body == nullptr) return ERR_INVALID_ARGUMENT;
  body->text.append(line);
  body->text.append("\r\n");
  return NOERROR;
}

STATUS MailAddBodyItem(NOTEHANDLE message, const MailBody& body) {
  MIME_PART header;
  header.Flags = MIME_PART_HAS_HEADERS;
  header.PartType = MIME_PART_BODY;
  // The body is kept in LMBCS while it is built and is converted to UTF-8 only here, to match the
  // charset declared in the part headers.
  std::string utf8 = LmbcsToUtf8(body.text);
  std::vector<BYTE> data;
  STATUS st = AppendMimePart(header, "",
                             "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                             "Content-Transfer-Encoding: 8bit\r\n\r\n",
                             utf8, false, &data);
  if (st != NOERROR) return st;
  st = NSFItemDelete(message, "Body");
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  // Flags 0: unlike the header items, Body is not a summary item.
  return NSFItemAppend(message, 0, "Body", TYPE_MIME_PART, data);
}

STATUS MailTransferMessageLocal(NOTEHANDLE message) {
  // The deposit is refused before any change is made to the note.
  if (!NSFItemIsPresent(message, "Recipients")) return ERR_MAIL_NO_RECIPIENTS;
  // PostedDate is set only when absent, so a caller's own PostedDate is kept. A retry after a
  // failed store finds the one already set.
  if (!NSFItemIsPresent(message, "PostedDate")) {
    STATUS st = NSFItemSetTime(message, "PostedDate", CurrentTimeDate());
    if (st != NOERROR) return st;
  }
  return NSFNoteUpdate(message, 0);
}

}  // namespace platform
