// The little of the signature template language that the importer needs to check a signature
// before it is stored: finding the commands between "(!" and "!)" and reading a named parameter
// exactly as the signing code reads it, so that a command the signing code would read as broken
// is reported at import time instead of failing quietly on every message.
//
// Free functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zoza::admin {

struct TemplateCommand {
  size_t offset = 0;  // of the "(!"
  std::string text;   // tags included
};

// The commands of a text, in order: each "(!" with the first "!)" after it.
std::vector<TemplateCommand> FindTemplateCommands(std::string_view text);

// Reads the parameter `key` (written with its "=", found without regard to case) of a command.
// A quoted value runs to the next double quote not preceded by a backslash; an unquoted one to
// the first blank, ";", CR or LF, which must come before the end of the command. On false
// `problem` says why, as a phrase ("has no file= value").
bool GetNamedParam(std::string_view command, std::string_view key, std::string* value,
                   std::string* problem);

}  // namespace zoza::admin
