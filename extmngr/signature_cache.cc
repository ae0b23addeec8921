#include "extmngr/signature_cache.h"

#include "extmngr/log.h"
#include "extmngr/mime_field.h"

namespace zodi {

SignatureCache::SignatureCache() {
  // Sub-signatures, link groups and mail modifiers are loaded here once the signature cache
  // proper exists; the views are not read in this version.
}

SignatureCache::~SignatureCache() = default;

uint32_t SignatureCache::GetCacheNumner() const {
  LogLine(0, "SignatureCache::GetCacheNumner %d", 0, 0, static_cast<int>(cacheNumber_));
  return cacheNumber_;
}

void SignatureCache::SetCacheNumner(uint32_t number) {
  LogLine(0, "SignatureCache::SetCacheNumner %d", 0, 0, static_cast<int>(number));
  cacheNumber_ = number;
}

const emailmime::ReplyMarkers& SignatureCache::replyMarkers(platform::DBHANDLE db) {
  std::call_once(replyMarkersOnce_, [&] {
    replyMarkers_ = std::make_unique<emailmime::ReplyMarkers>(ReadReplyMarkers(db));
  });
  return *replyMarkers_;
}

}  // namespace zodi
