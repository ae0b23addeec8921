#include "tools/server/deposit.h"

#include "platform/em/em.h"
#include "platform/mail/mail.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "tools/mailconv/mailconv.h"

namespace zoza::server {

using namespace platform;

STATUS DepositMessage(std::string_view raw, const DepositOptions& options, bool remove,
                      DepositResult* result) {
  if (result == nullptr) return ERR_INVALID_ARGUMENT;
  *result = DepositResult();
  if (!options.sender.empty() && !mailconv::IsValidEnvelopeAddress(options.sender)) {
    result->bad_address = options.sender;
    return ERR_MAILCONV_BAD_ADDRESS;
  }
  UniqueDb box;
  STATUS st = MailOpenMessageFile("", box.out());
  if (st != NOERROR) return st;
  // A message stored only to be read back and taken out again is stored inside a transaction
  // that is then rolled back: the hooks see the store and the removal as before, and nothing of
  // the message is written to the file, where committing both took some 40% of the time to sign
  // a 50 KB message. The transaction begins after the store's hook has signed the message, so
  // other writers wait only for the write itself; the removal's hook runs inside it. A handler of
  // note opens would sign inside it too, and may write to mail.box through a handle of its own (a
  // mail to the administrator), which would wait for this one: with one registered, the deposit
  // stores and removes the message in commits of their own, as before.
  const bool undo = remove && !EMHasRegistrations(EM_NSFNOTEOPEN);
  if (undo && (st = NSFDbTransactionBeginAtWrite(box.get())) != NOERROR) return st;
  UniqueNote note;
  if ((st = MailCreateMessage(box.get(), note.out())) != NOERROR) return st;
  mailconv::ImportOptions import;
  import.envelope_recipients = options.recipients;
  import.rich_text = options.rich_text;
  mailconv::ImportReport report;
  st = mailconv::MailImport(note.get(), raw, import, &report);
  result->bad_address = report.bad_address;
  if (st != NOERROR) return st;
  result->defects = report.defects;
  if (!options.sender.empty()) {
    // The envelope sender is who the server signs for.
    if ((st = NSFItemSetText(note.get(), "Principal", Utf8ToLmbcs(options.sender))) != NOERROR)
      return st;
  }
  if ((st = MailTransferMessageLocal(note.get())) != NOERROR) return st;
  result->note_id = NSFNoteGetId(note.get());
  if (EMHasRegistrations(EM_NSFNOTEOPEN)) {
    // A handler of note opens (an extension loaded router-only signs mail as the router opens
    // it) must see the open, as it would when the router takes the message.
    note.reset();
    UniqueNote stored;
    if ((st = NSFNoteOpen(box.get(), result->note_id, 0, stored.out())) == NOERROR) {
      st = mailconv::MailExport(stored.get(), &result->message);
    }
  } else {
    // The items in hand are those just stored: reading them back would decode the same bytes
    // (6% of a signed deposit's instructions) and take one more turn at mail.box, which every
    // thread depositing shares.
    st = mailconv::MailExport(note.get(), &result->message);
    note.reset();
  }
  if (remove || st != NOERROR) {
    STATUS removed = NSFNoteDelete(box.get(), result->note_id, 0);
    if (st == NOERROR) st = removed;
  }
  if (undo) {
    // The removal itself; a failure of it is one of the deposit's (the box's close would roll
    // back as well).
    STATUS undone = NSFDbTransactionRollback(box.get());
    if (st == NOERROR) st = undone;
  }
  return st;
}

}  // namespace zoza::server
