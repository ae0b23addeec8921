// ImageCache: the picture files that `!image` commands read from databases, kept for the life of
// one signature cache, so that a picture is read from its database once per cache and not once
// per message. A configuration change rebuilds the signature cache, and with it this one.
//
// Thread-safety: every member may be called from any thread; the pictures handed out are
// immutable and outlive the cache while anyone holds them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zodi {

class ImageCache {
 public:
  // At most this many pictures are kept; further ones are read each time they are asked for.
  static constexpr size_t kMaxImages = 256;

  // The picture stored under `key`, or null.
  std::shared_ptr<const std::string> Find(const std::string& key) const;
  void Store(const std::string& key, std::shared_ptr<const std::string> bytes);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const std::string>> images_;
};

}  // namespace zodi
