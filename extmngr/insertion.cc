// The insertion driver and the charset settings of a chosen configuration.
//
// Log texts are the system's own: keep them letter for letter.
#include "extmngr/insertion.h"

#include <algorithm>
#include <optional>
#include <string>

#include "RichText/field.h"
#include "emailmime/attachment_parts.h"
#include "emailmime/mime_parts.h"
#include "extmngr/attachments.h"
#include "extmngr/cache_refresh.h"
#include "extmngr/items.h"
#include "extmngr/log.h"
#include "extmngr/mail_modifiers.h"
#include "extmngr/mime_field.h"
#include "extmngr/rt_field.h"
#include "parser/parser.h"
#include "platform/base/ascii.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace zodi {
using namespace platform;

namespace {

// SignatureCharset and SignatureEncoding are read up to this many bytes.
constexpr size_t kCharsetItemBytes = 1024;
// Each entry of LookupFieldEvaluate names a field (buffer).
constexpr size_t kLookupFieldBuffer = 512;

// The sender's mail file from the directory (empty when the sender has none or is unknown; an
// ambiguous name names no one's file).
std::string SenderMailFile(const icu::UnicodeString& sender) {
  return LmbcsToUtf8(DirectoryValue("$Users", UnicodeToLmbcs(sender), "MailFile", /*unique=*/true));
}

// Items that an evaluated field never writes: where the message goes and who sent it, its body
// and fonts, its security, and the system's own control and stamp items. Names compare without
// case; a trailing '*' ends a prefix.
constexpr std::string_view kProtectedItems[] = {
    "SendTo",
    "CopyTo",
    "BlindCopyTo",
    "Recipients",
    "From",
    "Principal",
    "ReplyTo",
    "Sender",
    "AltFrom",
    "INetFrom",
    "INetSendTo",
    "INetCopyTo",
    "INetBlindCopyTo",
    "DisplaySent",
    "Body",
    "Form",
    "Encrypt",
    "Sign",
    "SMTPOriginator",
    "LookupFieldEvaluate",
    "$*",
    "VX*",
    "MAIL_SIG_*",
};

bool IsProtectedItem(std::string_view name) {
  for (std::string_view p : kProtectedItems) {
    if (p.back() == '*' ? AsciiStartsWithNoCase(name, p.substr(0, p.size() - 1))
                        : AsciiEqualsNoCase(name, p)) {
      return true;
    }
  }
  return false;
}

// The template a collected configuration gives for a field: the first "Field=template" entry of
// a LookupFieldEvaluate list, in collection order, whose field is `name`.
std::optional<std::string> ConfiguredTemplate(const ConfigCollection& collection,
                                              std::string_view name) {
  for (const CollectedConfig& config : collection) {
    for (const std::string& entry : NSFItemGetTextList(config.handle(), "LookupFieldEvaluate")) {
      const size_t eq = entry.find('=');
      if (eq != std::string::npos &&
          AsciiEqualsNoCase(TrimBlanks(std::string_view(entry).substr(0, eq)), name)) {
        return entry.substr(eq + 1);
      }
    }
  }
  return std::nullopt;
}

// Fills in the message fields that LookupFieldEvaluate names and a configuration provides.
void EvaluateLookupFields(NOTEHANDLE note, const ConfigCollection& collection,
                          TemplateContext* context) {
  const WORD n = NSFItemGetTextListEntries(note, "LookupFieldEvaluate");
  for (WORD i = 0; i < n; ++i) {
    char buf[kLookupFieldBuffer] = {};
    if (NSFItemGetTextListEntry(note, "LookupFieldEvaluate", i, buf, sizeof buf) == 0) continue;
    const std::string_view name = TrimBlanks(std::string_view(buf));
    if (name.empty()) continue;
    if (IsProtectedItem(name)) {
      LogLine(1, "CONVERTRTFIELD-LookupFieldEvaluate may not write the field %s", 0, 0, buf);
      continue;
    }
    std::optional<std::string> tpl = ConfiguredTemplate(collection, name);
    if (!tpl) {
      LogLine(0, "CONVERTRTFIELD-LookupFieldEvaluate field %s is not configured", 0, 0, buf);
      continue;
    }
    icu::UnicodeString text = LmbcsToUnicode(*tpl);
    parser::FINDCOMMAND(nullptr, note, text, parser::TextFormat::kFormula, nullptr,
                        context != nullptr ? context->ldap : nullptr);
    if (STATUS st = NSFItemSetText(note, name, UnicodeToLmbcs(text)))
      LogLine(1, "CONVERTRTFIELD-Failed to write the evaluated field %s", 0, st, buf);
  }
}

bool IsMimeBody(NOTEHANDLE note) {
  WORD type = 0;
  return NSFItemInfo(note, "body", nullptr, &type, nullptr) == NOERROR && type == TYPE_MIME_PART;
}

// The Body and $Fonts of a message, kept to be put back.
class RichTextBody {
 public:
  explicit RichTextBody(NOTEHANDLE note) : body_(note, "Body"), fonts_(note, "$Fonts") {}
  void Restore(NOTEHANDLE note) const {
    if (!body_.Restore(note) || !fonts_.Restore(note))
      LogLine(1, "CONVERTRTFIELD-the message body could not be put back", 0, 0);
  }

 private:
  richtext::SavedItems body_, fonts_;
};

}  // namespace

int CONVERTRTFIELD(DBHANDLE db, NOTEHANDLE note, ConfigCollection* collection,
                   TemplateContext* context) {
  if (NSFItemIsPresent(note, "LookupFieldEvaluate"))
    EvaluateLookupFields(note, *collection, context);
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
  // The modifiers already applied to this message: several configurations may name the same one,
  // and a modifier runs once per message (a subject tag is added once).
  std::vector<const EmailModifier*> applied_modifiers;
  SignatureCache* const cache = CurrentCache();
  // The pictures the signatures already show inline: the configuration's copies of them are not
  // attached as files.
  const ShownPictures* shown = context != nullptr ? &context->picturesShown : nullptr;
  // The files of the configurations whose signatures went into a MIME message: added as parts
  // after the last configuration, so that no later restructuring meets them.
  std::vector<emailmime::FileAttachment> mime_files;
  for (const CollectedConfig& config : *collection) {
    ++position;
    const EmailModifier* modifier = nullptr;
    if (cache != nullptr) {
      modifier = GetModifierName(*cache, config.handle());
      if (modifier != nullptr && std::find(applied_modifiers.begin(), applied_modifiers.end(),
                                           modifier) != applied_modifiers.end()) {
        modifier = nullptr;
      } else if (modifier != nullptr) {
        applied_modifiers.push_back(modifier);
        ApplyOtherFieldRegularExpression(note, modifier);
      }
    }
    // Body rules rewrite a rich-text body's own runs before the configuration takes its copy,
    // so what they did stays whatever the insertion does, as the field rules' changes do.
    if (modifier != nullptr && !IsMimeBody(note)) ApplyModifierToRichTextBody(note, *modifier);
    // A rich-text or plain-text body as it is before this configuration: what goes back when the
    // configuration inserts nothing (a plain body is not left converted for nothing) or fails.
    std::optional<RichTextBody> saved;
    if (!IsMimeBody(note)) saved.emplace(note);
    if (!GetEmailType(note, collection)) {
      if (saved) saved->Restore(note);
      continue;
    }
    SignatureSlots slots;
    GetBlockIDFromConfigDoc(config.handle(), &slots);
    if (reply_markers == nullptr) {
      if (cache != nullptr) {
        reply_markers = &cache->replyMarkers(db);
      } else {
        reply_markers = &own_markers.emplace(ReadReplyMarkers(db));
      }
    }
    if (!collection->isMime) {
      const richtext::InsertOutcome outcome =
          SignRichTextBody(note, *collection, config, slots, reply_markers, context);
      if (outcome == richtext::InsertOutcome::kInserted) {
        CopyAttachments(config.handle(), note, shown);
        result = kResultProcessed;
        continue;
      }
      if (saved) saved->Restore(note);
      if (outcome == richtext::InsertOutcome::kError) {
        LogLine(1, "CONVERTRTFIELD-rich text signature not added", 0, 0);
        result = kResultError;
      }
      continue;
    }
    if (!parts) {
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
    // The body rules rewrite the message's own text before the signature joins it. What they did
    // stays when the signature is withheld, and goes with the rest when the insertion fails.
    std::optional<emailmime::MimeParts> unmodified;
    if (modifier != nullptr && modifier->bodyRuleCount > 0) {
      // Calendar parts are not read with the message's text; a large one (in a database object,
      // base64) is read now.
      for (size_t i = 1; i <= parts->GetNumberOfParts() && !parts->error(); ++i) {
        const emailmime::MIMESTRUCT* p = parts->GetMimeStruct(i);
        if (p->inObject() && !p->objectLoaded && emailmime::IsCalendarPart(p->headers))
          emailmime::LoadObjectBody(note, mail_file, &*parts, i);
      }
      emailmime::MimeParts copy = *parts;
      if (ApplyModifierToMimeParts(*modifier, &*parts)) unmodified.emplace(std::move(copy));
    }
    emailmime::MimeParts before = *parts;
    int merged = 0;
    if (DOMIMEFIELD(note, *collection, config, slots, context, reply_markers, position, &*parts,
                    &merged)) {
      result = kResultProcessed;
      inserted = true;
      // Containers added for a signature that went nowhere (withheld by its audience, or no
      // text part could take it) would change the message for nothing; the configuration's
      // files go with a signature only.
      if (merged == 0) {
        *parts = std::move(before);
      } else {
        for (emailmime::FileAttachment& f :
             MimeAttachmentFiles(ReadConfigAttachments(config.handle(), shown)))
          mime_files.push_back(std::move(f));
      }
    } else {
      LogLine(1, "CONVERTRTFIELD-DoMIMEField returned an error", 0, 0);
      result = kResultError;
      *parts = unmodified ? std::move(*unmodified) : std::move(before);
    }
  }
  // Files that cannot go in, or make the message too large to be written, are dropped and the
  // message goes with its signature alone.
  std::optional<emailmime::MimeParts> signature_only;
  if (parts && inserted && !mime_files.empty()) {
    signature_only.emplace(*parts);
    if (!emailmime::AddAttachmentParts(&*parts, mime_files)) {
      LogLine(1, "CopyAttachments:the files could not be added to the MIME message", 0, 0);
      *parts = std::move(*signature_only);
      signature_only.reset();
    }
  }
  if (parts && inserted && parts->changed() && !emailmime::WriteMimeParts(note, *parts)) {
    if (signature_only) {
      LogLine(1, "CopyAttachments:the message could not be written with the files", 0, 0);
      if (emailmime::WriteMimeParts(note, *signature_only)) return result;
    }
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

}  // namespace zodi
