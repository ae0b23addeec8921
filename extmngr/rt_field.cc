// Log texts are the system's own, misspellings included ("siognature"): keep them letter for
// letter.
#include "extmngr/rt_field.h"

#include "RichText/fonts.h"
#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"

namespace zodi {
using namespace platform;

richtext::InsertOutcome SignRichTextBody(NOTEHANDLE note, const ConfigCollection& collection,
                                         const CollectedConfig& config, const SignatureSlots& slots,
                                         const emailmime::ReplyMarkers* replyMarkers,
                                         TemplateContext* context) {
  const SignatureSlot& slot = slots[collection.textOnly ? kSlotEmailSigText : kSlotEmailSigMime];
  if (!slot.found || slot.type != TYPE_COMPOSITE) {
    // A configuration without a rich-text signature (text items only, say) has nothing to add.
    LogLine(1, "InsertSigIntoRTField:Empty siognature field dwBodyValueLength == 0", 0, 0);
    return richtext::InsertOutcome::kNotInserted;
  }
  richtext::FontMap fonts;
  if (!richtext::MergeFontTables(note, config.handle(), &fonts)) {
    return richtext::InsertOutcome::kError;
  }
  richtext::InsertionSettings settings;
  settings.audience = config.insertType;
  settings.top = config.insertAsHeader != 0;
  settings.noSearch = config.insertAsFooter != 0;
  settings.replyMarkers = replyMarkers;
  settings.memoForm = ReadItemUnicode(note, "Form", kItemTextBytes).toUpper().indexOf(u"MEMO") >= 0;
  return richtext::GetInsertionPoints(note, config.handle(), slot.item, settings, fonts, context);
}

}  // namespace zodi
