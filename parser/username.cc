// `!username`: the sender's full name from the directory.
#include "filter/filter.h"
#include "parser/commands.h"

namespace parser {

bool Parser::DoUserName(const ScanContext& scan, const TemplateText<char16_t>& /*command*/,
                        CommandResult* result) {
  std::string sender;
  if (!zodi::LookupSenderFullName(scan.note, "DoUserName", &sender, &result->text)) return false;
  result->data = true;
  return true;
}

}  // namespace parser
