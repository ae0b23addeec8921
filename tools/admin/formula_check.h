// Checking a formula that an administrator's file gives (a server's FilterFormula, a rule's
// RuleDetails, a sub-signature's SubSigFormula) with the platform's own compiler before it is
// stored: a formula that does not compile would otherwise import without a word and then make
// every message skip its signature and send an error mail.
//
// Such formulas are templates: their "(!...!)" commands are replaced by text when a message is
// signed. For the check each command stands in as a field name of its own length, which is
// valid wherever the command's result can be (inside a quoted text, or as a value of its own),
// so a command never makes a sound formula fail and offsets keep their place.
//
// Thread-safety: free function.
#pragma once

#include <string>
#include <string_view>

namespace zoza::admin {

// True when `utf8_formula` compiles (an empty formula does). On false *problem holds the
// compiler's message with the line and column in the formula where it found the fault.
bool CheckFormula(std::string_view utf8_formula, std::string* problem);

}  // namespace zoza::admin
