// The yes/no questions asked of a message by formulas and the directory: the server's filter
// formula and whether the sender is an internal user.
//
// Thread-safety: every call runs on the calling thread and shares nothing; compiled formulas are
// made and freed per call.
#pragma once

#include <string>
#include <string_view>

#include <unicode/unistr.h>

#include "extmngr/template_context.h"
#include "platform/base/types.h"

namespace zodi {

// The truth of an LMBCS formula against the note: an empty formula is true; a number is true when
// it is not 0 (NaN counts as true); any other result type is true, an error value (@Error, a type
// mismatch) included; a formula that does not compile, or whose evaluation fails without a result
// (an evaluation limit), is false.
bool RunFormula(platform::NOTEHANDLE note, std::string_view lmbcs_formula);

// The server's filter formula against the message; true when the message may be signed. The
// formula is LMBCS, as the server document stores it and the shared block keeps it (line breaks
// as CR LF). Its template commands are expanded first (formula text: message data in it is a
// text value), without the message's result cache.
bool FilterFormulaPasses(platform::NOTEHANDLE note, std::string_view lmbcs_formula,
                         TemplateContext* context);

// The sender's name as written: Principal, else From (the address between "<" and ">" when it
// has one). LMBCS.
std::string GetNameFrom_From_Field(platform::NOTEHANDLE note);

// Looks the sender (GetNameFrom_From_Field, into *sender) up in the directory ($Users) and sets
// *fullName to the first FullName of the first match. False, with the failure logged as
// "<log_prefix>-NAMELOOKUP FAILED", "-Invalid Handle", "-Not a valid user" (debug level) or
// "-Failed to get fullname from NAMEGetItemText for key '%s'", and *fullName untouched.
bool LookupSenderFullName(platform::NOTEHANDLE note, const char* log_prefix, std::string* sender,
                          icu::UnicodeString* fullName);

// True when the sender is in the directory; fullName receives the directory full name (or the
// name as written when external users are allowed).
bool IsInternalUser(platform::NOTEHANDLE note, icu::UnicodeString* fullName,
                    TemplateContext* context);

}  // namespace zodi
