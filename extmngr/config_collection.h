// The per-message state of configuration selection: the configurations and sub-signatures chosen
// for one message (ConfigCollection), and one entry of a configuration view
// (SignatureConfiguration).
//
// Thread-safety: both belong to the thread that handles the message. Lifetimes: the collection
// owns the database notes collected into it and closes them when it is released or destroyed; a
// message that carries its own configuration is collected without being owned.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <unicode/unistr.h>

#include "extmngr/limits.h"
#include "platform/base/types.h"

namespace zodi {

struct TemplateContext;

enum ConfigurationKind : uint32_t {
  kConfigUnknown = 0,
  kConfigGroup = 1,
  kConfigRule = 2,
  kConfigDefault = 3,
};

struct SignatureConfiguration {
  uint32_t type = kConfigUnknown;
  icu::UnicodeString signatureName;
  icu::UnicodeString configName;
  icu::UnicodeString groupName;
  icu::UnicodeString rule;
  double sortNumber = 0;
  platform::NOTEID noteId = 0;
};

struct ConfigCollection {
  ConfigCollection() = default;
  ~ConfigCollection() { Release(); }
  ConfigCollection(const ConfigCollection&) = delete;
  ConfigCollection& operator=(const ConfigCollection&) = delete;

  // Closes every owned note and empties the collection (count 0); the message switches stay.
  void Release();
  // Back to the state a new message starts with.
  void Clear();

  uint32_t count = 0;
  std::array<platform::NOTEHANDLE, kMaxCollected> notes{};
  std::array<uint8_t, kMaxCollected> owned{};
  uint8_t fromDatabase = 1;
  uint8_t textOnly = 0;
  uint32_t viewMode = 1;
  std::array<uint8_t, kMaxCollected> useHtmlFile{};
  std::array<uint8_t, kMaxCollected> related{};
  std::array<uint8_t, kMaxCollected> mixed{};
  std::array<uint8_t, kMaxCollected> usePlainTextFile{};
  std::array<uint32_t, kMaxCollected> insertType{};
  std::array<uint8_t, kMaxCollected> insertAsHeader{};
  std::array<uint8_t, kMaxCollected> insertAsFooter{};
  icu::UnicodeString senderName;
  uint8_t processSigned = 0;
  uint8_t useEmailCharset = 0;
  uint8_t convertTextToRT = 0;
  uint8_t convertPlainToHtml = 0;
  uint8_t embedded = 0;
  TemplateContext* templateContext = nullptr;
};

// Closes the configuration documents selection opened for one message.
void RELEASECONFIGURATIONDOCUMENTS(ConfigCollection* collection);

// Offers one note to the collection: records it in MAIL_SIG_CONFIGAPPLIED, then collects it unless
// it mixes database and message configurations or the collection is full. `owned` notes that are
// not collected are closed here. True when collected.
bool IADDNEWNOTETOCOLLECTION(platform::NOTEHANDLE message, platform::NOTEHANDLE note,
                             ConfigCollection* collection, bool fromDatabase, bool owned = true);

}  // namespace zodi
