// The top-level header block written by MailExport: the raw header block as received, with the
// fields of changed items rewritten, those of deleted items removed, new stamp and X_ items
// added, and the MIME fields replaced when the root part's headers changed.
//
// Thread-safety: reads one note, which belongs to the calling thread. Lifetimes: nothing kept.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace mailconv {

// Appends the header block for `note` to *out: `raw` is its raw header block ($RawHeaders,
// possibly empty) and `root_headers` the headers of its first Body part. Appends `raw` itself
// when nothing changed.
void AppendHeaderBlock(platform::NOTEHANDLE note, std::string_view raw,
                       std::string_view root_headers, std::string* out);

}  // namespace mailconv
