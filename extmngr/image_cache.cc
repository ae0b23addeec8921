#include "extmngr/image_cache.h"

namespace zodi {

std::shared_ptr<const std::string> ImageCache::Find(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = images_.find(key);
  return it == images_.end() ? nullptr : it->second;
}

void ImageCache::Store(const std::string& key, std::shared_ptr<const std::string> bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  if (images_.size() < kMaxImages || images_.contains(key)) images_[key] = std::move(bytes);
}

}  // namespace zodi
