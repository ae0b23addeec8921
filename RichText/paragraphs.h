// The paragraph normaliser of local signatures: every paragraph style definition of a rich-text
// field gets the margins, tabs and flags that the mail clients show a signature with, so that a
// signature written into a user's mail file looks the same whatever styles it was authored in.
//
// Fields are patched inside each record, never past its end: a definition shorter than the
// current layout (an older client's) gets the fields it has. The field is written back only when
// every item was read and rewritten cleanly; otherwise it stays as it was.
//
// Thread-safety: on the calling thread; the note belongs to it.
#pragma once

#include <span>
#include <string_view>

#include "RichText/rich_text.h"
#include "platform/base/types.h"

namespace richtext {

// Rewrites the rich-text field `field` of the note with normalised paragraph definitions. True
// when it was written back.
bool CorrectLocalSigParagraphs(platform::NOTEHANDLE note, std::string_view field);

// Appends one record to `rt`: a paragraph style definition normalised, any other record as it
// is. `is_definition` says which (IsRecord(record, SIG_CD_PABDEFINITION)).
void CorrectRichTextParagraphs(RichText* rt, std::span<const BYTE> record, bool is_definition);

}  // namespace richtext
