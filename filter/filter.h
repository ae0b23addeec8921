// The yes/no questions asked of a message by formulas and the directory: the server's filter
// formula, the formulas of the configuration (rules, sub-signature conditions) and whether the
// sender is an internal user.
//
// Thread-safety: every call runs on the calling thread. A ConfigFormula is shared by every thread
// of the process once made (a compiled formula is immutable; each evaluation has a computation of
// its own).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

#include "extmngr/template_context.h"
#include "platform/base/types.h"
#include "platform/formula/formula.h"

namespace zodi {

// The truth of an LMBCS formula against the note: an empty formula is true; a number is true when
// it is not 0 (NaN counts as true); any other result type is true, an error value (@Error, a type
// mismatch) included; a formula that does not compile, or whose evaluation fails without a result
// (an evaluation limit), is false.
bool RunFormula(platform::NOTEHANDLE note, std::string_view lmbcs_formula);
// The same for a formula compiled already (not null).
bool RunCompiledFormula(platform::NOTEHANDLE note, platform::FORMULAHANDLE formula);

// A formula of the configuration (the filter, a rule, a sub-signature condition), made once per
// generation of the signature cache and evaluated for every message by every thread. A text
// without template commands is compiled once, here; a failure to compile is logged once, here,
// and the formula is then false for every message. A text with template commands is expanded for
// each message (formula text: message data stays a text value) and compiled then; a failure is
// logged for the first message only. An empty text is true.
class ConfigFormula {
 public:
  // `lmbcs_text` is the whole formula, line breaks as CR LF. A formula `refused` when it was read
  // (longer than its limit) is false for every message.
  explicit ConfigFormula(std::string_view lmbcs_text, bool refused = false);
  ConfigFormula(const ConfigFormula&) = delete;
  ConfigFormula& operator=(const ConfigFormula&) = delete;

  // The truth of the formula for `note`; `ldap` is the message's LDAP holder (may be null).
  bool Holds(platform::NOTEHANDLE note, parser::LDAPLookup* ldap) const;

  const std::string& text() const { return text_; }  // LMBCS
  bool refused() const { return refused_; }

 private:
  void LogCompileFailure(const platform::CompileError& error, std::string_view text) const;

  std::string text_;
  bool refused_ = false;
  bool hasCommands_ = false;
  platform::UniqueFormula compiled_;    // a text without commands that compiled
  platform::STATUS compileStatus_ = 0;  // of a text without commands
  mutable std::atomic<bool> failureLogged_{false};
};

// The server's filter formula against the message; true when the message may be signed. The
// formula is LMBCS, as the server document stores it and the shared block keeps it (line breaks
// as CR LF). Its template commands are expanded first (formula text: message data in it is a
// text value), without the message's result cache. Inside a signature cache generation the
// formula is compiled once (SignatureCache::Filter) and a failure to compile it is logged once;
// the message is then not signed.
bool FilterFormulaPasses(platform::NOTEHANDLE note, std::string_view lmbcs_formula,
                         TemplateContext* context);

// The sender's name as written: Principal, else From (the address between "<" and ">" when it
// has one). LMBCS.
std::string GetNameFrom_From_Field(platform::NOTEHANDLE note);

// Looks the sender (GetNameFrom_From_Field, into *sender) up in the directory ($Users) and sets
// *fullName to the first FullName of the first match. False, with the failure logged as
// "<log_prefix>-NAMELOOKUP FAILED", "-Invalid Handle", "-Not a valid user" (debug level) or
// "-Failed to get fullname from NAMEGetItemText for key '%s'", and *fullName untouched.
// `directory_stamp`: the directory's stamp for this message (KeptDirectory; 0: none). The
// answer (a user, or no user; never a failure) read under a stamp serves the next messages with
// the same stamp, and logs the same line.
bool LookupSenderFullName(platform::NOTEHANDLE note, const char* log_prefix, std::string* sender,
                          icu::UnicodeString* fullName, uint64_t directory_stamp = 0);

// How a message reached the extension.
enum class MessageArrival {
  kDeposit,         // deposited in mail.box by the task this process is
  kOpenedByRouter,  // opened from mail.box by the router (router-only mode): another task took it
                    // in
};

// True when the message was taken in as Internet mail from another mail system: it carries the
// raw Internet header block ($RawHeaders, which the server writes for every message it receives
// over SMTP and no mail client writes) and either the SMTP task is depositing it or, in
// router-only mode, the router opens it from mail.box after another task took it in. Its From,
// and the Principal taken from it, are whatever the remote sender wrote.
bool IsReceivedInternetMail(platform::NOTEHANDLE note, MessageArrival arrival);

// True when a local user sent the message: the sender is in the directory and the message was
// not taken in as Internet mail (IsReceivedInternetMail), whatever address its From claims.
// fullName receives the directory full name. A sender who is not a local user is external, unless
// the server allows external users: then fullName is the sender name as written and the answer
// is true.
bool IsInternalUser(platform::NOTEHANDLE note, icu::UnicodeString* fullName,
                    TemplateContext* context, MessageArrival arrival = MessageArrival::kDeposit);

}  // namespace zodi
