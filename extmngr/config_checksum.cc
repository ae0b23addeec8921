/*
 * Computes the configuration check numbers that a server document carries. For each of seven views
 * of the configuration database, the CRC-32 values of a fixed list of fields are summed over every
 * document in the view. The seven sums and their total are written to this server's own document.
 * GetCRCForDocSaved sums one field, GenerateCRCForDBView one view, and GenerateCheckNumber all
 * views onto a note. UpdateServerDocCRC finds the server's document and saves it only when a
 * number differs. Sums are doubles, so they add up without wrapping.
 */
#include "extmngr/config_checksum.h"

#include <cstring>
#include <string>
#include <vector>

#include "extmngr/log.h"
#include "extmngr/settings.h"
#include "extmngr/view_reader.h"
#include "platform/base/crc32.h"
#include "platform/ods/item_types.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"

// Historic spellings kept on purpose (see extmngr/log.h): the view name "MailModiferWithLinks",
// "fin server document", "unsuported".
namespace zodi {
using namespace platform;

namespace {

constexpr WORD kTextBuffer = 1024;  // items are read as the first servers read them: 1023 bytes

// Each list names the fields summed for one view. The order within a list does not change the sum,
// but a change to a field left out of every list is invisible to the check numbers.
constexpr const char* kCommandLookup[] = {
    "Key",          "Type",    "DBName",  "ViewName",   "LookupKeyType",   "LookupOtherLookup",
    "FieldName",    "formula", "Command", "ldapconfig", "LDAPSearchStart", "LDAPSearchEnd",
    "LDAPAttribute"};
constexpr const char* kEmailSigWithLinks[] = {
    "ConfigName",           "Description",      "SignatureType",      "GroupName",
    "GroupDescription",     "ExclusionGroup",   "ConfigurationType",  "EmailInsertType",
    "ModifierName",         "UnsignFlag",       "UseEmailCharset",    "SignatureCharset",
    "SignatureEncoding",    "UseHTMLFile",      "EmailSigMime",       "EmailSigMimeCopy",
    "EmailSigMimePlain",    "EmailSigMimeText", "EmailSigText",       "SubSigName",
    "LinkNumber",           "ConvertTextToRT",  "ConvertPlainToHtml", "UsePlainTextFile",
    "EmailSigPlainTextFile"};
constexpr const char* kLinkGroups[] = {"LinkGroupName", "LinkDescription", "LinkGroupMembers"};
constexpr const char* kMailModifierWithLinks[] = {"MailModifierName",
                                                  "MailModifierDescription",
                                                  "LinkNumber",
                                                  "MailModifierItemDescription",
                                                  "MailModifierItemType",
                                                  "MailModifierItemTypeField",
                                                  "MailModifierItemOtherField",
                                                  "MailModifierItemRegExp",
                                                  "MailModifierItemReplaceText",
                                                  "MailModifierItemViewName",
                                                  "MailModifierItemFieldName"};
constexpr const char* kSubSignature[] = {
    "SubSigName",           "SubSigDescription",      "SubSigType",
    "SubSigLinkGroup",      "SubSigAddressBookGroup", "EmailInsertType",
    "ModifierName",         "SubSigFormula",          "UseHTMLFile",
    "EmailSigMime",         "EmailSigMimeCopy",       "EmailSigMimePlain",
    "EmailSigMimeText",     "EmailSigText",           "UsePlainTextFile",
    "EmailSigPlainTextFile"};
constexpr const char* kLDAP[] = {"LDAPKey",  "LDAPDescription", "LDAPServer", "LDAPPort",
                                 "LDAPUser", "LDAPPassword",    "LDAPBase"};
constexpr const char* kServerConfig[] = {"ServerName",           "UseServerAccess",
                                         "AllowExternalUsers",   "RestrictUserCache",
                                         "CacheGroupsAndUsers",  "FilterFormula",
                                         "RefreshCacheInterval", "UserGroupRefreshCacheInterval"};

// One view: its name, the item of the server document that gets its sum, and the fields summed on
// each of its documents.
struct CheckView {
  const char* view;
  const char* item;
  std::span<const char* const> fields;
};
// Sums are added into the total in this order, and CheckNumbersOf reads them in it. A view name
// that cannot be found gives that view a sum of 0.
const CheckView kCheckViews[] = {
    {"CommandLookup", "CRCCheck_CommandLookup", kCommandLookup},
    {"EmailSigWithLinks", "CRCCheck_EmailSigWithLinks", kEmailSigWithLinks},
    {"LinkGroups", "CRCCheck_LinkGroups", kLinkGroups},
    {"MailModiferWithLinks", "CRCCheck_MailModifierWithLinks", kMailModifierWithLinks},
    {"SubSignature", "CRCCheck_SubSignature", kSubSignature},
    {"LDAPLookup", "CRCCheck_LDAP", kLDAP},
    {"ServerConfig", "CRCCheck_ServerConfig", kServerConfig},
};

double Crc(std::string_view text) {
  return CheckCrc32({reinterpret_cast<const BYTE*>(text.data()), text.size()});
}

// All bytes but the last (none when there are none).
std::span<const BYTE> AllButLast(std::span<const BYTE> bytes) {
  // An empty span stays empty instead of asking for one byte fewer than none.
  return bytes.empty() ? bytes : bytes.first(bytes.size() - 1);
}

}  // namespace

// Standard CRC-32: the digits 1 to 9 give 0xCBF43926, and no bytes give 0.
uint32_t CheckCrc32(std::span<const BYTE> bytes) {
  return platform::Crc32(bytes);
}

// Sums the CRC-32 of every instance of `item` on the note, walking same-named items with
// NSFItemInfoNext. A missing item is logged at trace level and gives 0. An item of an unsupported
// type is logged and adds nothing.
double GetCRCForDocSaved(NOTEHANDLE note, std::string_view item) {
  double sum = 0;
  ITEMREF ref;
  WORD type = 0;
  std::span<const BYTE> value;
  STATUS st = NSFItemInfo(note, item, &ref, &type, &value);
  if (st != NOERROR) {
    LogLine(0, "GetCRCForDocSaved-NSFItemInfo failed", 0, st);
    return 0;
  }
  char text[kTextBuffer];
  while (st == NOERROR) {
    switch (type) {
      case TYPE_TEXT:
      case TYPE_NUMBER: {
        // A number is summed as its text, so the number 5 and the text "5" give the same value.
        WORD n = NSFItemGetText(note, item, text, sizeof text);
        sum += Crc({text, n});
        break;
      }
      case TYPE_TEXT_LIST: {
        WORD entries = NSFItemGetTextListEntries(note, item);
        for (WORD i = 0; i < entries; ++i) {
          WORD n = NSFItemGetTextListEntry(note, item, i, text, sizeof text);
          // Each entry leaves out its last byte, so a one-entry list "abc" sums like the text "ab"
          // and differs from the text "abc".
          sum += Crc({text, n == 0 ? 0 : n - 1u});
        }
        break;
      }
      case TYPE_COMPOSITE:
      case TYPE_MIME_PART:
        // The first two bytes and the last byte of the stored value are left out; a value shorter
        // than two bytes sums as no bytes, giving 0.
        sum += CheckCrc32(AllButLast(value.size() >= 2 ? value.subspan(2) : value.first(0)));
        break;
      default:
        LogLine(1, "GetCRCForDocSaved unsuported data type %s %d", 0, 0, std::string(item).c_str(),
                static_cast<int>(type));
        break;
    }
    st = NSFItemInfoNext(note, ref, item, &ref, &type, &value);
  }
  return sum;
}

// A view that cannot be found, opened or read gives 0, just as an empty view does. A document that
// cannot be opened is skipped, and the others still count.
double GenerateCRCForDBView(DBHANDLE db, std::string_view view,
                            std::span<const char* const> fields) {
  ViewReader reader;
  if (STATUS st = reader.Find(db, view); st != NOERROR) {
    LogLine(1, "GenerateCRCForDBView-Lookup View Opened FAILED - %s.", 0, st,
            std::string(view).c_str());
    return 0;
  }
  if (STATUS st = reader.Open(); st != NOERROR) {
    LogLine(1, "GenerateCRCForDBView-Lookup View Collection Opened FAILED.", 0, st);
    return 0;
  }
  std::vector<NOTEID> ids;
  if (STATUS st = reader.ReadAllBatches(&ids); st != NOERROR) {
    LogLine(1, "GenerateCRCForDBView-Lookup View Collection Opened FAILED.", 0, st);
    return 0;
  }
  double sum = 0;
  for (NOTEID id : ids) {
    UniqueNote note;
    // Raw MIME keeps MIME parts as stored, so they are summed as TYPE_MIME_PART values.
    if (STATUS st = NSFNoteOpen(db, id, OPEN_RAW_MIME, note.out()); st != NOERROR) {
      LogLine(0, "GenerateCRCForDBView-OPENNOTE FAILED.%s", 0, st, std::string(view).c_str());
      continue;
    }
    for (const char* field : fields) sum += GetCRCForDocSaved(note.get(), field);
  }
  return sum;
}

// Writes each view's sum into its item on the server note and returns their total. CRCCheck is
// left for the caller, and nothing is saved here.
double GenerateCheckNumber(DBHANDLE db, NOTEHANDLE serverNote) {
  double total = 0;
  for (const CheckView& v : kCheckViews) {
    double sum = GenerateCRCForDBView(db, v.view, v.fields);
    (void)NSFItemSetNumber(serverNote, v.item, sum);  // a number on a note we hold
    total += sum;
  }
  return total;
}

namespace {

// The check numbers the note holds now, CRCCheck first; a missing one reads as -1 (never a sum).
std::vector<double> CheckNumbersOf(NOTEHANDLE note) {
  std::vector<double> numbers;
  NUMBER n = 0;
  numbers.push_back(NSFItemGetNumber(note, "CRCCheck", &n) ? n : -1);
  for (const CheckView& v : kCheckViews)
    numbers.push_back(NSFItemGetNumber(note, v.item, &n) ? n : -1);
  return numbers;
}

}  // namespace

// Looks up this server's document in view ServerLog by the server name, recomputes its check
// numbers and saves it, with a new CRCCheckDate, only when one of the eight numbers differs. Every
// failure is logged and returns, and no exception leaves the function.
void UpdateServerDocCRC() {
  try {
    UniqueDb db;
    if (STATUS st = OpenZozaDatabase(db.out()); st != NOERROR) {
      LogLine(1, "UpdateServerDocCRC- Failed to open zoza database", 0, st);
      return;
    }
    ViewReader reader;
    if (STATUS st = reader.Find(db.get(), "ServerLog"); st != NOERROR) {
      LogLine(1, "UpdateServerDocCRC-Failed to open server view", 0, st);
      return;
    }
    if (STATUS st = reader.Open(); st != NOERROR) {
      LogLine(1, "UpdateServerDocCRC-Failed to open View collection", 0, st);
      return;
    }
    std::string server;
    std::vector<NOTEID> ids;
    STATUS st =
        GetServerName(&server) ? reader.ReadKey(Utf8ToLmbcs(server), &ids) : ERR_VIEW_KEY_NOT_FOUND;
    if (st == ERR_VIEW_KEY_NOT_FOUND || (st == NOERROR && ids.empty())) {
      // A server running on the "*" document is a normal setup: said at trace level only.
      LogLine(0, "UpdateServerDocCRC- failed to fin server document", 0, 0);
      return;
    }
    if (st != NOERROR) {
      LogLine(1, "UpdateServerDocCRC- NifRead Failed", 0, st);
      return;
    }
    UniqueNote note;
    // When several documents match the key, the first one listed is used.
    if (st = NSFNoteOpen(db.get(), ids[0], 0, note.out()); st != NOERROR) {
      LogLine(1, "UpdateServerDocCRC-failed to open server document", 0, st);
      return;
    }
    // The snapshot is taken before recomputing, since GenerateCheckNumber overwrites these items
    // on the note.
    std::vector<double> before = CheckNumbersOf(note.get());
    double total = GenerateCheckNumber(db.get(), note.get());
    (void)NSFItemSetNumber(note.get(), "CRCCheck", total);  // a number on a note we hold
    // The same fields are summed in the same order, so an unchanged configuration gives equal
    // doubles. Not saving leaves the document's modified time and CRCCheckDate as they were.
    if (CheckNumbersOf(note.get()) == before) {
      LogLine(0, "UpdateServerDocCRC-check numbers unchanged, not written", 0, 0);
      return;
    }
    (void)NSFItemSetTime(note.get(), "CRCCheckDate", CurrentTimeDate());
    if (st = NSFNoteUpdate(note.get(), 0); st != NOERROR)
      LogLine(1, "UpdateServerDocCRC-Failed to update server Note", 0, st);
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("UpdateServerDocCRC");
  }
}

}  // namespace zodi
