/*
 * Finds and stores pictures by key under the cache's mutex; a missing key gives a CachedPicture
 * with null bytes.
 */
#include "extmngr/image_cache.h"

namespace zodi {

CachedPicture ImageCache::Find(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = images_.find(key);
  return it == images_.end() ? CachedPicture{} : it->second;
}

void ImageCache::Store(const std::string& key, CachedPicture picture) {
  std::lock_guard<std::mutex> lock(mu_);
  // Once kMaxImages are kept, only an existing key is replaced; a new key is not stored.
  if (images_.size() < kMaxImages || images_.contains(key)) images_[key] = std::move(picture);
}

}  // namespace zodi
