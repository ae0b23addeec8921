/*
 * Sends a logged line to its two outputs besides the console: an error mail to the administrators
 * and a Log document in the configuration database. MailLogLine reads the ErrorRecipients field of
 * the database profile and asks the error-mail gate whether this server may send this exact mail
 * now. Only then does EmailLogMessage build the mail and deposit it in the local mail box. Each
 * function opens its own handles and keeps no state. Its own failures go to standard output, since
 * logging them would come back into the logging.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "extmngr/error_mail_gate.h"
#include "extmngr/log.h"
#include "extmngr/log_output.h"
#include "extmngr/settings.h"
#include "platform/addin/log.h"
#include "platform/base/status.h"
#include "platform/mail/mail.h"
#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"

namespace zodi {
using namespace platform;

namespace {

// Failures of the logging itself cannot be logged: they go to standard output.
void Internal(const char* format, int value = 0) {
  // The format takes at most one int conversion, which is filled from `value`; a format without
  // one simply ignores it.
  std::printf(format, value);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// Writes the same shape as LogLine's out-of-memory output: the fixed text, then the line that
// could not be logged, then an END ERROR marker.
void InternalWithMessage(const char* what, const std::string& message) {
  std::fputs(what, stdout);
  std::fputs(message.c_str(), stdout);
  std::fputs("\nEND ERROR\n", stdout);
  std::fflush(stdout);
}

}  // namespace

void MailLogLine(const std::string& lmbcs_message, STATUS status) {
  std::string server;
  GetServerName(&server);
  UniqueDb db;
  STATUS st = OpenZozaDatabase(db.out());
  if (st != NOERROR) {
    // This goes straight to the console and not through LogLine, because a level-1 LogLine would
    // reach MailLogLine again.
    AddInLogMessageText("Failed to open zoza database for MailLog", st);
    return;
  }
  WORD type = 0;
  std::vector<BYTE> value;
  if (NSFProfileGetField(db.get(), kZozaProfile, "", "ErrorRecipients", &type, &value) != NOERROR)
    return;
  if (type != TYPE_TEXT) {
    Internal("MAILSIG-INTERNALERROR-EmailLogMessage-Failed ErrorRecipients not TEXT.");
    return;
  }
  // A stored value starts with its two-byte type word, which is skipped. For example, {type low,
  // type high, 'a', 'b'} gives "ab". A value shorter than two bytes gives an empty text, and then
  // no mail is sent.
  std::string recipients(value.begin() + (value.size() >= 2 ? 2 : value.size()), value.end());
  if (recipients.empty()) return;
  // An identical mail sent by any process of this server within the interval is not sent again.
  std::string lmbcs_server = Utf8ToLmbcs(server);
  // The key covers the LMBCS server name, message, status and recipients, so a change in any of
  // them counts as a different mail.
  uint64_t key = ErrorMailKey(lmbcs_server, lmbcs_message, status, recipients);
  if (!ClaimErrorMail(db.get(), lmbcs_server, key, TimeDateToUnix(CurrentTimeDate()))) return;
  EmailLogMessage(server, lmbcs_message, status, recipients);
}

void EmailLogMessage(const std::string& server_name, const std::string& message, STATUS status,
                     const std::string& recipients) {
  // EmailLogMessage is also called from outside MailLogLine, so it silences the hooks itself. A
  // nested HookSilence restores the earlier state when it goes.
  HookSilence silence;
  UniqueMailFile mailbox;
  STATUS st = MailOpenMessageFile("", mailbox.out());
  if (st != NOERROR) {
    Internal("MAILSIG-INTERNALERROR-EmailLogMessage-Failed MailOpenMessageFile %d.", st);
    return;
  }
  UniqueMessage mail;
  if (MailCreateMessage(mailbox.get(), mail.out()) != NOERROR) return;
  // The recipients text is one entry, whatever it holds: administrators write one address or a
  // group name there.
  std::vector<BYTE> recipient_list;
  std::vector<BYTE> sendto_list;
  bool lists_ok = true;
  // Recipients and SendTo each get their own one-entry list of the same text. If either list
  // fails, no mail is built at all.
  if ((st = ListAllocate(0, false, &recipient_list)) != NOERROR ||
      (st = ListAddEntry(&recipient_list, false, 0, recipients)) != NOERROR) {
    Internal("MAILSIG-INTERNALERROR-EmailLogMessage-Failed ListAllocate Recipients %d.", st);
    lists_ok = false;
  } else if ((st = ListAllocate(0, false, &sendto_list)) != NOERROR ||
             (st = ListAddEntry(&sendto_list, false, 0, recipients)) != NOERROR) {
    Internal("MAILSIG-INTERNALERROR-EmailLogMessage-Failed ListAllocate SendTo %d.", st);
    lists_ok = false;
  }
  if (lists_ok) {
    TIMEDATE now = CurrentTimeDate();
    // Lists built above and fixed texts on a message we hold: adding them cannot fail.
    (void)MailAddRecipientsItem(mail.get(), recipient_list);
    (void)MailAddHeaderItemByHandle(mail.get(), "SendTo", sendto_list);
    (void)MailAddHeaderItem(mail.get(), "Subject", "Error from DIROVIDIVA");
    (void)MailAddHeaderItem(mail.get(), "From", "VX Zodi Ruzadavez");
    (void)MailAddHeaderTime(mail.get(), "ComposedDate", now);
    MailBody body;
    // The && chain stops at the first failing step. The body lines are the server name (converted
    // here), the message (already LMBCS from MailLogLine) and the status text.
    bool body_ok = MailCreateBodyItem(&body) == NOERROR &&
                   MailAppendBodyItemLine(&body, Utf8ToLmbcs(server_name)) == NOERROR &&
                   MailAppendBodyItemLine(&body, message) == NOERROR &&
                   MailAppendBodyItemLine(&body, std::string(StatusText(status))) == NOERROR &&
                   MailAddBodyItem(mail.get(), body) == NOERROR;
    if (body_ok) {
      (void)MailAddHeaderTime(mail.get(), "PostedDate", CurrentTimeDate());
      // A mail is transferred only with its complete body, so a half-built mail is dropped.
      st = MailTransferMessageLocal(mail.get());
      if (st != NOERROR)
        Internal("MAILSIG-INTERNALERROR-EmailLogMessage-Failed MailTransferMessageLocal %d.", st);
    }
  }
}

void WriteLogDocument(const std::string& message, STATUS status) {
  // For example, "Zodi Ruzadavez-<message>:<status text>". The line is native text and is
  // converted to LMBCS only when it is stored.
  std::string msg =
      std::string(kProductName) + "-" + message + ":" + std::string(StatusText(status));
  UniqueDb db;
  if (OpenZozaDatabase(db.out()) != NOERROR) {
    InternalWithMessage("MAILSIG-INTERNALERROR-Failed to open log database for logging.\n",
                        message);
    return;
  }
  UniqueNote note;
  if (NSFNoteCreate(db.get(), note.out()) != NOERROR) {
    InternalWithMessage("MAILSIG-INTERNALERROR-Failed to open log document for logging.\n",
                        message);
    return;
  }
  // A log document that cannot be written has nowhere left to report to, and a failed log
  // document never fails its caller.
  (void)NSFItemSetText(note.get(), "Form", "Log");
  std::string server;
  // MAIL_SIG_SERVER is written only when the server name could be read; the document is saved
  // anyway.
  if (GetServerName(&server)) {
    (void)NSFItemSetText(note.get(), "MAIL_SIG_SERVER", Utf8ToLmbcs(server));
  }
  (void)NSFItemSetText(note.get(), "msg", Utf8ToLmbcs(msg));
  (void)NSFItemSetNumber(note.get(), "ErrorCode", static_cast<NUMBER>(status));
  (void)NSFNoteUpdate(note.get(), 0);
}

}  // namespace zodi
