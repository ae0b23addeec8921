// `!image`: a picture attached to a document of a database, added to the HTML signature's image
// list (emailmime/inline_images.h); the command's result is the picture's placeholder, which the
// MIME insertion turns into an img tag once the picture's part exists.
//
// Parameters: db= (the database path), view= and key= (the document: the view's first sorted
// column, exact and case-insensitive; the first document when several match), file= (the
// attachment's file name, ASCII case ignored), attributes= (written into the img tag after its
// source; empty by default). The picture's bytes are read once per signature cache.
//
// Thread-safety: runs on the message's thread; the picture cache is shared and guards itself.
#pragma once

#include "parser/commands.h"

namespace parser {

bool DoImageLookup(const ScanContext& scan, const TemplateText<char16_t>& command,
                   CommandResult* result);

}  // namespace parser
