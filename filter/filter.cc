#include "filter/filter.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "extmngr/cache_refresh.h"
#include "extmngr/entry.h"
#include "extmngr/items.h"
#include "extmngr/kept_database.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/shared_block.h"
#include "extmngr/stamped_value.h"
#include "parser/parser.h"
#include "platform/formula/formula.h"
#include "platform/names/directory.h"
#include "platform/os/library.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

// Historic spellings kept on purpose (see extmngr/log.h): "computeevalute", "Disbaled".
namespace zodi {
using namespace platform;

bool RunFormula(NOTEHANDLE note, std::string_view lmbcs_formula) {
  if (lmbcs_formula.empty()) return true;
  UniqueFormula formula;
  CompileError error;
  if (NSFFormulaCompile(lmbcs_formula, formula.out(), &error) != NOERROR) {
    LogLine(1, "RunFormula-Failed to compile formula:%s", 0, error.status,
            LmbcsToUtf8(lmbcs_formula).c_str());
    return false;
  }
  return RunCompiledFormula(note, formula.get());
}

bool RunCompiledFormula(NOTEHANDLE note, FORMULAHANDLE formula) {
  UniqueCompute compute;
  if (NSFComputeStart(formula, compute.out()) != NOERROR) {
    LogLine(1, "RunFormulaFilter-Invalid Formula Handle", 0, 0);
    return false;
  }
  FormulaResult result;
  STATUS st = NSFComputeEvaluate(compute.get(), note, &result, nullptr, nullptr);
  // An error value (@Error, a type mismatch, a failed lookup) is a result, not a failure to
  // evaluate: like every result that is not a number it counts as true below.
  if (st == ERR_FORMULA_EVAL && result.type == TYPE_ERROR) {
    LogLine(0, "RunFormula-ErrorValue %s", 0, 0, result.value.error.c_str());
    st = NOERROR;
  }
  if (st != NOERROR) {
    LogLine(1, "RunFormulaFilter-Failed to computeevalute formula", 0, st);
    return false;
  }
  if (result.type == TYPE_INVALID_OR_UNKNOWN) {
    LogLine(1, "RunFormulaFilter-Invalid Result Handle", 0, 0);
    return false;
  }
  if (result.type == TYPE_NUMBER || result.type == TYPE_NUMBER_RANGE) {
    if (result.value.number.empty()) return true;
    double first = result.value.number.front();
    return std::isnan(first) || first != 0;
  }
  return true;
}

namespace {

// "(!" is the same byte pair in LMBCS: a formula without it has no template commands.
bool HasCommands(std::string_view lmbcs) {
  return lmbcs.find("(!") != std::string_view::npos;
}

// The formula text with its template commands expanded as formula text, without the message's
// result cache (these results are not the signatures' to share).
std::string ExpandCommands(NOTEHANDLE note, std::string_view lmbcs, parser::LDAPLookup* ldap) {
  icu::UnicodeString text = LmbcsToUnicode(lmbcs);
  parser::FINDCOMMAND(nullptr, note, text, parser::TextFormat::kFormula, nullptr, ldap);
  return UnicodeToLmbcs(text);
}

}  // namespace

ConfigFormula::ConfigFormula(std::string_view lmbcs_text, bool refused)
    : text_(lmbcs_text), refused_(refused), hasCommands_(HasCommands(lmbcs_text)) {
  if (refused_ || hasCommands_ || text_.empty()) return;
  CompileError error;
  compileStatus_ = NSFFormulaCompile(text_, compiled_.out(), &error);
  if (compileStatus_ != NOERROR) LogCompileFailure(error, text_);
}

void ConfigFormula::LogCompileFailure(const CompileError& error, std::string_view text) const {
  if (failureLogged_.exchange(true)) return;
  LogLine(1, "RunFormula-Failed to compile formula:%s", 0, error.status, LmbcsToUtf8(text).c_str());
}

bool ConfigFormula::Holds(NOTEHANDLE note, parser::LDAPLookup* ldap) const {
  if (refused_) return false;
  if (text_.empty()) return true;
  if (!hasCommands_) return compiled_ && RunCompiledFormula(note, compiled_.get());
  std::string expanded = ExpandCommands(note, text_, ldap);
  if (expanded.empty()) return true;
  UniqueFormula formula;
  CompileError error;
  if (NSFFormulaCompile(expanded, formula.out(), &error) != NOERROR) {
    LogCompileFailure(error, expanded);
    return false;
  }
  return RunCompiledFormula(note, formula.get());
}

bool FilterFormulaPasses(NOTEHANDLE note, std::string_view lmbcs_formula,
                         TemplateContext* context) {
  parser::LDAPLookup* ldap = context != nullptr ? context->ldap : nullptr;
  if (SignatureCache* cache = CurrentCache())
    return cache->Filter(lmbcs_formula)->Holds(note, ldap);
  if (!HasCommands(lmbcs_formula)) return RunFormula(note, lmbcs_formula);
  return RunFormula(note, ExpandCommands(note, lmbcs_formula, ldap));
}

std::string GetNameFrom_From_Field(NOTEHANDLE note) {
  std::string principal = NSFItemGetTextString(note, "Principal").value_or(std::string());
  if (!principal.empty()) return principal;
  std::string from = ReadItemText(note, "From", kLongItemTextBytes);
  size_t open = from.find('<');
  size_t close = from.find('>');
  if (open != std::string::npos && close != std::string::npos && close > open)
    return from.substr(open + 1, close - open - 1);
  return from;
}

namespace {

// What the directory said about one sender: a user with this full name (LMBCS), or no user.
struct SenderAnswer {
  bool found = false;
  std::string fullName;
};

// The answers for the most recent senders, while the directory is unchanged. A server's mail
// comes from its users, a few thousand at most; an answer is a name or two.
constexpr size_t kKeptSenders = 4096;

StampedLru<SenderAnswer>& KeptSenders() {
  // Made once and never destroyed: messages may still run while the library's statics go.
  static auto* kept = MakeForProcessLifetime<StampedLru<SenderAnswer>>(kKeptSenders);
  return *kept;
}

void LogNotAValidUser(const char* log_prefix) {
  LogLine(0, "%s-Not a valid user", 0, 0, log_prefix);
}

}  // namespace

bool LookupSenderFullName(NOTEHANDLE note, const char* log_prefix, std::string* sender,
                          icu::UnicodeString* fullName, uint64_t directory_stamp) {
  *sender = GetNameFrom_From_Field(note);
  // Keyed by the name exactly as written: spellings that differ in letter case find the same
  // user, but each is asked about once.
  SenderAnswer kept;
  if (KeptSenders().Get(directory_stamp, *sender, &kept)) {
    if (!kept.found) {
      LogNotAValidUser(log_prefix);
      return false;
    }
    *fullName = LmbcsToUnicode(kept.fullName);
    return true;
  }
  const std::string spaces[] = {"$Users"};
  const std::string names[] = {*sender};
  const std::string items[] = {"FullName"};
  NAMES_LOOKUP lookup;
  STATUS st = NAMELookup2("", NAME_LOOKUP_EXHAUSTIVE, spaces, names, items, &lookup);
  if (st != NOERROR) {
    LogLine(1, "%s-NAMELOOKUP FAILED", 0, st, log_prefix);
    return false;
  }
  WORD matches = 0;
  const NameMatchSet* set = NAMELocateNextName2(lookup, nullptr, &matches);
  if (set == nullptr) {
    LogLine(1, "%s-Invalid Handle", 0, 0, log_prefix);
    return false;
  }
  const NameMatch* match = NAMELocateNextMatch2(*set, nullptr);
  if (matches == 0 || match == nullptr) {
    KeptSenders().Put(directory_stamp, *sender, SenderAnswer{});
    LogNotAValidUser(log_prefix);
    return false;
  }
  char full[kFullNameBuffer];
  if ((st = NAMEGetTextItem2(*match, 0, 0, full, sizeof full)) != NOERROR) {
    LogLine(1, "%s-Failed to get fullname from NAMEGetItemText for key '%s'", 0, st, log_prefix,
            LmbcsToUtf8(*sender).c_str());
    return false;
  }
  KeptSenders().Put(directory_stamp, *sender, SenderAnswer{true, full});
  *fullName = LmbcsToUnicode(full);
  return true;
}

namespace {

// The executable base name of the task that takes in mail from other mail systems over SMTP.
constexpr std::string_view kSmtpTask = "smtp";

bool ExternalUserResult(const std::string& sender, icu::UnicodeString* fullName) {
  SharedBlock* block = Block();
  if (block == nullptr || !block->AllowExternalUsers) return false;
  LogLine(0, "ISINTERNALUSER-Lookup Disbaled by INI File returning true", 0, 0);
  *fullName = LmbcsToUnicode(sender);
  return true;
}

}  // namespace

bool IsReceivedInternetMail(NOTEHANDLE note, MessageArrival arrival) {
  WORD type = 0;
  if (NSFItemInfo(note, "$RawHeaders", nullptr, &type, nullptr) != NOERROR ||
      type != TYPE_RFC822_TEXT) {
    return false;
  }
  return arrival == MessageArrival::kOpenedByRouter ||
         std::string_view(State().exeBaseName) == kSmtpTask;
}

bool IsInternalUser(NOTEHANDLE note, icu::UnicodeString* fullName, TemplateContext* /*context*/,
                    MessageArrival arrival) {
  try {
    if (IsReceivedInternetMail(note, arrival)) {
      // Anyone on the Internet may write an employee's address into From: that proves nothing.
      LogLine(0, "ISINTERNALUSER-Internet mail from another mail system", 0, 0);
      return ExternalUserResult(GetNameFrom_From_Field(note), fullName);
    }
    // Without a stamp (the directory cannot be opened) the lookup runs, and reports the failure.
    uint64_t stamp = 0;
    if (KeptDirectory().Stamp(&stamp) != NOERROR) stamp = 0;
    std::string sender;
    if (!LookupSenderFullName(note, "ISINTERNALUSER", &sender, fullName, stamp)) {
      return ExternalUserResult(sender, fullName);
    }
    LogLine(0, "ISINTERNALUSER-Valid User", 0, 0);
    return true;
  } catch (...) {
    ZODI_LOG_INTERNAL_ERROR("IsInternalUser");
    return false;
  }
}

}  // namespace zodi
