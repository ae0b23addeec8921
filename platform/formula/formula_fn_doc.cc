// Functions about the note being evaluated: @Modified, @Created, @DocumentUniqueID, @NoteID,
// @IsResponseDoc, @GetField, @ThisName/@ThisValue, and the view-selection markers
// @AllDescendants/@AllChildren (see FORMULA_ALL_DESCENDANTS in formula.h).
#include <cstdio>

#include "platform/formula/formula_functions.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace platform::formula {
namespace {

FormulaValue NoNote(std::string_view fn) {
  return FormulaValue::Error(std::string(fn) + " needs a document");
}

FormulaValue Modified(Evaluator& ev, std::vector<FormulaValue>&) {
  if (ev.note() == NULLHANDLE) return NoNote("@Modified");
  return FormulaValue::Time(NSFNoteGetModified(ev.note()));
}

FormulaValue Created(Evaluator& ev, std::vector<FormulaValue>&) {
  if (ev.note() == NULLHANDLE) return NoNote("@Created");
  return FormulaValue::Time(NSFNoteGetCreated(ev.note()));
}

// The universal ID as 32 hexadecimal digits.
FormulaValue DocumentUniqueId(Evaluator& ev, std::vector<FormulaValue>&) {
  if (ev.note() == NULLHANDLE) return NoNote("@DocumentUniqueID");
  UNID u = NSFNoteGetUNID(ev.note());
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", static_cast<unsigned>(u.File[1]),
                static_cast<unsigned>(u.File[0]), static_cast<unsigned>(u.Note[1]),
                static_cast<unsigned>(u.Note[0]));
  return FormulaValue::Text(buf);
}

FormulaValue NoteId(Evaluator& ev, std::vector<FormulaValue>&) {
  if (ev.note() == NULLHANDLE) return NoNote("@NoteID");
  char buf[16];
  std::snprintf(buf, sizeof buf, "NT%08X", static_cast<unsigned>(NSFNoteGetId(ev.note())));
  return FormulaValue::Text(buf);
}

FormulaValue IsResponseDoc(Evaluator& ev, std::vector<FormulaValue>&) {
  return FormulaValue::Bool(ev.note() != NULLHANDLE && NSFNoteGetParent(ev.note()) != NOTEID_NONE);
}

// Never true on its own; the view adds the responses of the notes the rest of the formula
// selects (the compiled formula carries FORMULA_ALL_DESCENDANTS / FORMULA_ALL_CHILDREN).
FormulaValue SelectionMarker(Evaluator&, std::vector<FormulaValue>&) {
  return FormulaValue::Bool(false);
}

// @GetField(name): the item's value, read fresh from the note.
FormulaValue GetField(Evaluator& ev, std::vector<FormulaValue>& a) {
  if (!a[0].is_text()) return TypeError();
  if (ev.note() == NULLHANDLE) return FormulaValue::Unavailable();
  WORD type = 0;
  std::span<const BYTE> value;
  if (NSFItemInfo(ev.note(), Utf8ToLmbcs(a[0].text[0]), nullptr, &type, &value) != NOERROR) {
    return FormulaValue::Unavailable();
  }
  if (!ev.Charge(value.size() / 16)) return FormulaValue();
  FormulaValue out;
  if (DecodeFormulaValue(value, &out) != NOERROR)
    return FormulaValue::Error("Field is damaged and cannot be read");
  return out;
}

// Outside field formulas there is no current field.
FormulaValue ThisEmpty(Evaluator&, std::vector<FormulaValue>&) {
  return FormulaValue::Text("");
}

constexpr FunctionDef kDefs[] = {
    {"MODIFIED", 0, 0, 0, Modified},
    {"CREATED", 0, 0, 0, Created},
    {"DOCUMENTUNIQUEID", 0, 0, 0, DocumentUniqueId},
    {"NOTEID", 0, 0, 0, NoteId},
    {"ISRESPONSEDOC", 0, 0, 0, IsResponseDoc},
    {"ALLDESCENDANTS", 0, 0, 0, SelectionMarker, nullptr, {}, FORMULA_ALL_DESCENDANTS},
    {"ALLCHILDREN", 0, 0, 0, SelectionMarker, nullptr, {}, FORMULA_ALL_CHILDREN},
    {"GETFIELD", 1, 1, 0, GetField},
    {"THISNAME", 0, 0, 0, ThisEmpty},
    {"THISVALUE", 0, 0, 0, ThisEmpty},
};

}  // namespace

std::span<const FunctionDef> DocumentFunctions() {
  return kDefs;
}

}  // namespace platform::formula
