// `!dblookup`: values of documents found by key in a view of any database of the server.
//
// The log texts are the system's own, kept letter for letter ("DODBLOOKUP-DEFAULT NOT FOUND.").
#include <string>
#include <vector>

#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/template_context.h"
#include "parser/commands.h"
#include "parser/lookup_text.h"
#include "platform/text/translate.h"

namespace parser {
namespace {
using namespace platform;

// Appends the value of `field` in one document: its text when it holds at most one entry,
// otherwise every entry with the separator between them. The values are data, the separator is
// the template's.
void AppendDocumentValue(NOTEHANDLE doc, const std::string& field,
                         const icu::UnicodeString& separator, CommandResult* result) {
  const WORD entries = NSFItemGetTextListEntries(doc, field);
  if (entries <= 1) {
    char buf[zodi::kLookupValueBuffer];
    const WORD len = NSFItemGetText(doc, field, buf, sizeof buf);
    result->AppendData(NulLinesToUnicode(std::string_view(buf, len)));
    return;
  }
  for (WORD i = 0; i < entries; ++i) {
    char buf[zodi::kLookupEntryBuffer];
    const WORD len = NSFItemGetTextListEntry(doc, field, i, buf, sizeof buf);
    result->AppendData(NulLinesToUnicode(std::string_view(buf, len)));
    if (i + 1 < entries) result->text += separator;
  }
}

}  // namespace

bool DoDBLookup(const ScanContext& scan, const TemplateText<char16_t>& command,
                CommandResult* result) {
  std::string db_path, view, key, field;
  LiteralSpans db_data;
  if (!RequiredParam("db=", command, "DODBLOOKUP-Param-db-FAILED", &db_path, &db_data) ||
      !RequiredParam("view=", command, "DODBLOOKUP-Param-view-FAILED", &view) ||
      !RequiredParam("key=", command, "DODBLOOKUP-Param-key-FAILED", &key) ||
      !RequiredParam("field=", command, "DODBLOOKUP-Param-field-FAILED", &field)) {
    return false;
  }
  // A message never names the database a lookup reads: the key may come from the message, the
  // path may not.
  if (!db_data.empty()) {
    zodi::LogLine(1, "DODBLOOKUP-Database path holds message data - not opened: %s", 0, 0,
                  LmbcsToUtf8(db_path).c_str());
    return false;
  }
  const icu::UnicodeString separator = LookupSeparator(command, scan.format);
  result->text.remove();

  LookupHandles own;
  LookupHandles* handles = scan.context != nullptr ? &scan.context->handles : &own;
  DBHANDLE db = NULLHANDLE;
  std::vector<NOTEID> ids;
  LookupHandles::Stage failed = LookupHandles::Stage::kDatabase;
  if (STATUS st = handles->FindDocuments(db_path, view, key, &db, &ids, &failed)) {
    switch (failed) {
      case LookupHandles::Stage::kDatabase:
        zodi::LogLine(1, "DODBLOOKUP-LookupDB Opened FAILED - DB=%s", 0, st,
                      LmbcsToUtf8(db_path).c_str());
        break;
      case LookupHandles::Stage::kView:
        zodi::LogLine(1, "DODBLOOKUP-Lookup View Opened FAILED - View=%s", 0, st,
                      LmbcsToUtf8(view).c_str());
        break;
      case LookupHandles::Stage::kCollection:
        zodi::LogLine(1, "DODBLOOKUP-Lookup View Collection Opened FAILED.", 0, st);
        break;
      case LookupHandles::Stage::kKey:
        zodi::LogLine(0, "DODBLOOKUP-DEFAULT NOT FOUND.", 0, st);
        break;
    }
    return false;
  }

  bool read = false;
  for (NOTEID id : ids) {
    UniqueNote doc;
    if (STATUS st = NSFNoteOpen(db, id, 0, doc.out())) {
      zodi::LogLine(1, "DODBLOOKUP-Open Document FAILED.", 0, st);
      continue;
    }
    // Values of several documents follow one another without a separator.
    AppendDocumentValue(doc.get(), field, separator, result);
    read = true;
  }
  return read;
}

}  // namespace parser
