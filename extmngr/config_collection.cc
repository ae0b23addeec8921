#include "extmngr/config_collection.h"

#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "platform/storage/nsf.h"

// Historic spellings kept on purpose (see extmngr/log.h): "Configuratiuons".
namespace zodi {
using namespace platform;

void ConfigCollection::Release() {
  for (uint32_t i = 0; i < count; ++i) {
    if (owned[i] && notes[i] != NULLHANDLE) NSFNoteClose(notes[i]);
    notes[i] = NULLHANDLE;
    owned[i] = 0;
  }
  count = 0;
}

void ConfigCollection::Clear() {
  Release();
  fromDatabase = 1;
  textOnly = 0;
  viewMode = 1;
  useHtmlFile = {};
  related = {};
  mixed = {};
  usePlainTextFile = {};
  insertType = {};
  insertAsHeader = {};
  insertAsFooter = {};
  senderName.remove();
  processSigned = 0;
  useEmailCharset = 0;
  convertTextToRT = 0;
  convertPlainToHtml = 0;
  embedded = 0;
  templateContext = nullptr;
}

void RELEASECONFIGURATIONDOCUMENTS(ConfigCollection* collection) {
  if (collection != nullptr) collection->Release();
}

bool IADDNEWNOTETOCOLLECTION(NOTEHANDLE message, NOTEHANDLE note, ConfigCollection* collection,
                             bool fromDatabase, bool owned) {
  auto drop = [&] {
    if (owned) NSFNoteClose(note);
    return false;
  };
  std::string applied = ReadItemText(note, "ConfigName", kItemTextBytes);
  if (applied.empty()) applied = ReadItemText(note, "SubSigName", kItemTextBytes);
  NSFItemAppendTextList(message, "MAIL_SIG_CONFIGAPPLIED", applied, true);

  if (fromDatabase && collection->fromDatabase == 0) {
    LogLine(1, "Mixing Test and DB Based Signatures", 0, 0);
    return drop();
  }
  collection->fromDatabase = fromDatabase ? 1 : 0;
  if (collection->count >= kMaxCollected) {
    LogLine(0, "Maximum Configuratiuons supported reached.", 0, 0);
    return drop();
  }
  uint32_t i = collection->count;
  collection->notes[i] = note;
  collection->owned[i] = owned ? 1 : 0;
  collection->useHtmlFile[i] = ReadSwitch(note, "UseHTMLFile", "1");
  collection->usePlainTextFile[i] = ReadSwitch(note, "UsePlainTextFile");
  std::string related = ReadItemText(note, "HasRelated", 9);
  collection->related[i] = related == "Y" || related.empty();
  if (collection->related[i]) LogLine(0, "Configuration-Found related", 0, 0);
  collection->mixed[i] = ReadSwitch(note, "HasMixed");
  if (collection->mixed[i]) LogLine(0, "Configuration-Found Mixed", 0, 0);
  collection->insertType[i] = ReadSwitch(note, "EmailInsertType", "1")   ? 1
                              : ReadSwitch(note, "EmailInsertType", "2") ? 2
                                                                         : 0;
  collection->insertAsHeader[i] = ReadSwitch(note, "InsertAsHeader");
  collection->insertAsFooter[i] = ReadSwitch(note, "InsertAsFooter");
  ++collection->count;
  return true;
}

}  // namespace zodi
