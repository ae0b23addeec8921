// The outputs of a logged line besides the console: the error mail to the administrators and the
// Log document. Used by LogLine only.
//
// Thread-safe: each call opens its own handles. Failures go to standard output.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace zodi {

// The database profile of the configuration database that holds ErrorRecipients.
inline constexpr char kZozaProfile[] = "ZozaProfile";

// Reads ErrorRecipients and, when it names someone, mails the line, unless an identical mail went
// out within the repeat interval (error_mail_gate.h).
void MailLogLine(const std::string& lmbcs_message, platform::STATUS status);

// Stores the line (native text) as a Log document in the configuration database.
void WriteLogDocument(const std::string& message, platform::STATUS status);

}  // namespace zodi
