// Providers behind the formula functions that read views and the directory: @DbLookup and
// @DbColumn (views), @NameLookup and @UserNamesList (directory). The view and directory modules
// implement these interfaces and register one instance each at start-up; until one is
// registered, those functions yield an error value that says so.
//
// Thread-safety: registration may happen at any time from any thread; an evaluation that is
// already running keeps using the provider it picked up (held by shared_ptr), so replacing or
// clearing a provider never pulls it from under a running call. Providers are called from
// whatever thread evaluates a formula and must be thread-safe themselves.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/formula/formula_value.h"

namespace platform {

// One @DbLookup or @DbColumn call. Texts are UTF-8.
struct FormulaViewRequest {
  DBHANDLE current_db = NULLHANDLE;  // database of the note being evaluated (may be null)
  std::string server;                // "" = this server
  std::string database;              // path relative to the data directory; "" = current_db
  std::string view;                  // view name or alias
  bool no_cache = false;             // "NoCache" given in the class:cache argument
  // @DbLookup only:
  FormulaValue key;            // text or number key(s); an entry matches when any key does
  std::string field;           // item to return from each matching document ...
  int column = 0;              // ... or the 1-based view column, when field is empty
  bool partial_match = false;  // [PARTIALMATCH]: the key is a prefix of the entry key
  bool return_document_unique_id = false;  // [RETURNDOCUMENTUNIQUEID]: the UNIDs as 32-hex text
};

class FormulaViewProvider {
 public:
  virtual ~FormulaViewProvider() = default;
  // Values of the matching entries, in view order, concatenated into one list. Returns
  // ERR_VIEW_KEY_NOT_FOUND when no entry matches, ERR_VIEW_NOT_FOUND or ERR_DB_NOT_FOUND when the
  // view or database does not exist; any other status is reported as the formula's error.
  [[nodiscard]] virtual STATUS DbLookup(const FormulaViewRequest& request, FormulaValue* out) = 0;
  // Every value of column `column` (1-based), in view order.
  [[nodiscard]] virtual STATUS DbColumn(const FormulaViewRequest& request, FormulaValue* out) = 0;
};

class FormulaDirectoryProvider {
 public:
  virtual ~FormulaDirectoryProvider() = default;
  // The names list of a user (canonical name), in the order: names, wildcards, "*", roles, groups.
  [[nodiscard]] virtual STATUS UserNamesList(const std::string& canonical_user,
                                             std::vector<std::string>* out) = 0;
  // @NameLookup: the values of `item` of the person found by `user` in the ($Users) name space.
  // ERR_NAME_NOT_FOUND when there is no such person (the function then yields "").
  // `exhaustive` is true for [EXHAUSTIVE] (search every directory, not just the first hit).
  [[nodiscard]] virtual STATUS NameLookup(const std::string& user, const std::string& item,
                                          bool exhaustive, FormulaValue* out) = 0;
};

// Registers (or, with nullptr, removes) the provider. Replaces any earlier one.
void SetFormulaViewProvider(std::shared_ptr<FormulaViewProvider> provider);
void SetFormulaDirectoryProvider(std::shared_ptr<FormulaDirectoryProvider> provider);

// The registered provider, or nullptr.
std::shared_ptr<FormulaViewProvider> GetFormulaViewProvider();
std::shared_ptr<FormulaDirectoryProvider> GetFormulaDirectoryProvider();

}  // namespace platform
