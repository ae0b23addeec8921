/*
 * Offers notes to one message's configuration collection. Each offered note's name is appended to
 * the message's MAIL_SIG_CONFIGAPPLIED first. The note is then refused if it would mix database
 * and message configurations, or if the collection is full. Otherwise it is stored together with
 * its per-note switches, which are read once here.
 */
#include "extmngr/config_collection.h"

#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/template_context.h"
#include "platform/storage/nsf.h"

// Historic spellings kept on purpose (see extmngr/log.h): "Configuratiuons".
namespace zodi {
using namespace platform;

NOTEHANDLE HandleOf(const CollectedNote& note) {
  if (const auto* owned = std::get_if<UniqueNote>(&note)) return owned->get();
  return std::get<BorrowedNote>(note).handle;
}

CollectedConfig* ConfigCollection::Add(CollectedNote&& note) {
  if (full()) return nullptr;
  // Reserving the full capacity before appending means the vector never reallocates, so pointers
  // returned by earlier Add calls stay valid while their entries remain.
  configs_.reserve(kMaxCollected);
  return &configs_.emplace_back(std::move(note));
}

void RELEASECONFIGURATIONDOCUMENTS(ConfigCollection* collection) {
  if (collection != nullptr) collection->Release();
}

bool IADDNEWNOTETOCOLLECTION(NOTEHANDLE message, CollectedNote&& note, ConfigCollection* collection,
                             bool fromDatabase) {
  NOTEHANDLE handle = HandleOf(note);
  std::string applied = ReadItemText(handle, "ConfigName", kItemTextBytes);
  if (applied.empty()) applied = ReadItemText(handle, "SubSigName", kItemTextBytes);
  // Informational: a list already at its 65535 entries stays as it is.
  (void)NSFItemAppendTextList(message, "MAIL_SIG_CONFIGAPPLIED", applied, true);

  // Only a database note that follows a message-carried one is refused; a message note after
  // database notes is accepted and sets fromDatabase to 0. Both refusals below come after the name
  // was already recorded.
  if (fromDatabase && collection->fromDatabase == 0) {
    LogLine(1, "Mixing Test and DB Based Signatures", 0, 0);
    return false;
  }
  collection->fromDatabase = fromDatabase ? 1 : 0;
  CollectedConfig* c = collection->Add(std::move(note));
  if (c == nullptr) {
    LogLine(0, "Maximum Configuratiuons supported reached.", 0, 0);
    return false;
  }
  c->useHtmlFile = ReadSwitch(handle, "UseHTMLFile", "1");
  c->usePlainTextFile = ReadSwitch(handle, "UsePlainTextFile");
  std::string related = ReadItemText(handle, "HasRelated", kSwitchBytes);
  // An empty HasRelated counts as related; otherwise only exactly "Y" turns it on.
  c->related = related == "Y" || related.empty();
  if (c->related) LogLine(0, "Configuration-Found related", 0, 0);
  c->mixed = ReadSwitch(handle, "HasMixed");
  if (c->mixed) LogLine(0, "Configuration-Found Mixed", 0, 0);
  // Exactly "1" gives 1 and "2" gives 2; any other value, a missing item included, gives 0.
  c->insertType = ReadSwitch(handle, "EmailInsertType", "1")   ? 1
                  : ReadSwitch(handle, "EmailInsertType", "2") ? 2
                                                               : 0;
  c->insertAsHeader = ReadSwitch(handle, "InsertAsHeader");
  c->insertAsFooter = ReadSwitch(handle, "InsertAsFooter");
  // The collection's current charset settings are copied, so the caller must set them before
  // offering the note.
  c->charset = collection->signatureCharset;
  c->encoding = collection->signatureEncoding;
  return true;
}

GroupMemo* GroupMemoOf(const ConfigCollection& collection) {
  return collection.templateContext != nullptr ? &collection.templateContext->groups : nullptr;
}

}  // namespace zodi
