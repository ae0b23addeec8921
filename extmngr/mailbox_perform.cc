/*
 * Runs the signing step for one message that has already passed the gates. Sealed or encrypted
 * mail is skipped. The configuration documents for the sender are collected, and the body is
 * converted, taking a signature off first when the collection allows signed mail.
 * IsTextOnlyMessage sets the collection's textOnly flag by matching upper-cased recipients against
 * "TextOnly" meta data entries, which are kept per configuration stamp. DumpCache logs this
 * process's group and user-configuration caches when a message carries VXeSigDumpCache.
 */
#include <memory>
#include <string>
#include <vector>

#include "extmngr/cache_refresh.h"
#include "extmngr/config_collection.h"
#include "extmngr/config_select.h"
#include "extmngr/entry.h"
#include "extmngr/groups.h"
#include "extmngr/insertion.h"
#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/mailbox.h"
#include "extmngr/stamped_value.h"
#include "extmngr/user_view.h"
#include "platform/os/library.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"

// Historic spellings kept on purpose (see extmngr/log.h): "Siged/sealed".
namespace zodi {
using namespace platform;

namespace {

std::string ExpiryText(const TIMEDATE& t) {
  // Zero-filled so that a failed conversion, whose status is ignored, yields an empty string
  // rather than stray bytes.
  char buf[kTimeTextBuffer] = {};
  (void)ConvertTIMEDATEToText(&t, buf, sizeof buf, nullptr);  // a bad time shows as empty text
  return buf;
}

}  // namespace

namespace {

// The "TextOnly" entries, upper-cased, empty ones left out.
using TextOnlyEntries = std::vector<icu::UnicodeString>;

std::shared_ptr<const TextOnlyEntries> ReadTextOnlyEntries(DBHANDLE db, uint64_t config_stamp) {
  // Made once and never destroyed: messages may still run while the library's statics go.
  static auto* kept = MakeForProcessLifetime<StampedValue<TextOnlyEntries>>();
  // Entries already read under this stamp are shared without touching the database again.
  if (auto entries = kept->Get(config_stamp)) return entries;
  bool complete = false;
  auto entries = std::make_shared<TextOnlyEntries>();
  for (icu::UnicodeString& e : GETMETADATA(db, "TextOnly", &complete)) {
    if (!e.isEmpty()) entries->push_back(std::move(e.toUpper()));
  }
  // Only a complete read is kept, so a partial list serves this message alone and the next message
  // with the same stamp reads the meta data again.
  if (complete) kept->Put(config_stamp, entries);
  return entries;
}

}  // namespace

bool IsTextOnlyMessage(DBHANDLE db, NOTEHANDLE note, uint64_t config_stamp) {
  std::shared_ptr<const TextOnlyEntries> entries = ReadTextOnlyEntries(db, config_stamp);
  // With no entries the Recipients item is never read.
  if (entries->empty()) return false;
  std::vector<icu::UnicodeString> recipients = AddTextItemToListArray(note, "Recipients");
  for (icu::UnicodeString& r : recipients) {
    r.toUpper();
    for (const icu::UnicodeString& e : *entries) {
      if (r.indexOf(e) >= 0) return true;
    }
  }
  return false;
}

void DumpCache() {
  SignatureCache* cache = CurrentCache();
  const char* task = State().taskTitle;
  std::vector<GroupCache::Entry> groups;
  std::vector<UserConfigurationCache::Entry> users;
  // With no current cache both sections are still logged, each with zero entries.
  if (cache != nullptr) {
    groups = cache->groupCache().Snapshot();
    users = cache->userConfigurationCache().Snapshot();
  }
  LogLine(1, "---Cache Dump(Group) for process '%s' - Entries %d---", 0, 0, task,
          static_cast<int>(static_cast<uint16_t>(groups.size())));
  int n = 0;
  for (const GroupCache::Entry& g : groups) {
    LogLine(1, "%d - '%s' - '%s' - Valid Until '%s'--", 0, 0, n++, LmbcsToUtf8(g.name).c_str(),
            g.isGroup ? "is a valid group" : "is NOT a valid group",
            ExpiryText(g.validUntil).c_str());
  }
  LogLine(1, "---END Cache Dump(Group) for process '%s'---", 0, 0, task);
  LogLine(1, "---Cache Dump(Config) for process '%s' - Entries %d---", 0, 0, task,
          static_cast<int>(static_cast<uint16_t>(users.size())));
  n = 0;
  for (const UserConfigurationCache::Entry& u : users) {
    // An empty value is logged as a user for whom no configuration applies.
    std::string config = u.value.isEmpty() ? std::string("<No Config applied>") : Utf8(u.value);
    LogLine(1, "%d - '%s' - '%s' - Valid Until '%s'--", 0, 0, n++, Utf8(u.user).c_str(),
            config.c_str(), ExpiryText(u.validUntil).c_str());
  }
  LogLine(1, "---END Cache Dump(Config) for process '%s'---", 0, 0, task);
}

int PERFORMEMAILSIGNATUTE(DBHANDLE db, NOTEHANDLE note, const icu::UnicodeString& senderName,
                          TemplateContext* context) {
  if (NSFItemIsPresent(note, "VXeSigDumpCache")) DumpCache();

  bool is_signed = false;
  bool is_sealed = false;
  // Sealed but unsigned mail is refused here. Signed mail goes on, and whether it is processed is
  // decided below from the collection.
  if (NSFNoteIsSignedOrSealed(note, &is_signed, &is_sealed)) {
    if (!is_signed) {
      LogLine(0, "Ignoring sealed email", 0, 0);
      return kResultSealed;
    }
    LogLine(0, "Signed Email-", 0, 0);
  } else if (ReadItemText(note, "Encrypt", kItemTextBytes) == "1") {
    LogLine(0, "Ignoring Siged/sealed email-encrypt item found", 0, 0);
    return kResultSealed;
  }

  // A new collection: fromDatabase 1, viewMode 1, not embedded, nothing collected.
  ConfigCollection collection;
  collection.senderName = senderName;
  collection.templateContext = context;
  collection.textOnly =
      IsTextOnlyMessage(db, note, context != nullptr ? context->configStamp : 0) ? 1 : 0;

  GETCONFIGURATIONDOCUMENTS(db, &collection, note);
  // The collection is released even when it is empty, as on every path after it was gathered.
  if (collection.count() == 0) {
    LogLine(0, "PERFORMEMAILSIGNATUTE-NO Config Documents found", 0, 0);
    RELEASECONFIGURATIONDOCUMENTS(&collection);
    return kResultNoConfig;
  }
  LogLine(0, "PERFORMEMAILSIGNATUTE-Config Documents found = %d", 0, 0,
          static_cast<int>(collection.count()));
  // Fills the lookup cache for this sender before any conversion reads from it.
  PopulateLookupCache(db, senderName, context);

  int result = kResultUnknown;
  if (is_signed) {
    if (collection.processSigned) {
      LogLine(0, "PERFORMEMAILSIGNATUTE-Signed email-processing", 0, 0);
      // A signature that cannot be taken off (opaque S/MIME) stays, and so does the message:
      // changing it would break the signature.
      result = NSFNoteUnsign(note) == NOERROR ? CONVERTRTFIELD(db, note, &collection, context)
                                              : kResultSigned;
    } else {
      LogLine(0, "PERFORMEMAILSIGNATUTE-Signed email-NOT processing", 0, 0);
      result = kResultSigned;
    }
  } else {
    LogLine(0, "PERFORMEMAILSIGNATUTE-Unsigned email-processing", 0, 0);
    result = CONVERTRTFIELD(db, note, &collection, context);
  }
  // Releases the collection whatever the result was, including a signed message that was left as
  // it was.
  RELEASECONFIGURATIONDOCUMENTS(&collection);
  return result;
}

}  // namespace zodi
