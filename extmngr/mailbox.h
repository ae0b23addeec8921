// The per-message driver: one deposited message through the cache check, the processed stamp, the
// filter and internal-sender gates, configuration selection and the insertion, ending with its
// statistics and the optional processing time stamp. Delivery never waits on it: the server always
// receives ERR_EM_CONTINUE.
//
// Thread-safety: several server threads run it at once; all per-message data lives in the
// handler's own state, and each thread counts itself into the signature cache for the whole
// message.
#pragma once

#include <cstdint>
#include <string>

#include <unicode/unistr.h>

#include "extmngr/template_context.h"
#include "filter/filter.h"
#include "platform/base/types.h"

namespace zodi {

// Always ERR_EM_CONTINUE. `arrival` says whether this task deposits the message or the router
// opens it after another task took it in (router-only mode).
platform::STATUS MailBoxHandler(platform::NOTEHANDLE note,
                                MessageArrival arrival = MessageArrival::kDeposit);

// The name is the historic spelling, kept on purpose (it prefixes trace lines; see log.h).
int PERFORMEMAILSIGNATUTE(platform::DBHANDLE db, platform::NOTEHANDLE note,
                          const icu::UnicodeString& senderName, TemplateContext* context);

// True when the message carries a processed stamp; otherwise stamps it and returns false.
bool HasEmailBeenProcessed(platform::DBHANDLE db, platform::NOTEHANDLE note);
bool HasEmailPassedFilter(platform::DBHANDLE db, platform::NOTEHANDLE note,
                          TemplateContext* context);
void TimeStampEmail(platform::NOTEHANDLE note, const platform::TIMEDATE& start,
                    const platform::TIMEDATE& end);

// "S:server(task):2026-12-12   13:43:3.07": one entry of MAIL_SIG_TIME.
std::string TimeStampEntry(const char* kind, const std::string& server, const char* task,
                           const platform::TIMEDATE& when);

// The group and user-configuration caches of this process at level 1.
void DumpCache();

// Whether the message must get plain-text signatures: a recipient contains an entry of the
// "TextOnly" meta data, in any letter case. The entries read under `config_stamp` (the message's
// stamp of the configuration database, TemplateContext::configStamp; 0 reads them) are kept for
// the next messages with the same stamp.
bool IsTextOnlyMessage(platform::DBHANDLE db, platform::NOTEHANDLE note, uint64_t config_stamp = 0);

}  // namespace zodi
