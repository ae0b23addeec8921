#include "extmngr/mailbox.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "extmngr/cache_refresh.h"
#include "extmngr/entry.h"
#include "extmngr/insertion.h"
#include "extmngr/kept_database.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/settings.h"
#include "extmngr/shared_block.h"
#include "extmngr/stats.h"
#include "extmngr/version.h"
#include "filter/filter.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"

// Historic spellings kept on purpose (see extmngr/log.h): "IsUnternalUSer", the filter's "PRESEND"
// and "NOPRESENT" lines under HasEmailBeenProcessed.
namespace zodi {
using namespace platform;

namespace {
constexpr const char* kProcessedItems[] = {"VXeSigProcessed", "X_VXeSigProcessed",
                                           "X$5FVxZozaProcessed"};
constexpr const char* kProcessedLines[] = {"HasEmailBeenProcessed-Present",
                                           "HasEmailBeenProcessed-Present-SMTP",
                                           "HasEmailBeenProcessed-Present-SMTP2"};
}  // namespace

namespace {

// Steps of one message that run while its thread is counted into the signature cache: the
// configuration database, the change test, the gates and the signing. Returns the result code.
int HandleInCache(NOTEHANDLE note, CacheForMessage* in_cache, MessageArrival arrival) {
  // The configuration database stays open from one message to the next; the message's context
  // lends its handle to the lookup commands that read it (!rule, !intext), and carries the stamp
  // of its contents, under which what earlier messages read from it may be reused.
  KeptDatabase::Use config;
  STATUS st = KeptConfigurationDatabase().Take(&config);
  if (st != NOERROR) {
    LogLine(1, "Failed to open signature configuration database", 0, st);
    return kResultError;
  }
  DBHANDLE config_db = config.db();
  TemplateContext context;
  context.handles.UseConfigurationDatabase(config_db);
  context.configStamp = config.stamp();
  // A database change or the refresh period concerns this process only: every process sees a
  // change for itself, and asking all of them would make one process's period everybody's.
  if (IsConfigChanged(config_db, context.configStamp)) {
    RequestLocalRebuild();
    in_cache->Reenter();
  }
  LoadIniDetailsInternal();
  if (HasEmailBeenProcessed(config_db, note)) {
    LogLine(0, "EMHANDLERPROC-Mail Processes ignoring", 0, 0);
    return kResultOtherServer;
  }
  icu::UnicodeString sender;
  if (!HasEmailPassedFilter(config_db, note, &context)) {
    LogLine(0, "EMHANDLERPROC-Filter returned false - not applying signature", 0, 0);
    return kResultGlobalFilter;
  }
  if (!IsInternalUser(note, &sender, &context, arrival)) {
    LogLine(0, "EMHANDLERPROC-IsUnternalUSer returned false - not applying signature", 0, 0);
    return kResultNotInternal;
  }
  try {
    return PERFORMEMAILSIGNATUTE(config_db, note, sender, &context);
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("PERFORMEMAILSIGNATUTE");
    return kResultError;
  }
}

}  // namespace

STATUS MailBoxHandler(NOTEHANDLE note, MessageArrival arrival) {
  TIMEDATE start = CurrentTimeDate();
  // No block means the process could not attach at all: mail passes untouched.
  if (Block() == nullptr || note == NULLHANDLE) return ERR_EM_CONTINUE;
  {
    CacheForMessage in_cache(note);
    if (CurrentCache() == nullptr) {
      LogLine(1, "Invalid Cache unable to continue", 0, 0);
      return ERR_EM_CONTINUE;
    }
    UpdateStatistics(HandleInCache(note, &in_cache, arrival));
  }  // counted out of the cache here, also when something above throws
  TimeStampEmail(note, start, CurrentTimeDate());
  return ERR_EM_CONTINUE;
}

bool HasEmailBeenProcessed(DBHANDLE /*db*/, NOTEHANDLE note) {
  try {
    for (size_t i = 0; i < std::size(kProcessedItems); ++i) {
      if (NSFItemIsPresent(note, kProcessedItems[i])) {
        LogLine(0, "%s", 0, 0, kProcessedLines[i]);
        return true;
      }
    }
    std::string server;
    // Items of fixed names and bounded texts on a note we hold: setting them cannot fail.
    (void)NSFItemSetText(note, "VXeSigProcessed", "Y");
    (void)NSFItemSetText(note, "MAIL_SIG_VERSION", kVersion);
    (void)NSFItemSetText(note, "MAIL_SIG_PROCESS", Utf8ToLmbcs(State().taskTitle));
    (void)NSFItemSetText(
        note, "MAIL_SIG_SERVER",
        GetServerName(&server) ? Utf8ToLmbcs(server) : std::string("Server Unknown"));
    return false;
  } catch (...) {
    // Counted as processed: a message that cannot be stamped is not signed either.
    ZODI_LOG_INTERNAL_ERROR("HasEmailBeenProcessed");
    return true;
  }
}

bool HasEmailPassedFilter(DBHANDLE /*db*/, NOTEHANDLE note, TemplateContext* context) {
  try {
    // A copy: another process may store a new formula while this one is evaluated.
    SharedBlock* block = Block();
    std::string lmbcs_formula;
    if (block != nullptr)
      lmbcs_formula.assign(block->FilterFormula,
                           strnlen(block->FilterFormula, sizeof block->FilterFormula));
    if (FilterFormulaPasses(note, lmbcs_formula, context)) {
      LogLine(0, "HasEmailBeenProcessed-FILTER PRESEND", 0, 0);
      return true;
    }
    LogLine(0, "HasEmailBeenProcessed-NOPRESENT", 0, 0);
    return false;
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("HasEmailPassedFilter");
    return false;
  }
}

std::string TimeStampEntry(const char* kind, const std::string& server, const char* task,
                           const TIMEDATE& when) {
  TIME t;
  t.GM = when;
  (void)TimeGMToLocal(&t);  // a time out of range shows as zeros
  char buf[kTimeStampBuffer];
  std::snprintf(buf, sizeof buf, "%s:%s(%s):%d-%d-%d   %d:%d:%d.%02d", kind, server.c_str(), task,
                t.year, t.month, t.day, t.hour, t.minute, t.second, t.hundredth);
  return buf;
}

void TimeStampEmail(NOTEHANDLE note, const TIMEDATE& start, const TIMEDATE& end) {
  SharedBlock* block = Block();
  if (block == nullptr || !block->TimeStampEmails) return;
  std::string server;
  if (!GetServerName(&server)) server = "unknown";
  const char* task = State().exeBaseName;
  // Informational: a list already at its 65535 entries stays as it is.
  (void)NSFItemAppendTextList(note, "MAIL_SIG_TIME",
                              Utf8ToLmbcs(TimeStampEntry("S", server, task, start)), true);
  (void)NSFItemAppendTextList(note, "MAIL_SIG_TIME",
                              Utf8ToLmbcs(TimeStampEntry("E", server, task, end)), true);
}

}  // namespace zodi
