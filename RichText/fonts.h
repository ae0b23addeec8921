// MergeFontTables: the signature's font table ($Fonts) merged into the message's, so that the
// signature's text keeps its faces and the message's text keeps its own.
//
// The merged table holds the message's faces first, unchanged (the message's text never moves).
// A signature face whose name matches a face of the message (case ignored) reuses it; every other
// signature face gets a face ID the message does not use. Face IDs are one byte: when all are
// taken, a face falls back to the fixed face of its family rather than wrapping onto a face of the
// message (which would show the signature in a font the message uses for something else).
//
// Thread-safety: on the message's thread. The signature document is only read.
#pragma once

#include "RichText/rich_text.h"
#include "platform/base/types.h"

namespace richtext {

// Merges the signature document's $Fonts into the message's and sets *fonts to where the
// signature's faces went (identity when nothing was merged: the signature has no usable table,
// or the message had none and got a copy of the signature's).
// Returns false, with the message unchanged or changed only in $Fonts (the caller puts that back),
// when the message's own table cannot be read (not rich text, too short, no font table record,
// faces past its end) or the merged table cannot be written: the message is then left as
// received. A signature table that cannot be read is logged and skipped (true, identity).
bool MergeFontTables(platform::NOTEHANDLE note, platform::NOTEHANDLE sigDoc, FontMap* fonts);

}  // namespace richtext
