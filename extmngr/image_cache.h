// ImageCache: the picture files that `!image` commands read from databases, kept for the life of
// one signature cache, so that a picture is read from its database once per cache and not once
// per message. A configuration change rebuilds the signature cache, and with it this one.
//
// Each picture keeps the document it is attached to, so that a message knows which of a
// configuration's attachments its signature already shows inline (ShownPictures): those are not
// attached to it a second time.
//
// Thread-safety: every member may be called from any thread; the pictures handed out are
// immutable and outlive the cache while anyone holds them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/base/types.h"

namespace zodi {

// A picture that an `!image` command showed: the universal ID of the document it is attached to
// and its file name in ASCII lower case (names of attachments compare so).
using ShownPicture = std::pair<platform::UNID, std::string>;
using ShownPictures = std::set<ShownPicture>;
inline ShownPicture MakeShownPicture(const platform::UNID& document, std::string_view file_name) {
  return {document, platform::AsciiLower(file_name)};
}

struct CachedPicture {
  std::shared_ptr<const std::string> bytes;
  platform::UNID document;  // the document the picture is attached to
};

class ImageCache {
 public:
  // At most this many pictures are kept; further ones are read each time they are asked for.
  static constexpr size_t kMaxImages = 256;

  // The picture stored under `key`; its bytes are null when there is none.
  CachedPicture Find(const std::string& key) const;
  void Store(const std::string& key, CachedPicture picture);

 private:
  mutable std::mutex mu_;
  std::map<std::string, CachedPicture> images_;
};

}  // namespace zodi
