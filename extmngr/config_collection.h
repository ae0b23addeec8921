// The per-message state of configuration selection: the configurations and sub-signatures chosen
// for one message (ConfigCollection), and one entry of a configuration view
// (SignatureConfiguration).
//
// Thread-safety: both belong to the thread that handles the message. Lifetimes: the collection
// owns the database notes collected into it (UniqueNote) and closes them when it is released,
// assigned or destroyed; a message that carries its own configuration is collected as a
// BorrowedNote and stays open.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include <unicode/unistr.h>

#include "extmngr/limits.h"
#include "platform/base/types.h"
#include "platform/storage/nsf.h"

namespace zodi {

struct TemplateContext;
class GroupMemo;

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

// A note the collection only refers to: the message itself, when it carries its own
// configuration. The collection never closes it.
struct BorrowedNote {
  platform::NOTEHANDLE handle = platform::NULLHANDLE;
};

// A collected note, owned (a document of the configuration database: closed when the collection
// lets it go) or borrowed; the type says which.
using CollectedNote = std::variant<platform::UniqueNote, BorrowedNote>;

platform::NOTEHANDLE HandleOf(const CollectedNote& note);

// One collected configuration or sub-signature with the settings read from it when it was
// collected.
struct CollectedConfig {
  explicit CollectedConfig(CollectedNote n) : note(std::move(n)) {}
  platform::NOTEHANDLE handle() const { return HandleOf(note); }

  CollectedNote note;
  uint8_t useHtmlFile = 0;       // UseHTMLFile is "1"
  uint8_t related = 0;           // HasRelated is "Y" or empty
  uint8_t mixed = 0;             // HasMixed is "Y"
  uint8_t usePlainTextFile = 0;  // UsePlainTextFile is "Y"
  uint32_t insertType = 0;       // EmailInsertType: 0 every message, 1 new only, 2 replies only
  uint8_t insertAsHeader = 0;    // InsertAsHeader is "Y"
  uint8_t insertAsFooter = 0;    // InsertAsFooter is "Y"
  // The signature charset and encoding in force when it was collected (SetSignatureCharset of
  // its main configuration).
  icu::UnicodeString charset;
  icu::UnicodeString encoding;
};

// The configurations chosen for one message, in collection order (at most kMaxCollected), and the
// message-wide switches. A new message starts from a new collection: assigning one
// (`collection = ConfigCollection()`) closes every owned note and resets every switch.
class ConfigCollection {
 public:
  ConfigCollection() = default;
  ConfigCollection(ConfigCollection&&) = default;
  ConfigCollection& operator=(ConfigCollection&&) = default;

  size_t count() const { return configs_.size(); }
  bool full() const { return configs_.size() >= kMaxCollected; }
  const CollectedConfig& operator[](size_t i) const { return configs_[i]; }
  std::vector<CollectedConfig>::const_iterator begin() const { return configs_.begin(); }
  std::vector<CollectedConfig>::const_iterator end() const { return configs_.end(); }

  // Appends a configuration; null (and `note` left with the caller) when the collection is full.
  CollectedConfig* Add(CollectedNote&& note);
  // Closes every owned note and empties the list; the message switches stay.
  void Release() { configs_.clear(); }

  // Message-wide switches.
  uint8_t fromDatabase = 1;  // 0 once a configuration carried by the message was collected
  uint8_t textOnly = 0;      // a recipient asks for plain-text signatures
  uint32_t viewMode = 1;     // the configuration view to read (0 ALL, 1 SORT, 2 LOCAL, other)
  icu::UnicodeString senderName;
  uint8_t processSigned = 0;  // UnsignFlag of the last main configuration is "Y"
  uint8_t useEmailCharset = 0;
  uint8_t convertTextToRT = 0;
  uint8_t convertPlainToHtml = 0;
  uint8_t embedded = 0;  // the configuration was named by, or carried in, the message
  TemplateContext* templateContext = nullptr;
  // The signature charset settings of the configuration being collected (SetSignatureCharset);
  // each collected note keeps a copy.
  icu::UnicodeString signatureCharset;
  icu::UnicodeString signatureEncoding;
  uint8_t isMime = 0;  // the message body is MIME (GetEmailType)

 private:
  std::vector<CollectedConfig> configs_;
};

// The group memo of the collection's message (its TemplateContext's), or null without one.
GroupMemo* GroupMemoOf(const ConfigCollection& collection);

// Closes the configuration documents selection opened for one message.
void RELEASECONFIGURATIONDOCUMENTS(ConfigCollection* collection);

// Offers one note to the collection: records it in MAIL_SIG_CONFIGAPPLIED, then collects it unless
// it mixes database and message configurations or the collection is full. True when collected:
// the collection then has the note. A note that is not collected stays with the caller (`note` is
// not moved from), so a caller that passes a temporary has it closed, and one that passes its own
// variable may go on using it.
bool IADDNEWNOTETOCOLLECTION(platform::NOTEHANDLE message, CollectedNote&& note,
                             ConfigCollection* collection, bool fromDatabase);

}  // namespace zodi
