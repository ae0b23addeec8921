// The insertion driver and the charset settings of a chosen configuration.
//
// Log texts are the system's own: keep them letter for letter.
#include "extmngr/insertion.h"

#include <optional>
#include <string>

#include "emailmime/mime_parts.h"
#include "extmngr/cache_refresh.h"
#include "extmngr/items.h"
#include "extmngr/log.h"
#include "extmngr/mime_field.h"
#include "parser/parser.h"
#include "platform/names/directory.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace zodi {
using namespace platform;

namespace {

// SignatureCharset and SignatureEncoding are read up to this many bytes.
constexpr size_t kCharsetItemBytes = 1024;
// Each entry of LookupFieldEvaluate names a field (buffer).
constexpr size_t kLookupFieldBuffer = 512;

// The sender's mail file from the directory (empty when the sender has none or is unknown).
std::string SenderMailFile(const icu::UnicodeString& sender) {
  const std::string name_spaces[] = {"$Users"};
  const std::string names[] = {UnicodeToLmbcs(sender)};
  const std::string items[] = {"MailFile"};
  NAMES_LOOKUP lookup;
  if (NAMELookup2("", 0, name_spaces, names, items, &lookup) != NOERROR) return {};
  WORD matches = 0;
  const NameMatchSet* set = NAMELocateNextName2(lookup, nullptr, &matches);
  if (set == nullptr || matches != 1) return {};  // an ambiguous name names no one's file
  const NameMatch* match = NAMELocateNextMatch2(*set, nullptr);
  char buf[1024] = {};
  if (match == nullptr || NAMEGetTextItem2(*match, 0, 0, buf, sizeof buf) != NOERROR) return {};
  return LmbcsToUtf8(buf);
}

// Expands the message fields that LookupFieldEvaluate names, each in place.
void EvaluateLookupFields(NOTEHANDLE note, TemplateContext* context) {
  const WORD n = NSFItemGetTextListEntries(note, "LookupFieldEvaluate");
  for (WORD i = 0; i < n; ++i) {
    char name[kLookupFieldBuffer] = {};
    if (NSFItemGetTextListEntry(note, "LookupFieldEvaluate", i, name, sizeof name) == 0) continue;
    std::optional<std::string> value = NSFItemGetTextString(note, name);
    if (!value) continue;
    icu::UnicodeString text = LmbcsToUnicode(*value);
    parser::FINDCOMMAND(nullptr, note, text, parser::TextFormat::kFormula, nullptr,
                        context != nullptr ? context->ldap : nullptr);
    if (STATUS st = NSFItemSetText(note, name, UnicodeToLmbcs(text)))
      LogLine(1, "CONVERTRTFIELD-Failed to write the evaluated field %s", 0, st, name);
  }
}

}  // namespace

int CONVERTRTFIELD(DBHANDLE db, NOTEHANDLE note, ConfigCollection* collection,
                   TemplateContext* context) {
  if (NSFItemIsPresent(note, "LookupFieldEvaluate")) EvaluateLookupFields(note, context);
  LogLine(0, "CONVERTRTFIELD-Number of Documents found=%d", 0, 0,
          static_cast<int>(collection->count()));
  int result = kResultUnknown;
  // The message as MIME parts: read before the first configuration that needs it, written after
  // the last one.
  std::optional<emailmime::MimeParts> parts;
  const emailmime::MailFileResolver mail_file = [collection] {
    return SenderMailFile(collection->senderName);
  };
  bool inserted = false;
  // The reply and forward headers, read once per cache (here once per message when there is no
  // cache).
  std::optional<emailmime::ReplyMarkers> own_markers;
  const emailmime::ReplyMarkers* reply_markers = nullptr;
  size_t position = 0;
  for (const CollectedConfig& config : *collection) {
    ++position;
    if (!GetEmailType(note, collection)) continue;
    SignatureSlots slots;
    GetBlockIDFromConfigDoc(config.handle(), &slots);
    if (!collection->isMime) {
      // Rich-text signatures come with the rich-text engine; the body stays as it is.
      LogLine(0, "CONVERTRTFIELD-rich text body not signed", 0, 0);
      continue;
    }
    if (!parts) {
      if (SignatureCache* cache = CurrentCache()) {
        reply_markers = &cache->replyMarkers(db);
      } else {
        reply_markers = &own_markers.emplace(ReadReplyMarkers(db));
      }
      parts.emplace();
      emailmime::CopyEmailDetails(note, mail_file, &*parts);
      // The bodies of the other parts are read when they may hold a boundary line (not base64):
      // an added container's boundary must not occur anywhere in the message.
      for (size_t i = 1; i <= parts->GetNumberOfParts() && !parts->error(); ++i) {
        const emailmime::MIMESTRUCT* p = parts->GetMimeStruct(i);
        if (p->inObject() && !p->objectLoaded &&
            emailmime::ReadPartHeader(p->headers).encoding != "base64")
          emailmime::LoadObjectBody(note, mail_file, &*parts, i);
      }
    }
    emailmime::MimeParts before = *parts;
    int merged = 0;
    if (DOMIMEFIELD(note, *collection, config, slots, context, reply_markers, position, &*parts,
                    &merged)) {
      result = kResultProcessed;
      inserted = true;
      // Containers added for a signature that went nowhere (withheld by its audience, or no
      // text part could take it) would change the message for nothing.
      if (merged == 0) *parts = std::move(before);
    } else {
      LogLine(1, "CONVERTRTFIELD-DoMIMEField returned an error", 0, 0);
      result = kResultError;
      *parts = std::move(before);
    }
  }
  if (parts && inserted && parts->changed() && !emailmime::WriteMimeParts(note, *parts)) {
    LogLine(1, "An Error has been detected processing a MIME Email - signature not added", 0, 0);
    result = kResultError;
  }
  return result;
}

void SetSignatureCharset(NOTEHANDLE message, NOTEHANDLE configNote, ConfigCollection* collection) {
  if (ReadSwitch(message, "LocalSignatureEmail")) {
    collection->useEmailCharset = 0;
    collection->signatureCharset = "UTF-8";
    return;
  }
  if (NSFItemIsPresent(configNote, "SignatureEncoding")) {
    collection->signatureEncoding =
        ReadItemUnicode(configNote, "SignatureEncoding", kCharsetItemBytes);
  } else {
    LogLine(0, "Signature encoding not found", 0, 0);
  }
  if (NSFItemIsPresent(configNote, "SignatureCharset")) {
    collection->signatureCharset =
        ReadItemUnicode(configNote, "SignatureCharset", kCharsetItemBytes);
  } else {
    collection->signatureCharset = "UTF-8";
    collection->signatureEncoding = "base64";
    LogLine(1, "Signature Charset not found defaulting to UTF-8 and base64", 0, 0);
  }
}

void PopulateLookupCache(DBHANDLE /*db*/, const icu::UnicodeString& /*senderName*/,
                         TemplateContext* /*context*/) {}

void ADDSUBSIGNATURES(DBHANDLE /*db*/, NOTEHANDLE /*message*/, NOTEHANDLE /*configNote*/,
                      ConfigCollection* /*collection*/, bool /*fromDatabase*/) {}

}  // namespace zodi
