// Merging a signature into the user's text parts, and writing each merged part: spliced into its
// encoded bytes when it keeps its charset and encoding, else encoded again in full.
//
// Log texts are the system's own, misspellings included ("confi", "Uncode"): keep them as they
// are.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "emailmime/charset.h"
#include "emailmime/mime_insert.h"
#include "emailmime/part_header.h"
#include "extmngr/log.h"
#include "platform/base/ascii.h"

namespace emailmime {

using zodi::LogLine;

namespace {

// The position of the first "</body" followed by optional blanks and ">", ASCII case folded (so
// no position moves), or -1.
// The index of the first '<' in s[i, n), or n. The tag is near the end of a whole part's text:
// four units are tested at a time.
int32_t FindLessThan(const char16_t* s, int32_t i, int32_t n) {
  constexpr uint64_t kLess = 0x003C003C003C003Cull, kOnes = 0x0001000100010001ull,
                     kHigh = 0x8000800080008000ull;
  for (; i + 4 <= n; i += 4) {
    uint64_t w;
    std::memcpy(&w, s + i, sizeof w);
    const uint64_t x = w ^ kLess;  // a zero unit where there is a '<'
    if (((x - kOnes) & ~x & kHigh) != 0) break;
  }
  while (i < n && s[i] != u'<') ++i;
  return i;
}

int32_t FindBodyEndTag(const icu::UnicodeString& text) {
  static constexpr char16_t kTag[] = u"body";
  const char16_t* s = text.getBuffer();
  const int32_t n = text.length();
  for (int32_t i = FindLessThan(s, 0, n); i + 6 < n; i = FindLessThan(s, i + 1, n)) {
    if (s[i + 1] != u'/') continue;
    int32_t k = 0;
    while (k < 4 && platform::AsciiToLower(s[i + 2 + k]) == kTag[k]) ++k;
    if (k < 4) continue;
    int32_t j = i + 6;
    while (j < n && platform::IsAsciiWhitespace(s[j])) ++j;
    if (j < n && s[j] == u'>') return i;
  }
  return -1;
}

bool EndsWithLineBreak(const icu::UnicodeString& text) {
  if (text.isEmpty()) return true;
  const char16_t last = text.charAt(text.length() - 1);
  return last == u'\n' || last == u'\r';
}

// Where the quoted history of a part's text starts, or -1. Only lengths and positions go to the
// log: a body is the user's mail.
int32_t FindReplyPosition(const icu::UnicodeString& text, const InsertSettings& settings,
                          bool is_html) {
  if (settings.replyMarkers == nullptr) return -1;
  const std::u16string_view view(text.getBuffer(), static_cast<size_t>(text.length()));
  const int32_t at = FindReplyHeader(view, is_html ? BodyKind::kHtml : BodyKind::kPlain,
                                     *settings.replyMarkers, settings.memoForm);
  LogLine(0, "MimeParts::MergeData:reply search in %d characters found %d", 0, 0, text.length(),
          at);
  return at;
}

// The merged text of one part: the part's text with the signature (and the line ends around it)
// put in at one place.
struct Merged {
  icu::UnicodeString text;
  int32_t at = 0;  // where the inserted text starts, a UTF-16 index of the part's text
};

// The signature before "</body>" (HTML) or at the end (plain, on a line of its own).
Merged MergeBeforeBodyEnd(const icu::UnicodeString& text, const icu::UnicodeString& signature,
                          bool is_html) {
  Merged m;
  if (is_html) {
    const int32_t pos = FindBodyEndTag(text);
    m.at = pos < 0 ? text.length() : pos;
    m.text.append(text, 0, m.at).append(signature).append(text, m.at, text.length() - m.at);
    return m;
  }
  m.at = text.length();
  m.text = text;
  if (!EndsWithLineBreak(m.text)) m.text += u"\r\n";
  m.text += signature;
  return m;
}

// The merged text of one part (MergeData), or false when this part keeps its text.
bool MergeData(MimeParts* parts, size_t index, const icu::UnicodeString& signature,
               const InsertSettings& settings, bool is_html, Merged* merged) {
  icu::UnicodeString text;
  if (!parts->GetData(index, &text)) return false;
  if (settings.noSearch) {
    *merged = MergeBeforeBodyEnd(text, signature, is_html);
    LogLine(0, "MimeParts::MergeData:Inserted as footer - returning", 0, 0);
    return true;
  }
  if (settings.top) {
    merged->at = 0;
    merged->text = signature;
    if (!is_html && !EndsWithLineBreak(signature)) merged->text += u"\r\n";
    merged->text += text;
    LogLine(0, "MimeParts::MergeData:Inserted as header - returning", 0, 0);
    return true;
  }
  const int32_t at = FindReplyPosition(text, settings, is_html);
  if (at < 0) {
    if (settings.audience == 2) {
      LogLine(0, "MimeParts::MergeData:Not a reply but reply only sub signature", 0, 0);
      parts->m_bReplyNoCopy = true;
      return false;
    }
    *merged = MergeBeforeBodyEnd(text, signature, is_html);
    return true;
  }
  if (settings.audience == 1) {
    LogLine(0, "MimeParts::MergeData:Found a reply but New Only signature", 0, 0);
    parts->m_bReplyNoCopy = true;
    return false;
  }
  merged->at = std::clamp(at, 0, text.length());
  merged->text = InsertAtReplyHeader(text, merged->at, signature, is_html);
  return true;
}

// One attempt at encoding: a charset and encoding that are safe to write, and text they hold.
bool TryEncode(const icu::UnicodeString& text, const std::string& charset,
               const std::string& encoding, std::string* body, std::string* applied,
               std::string* label) {
  if (!IsHeaderToken(charset) || (!encoding.empty() && !IsHeaderToken(encoding))) return false;
  return ConvertToCharset(text, charset, encoding, /*with_check=*/true, body, applied, label);
}

// The merged part in its own charset and encoding, written by splicing the inserted text into the
// encoded bytes: the same checks as TryEncode, and false (the caller encodes the whole text) when
// the splice does not apply.
bool TrySplice(const MIMESTRUCT& p, const Merged& merged, const std::string& charset,
               const std::string& encoding, std::string* body, std::string* applied,
               std::string* label) {
  if (!p.textValid || !IsHeaderToken(charset) || (!encoding.empty() && !IsHeaderToken(encoding)))
    return false;
  const int32_t inserted = merged.text.length() - p.text.length();
  if (inserted <= 0) return false;
  return SpliceEncodedText(p.body, charset, encoding, p.text, merged.at,
                           merged.text.tempSubString(merged.at, inserted), body, applied, label,
                           &p.textFacts);
}

// Stores a merged text in part `index` (the part writer of CopyHTMLField): in the part's own
// charset and encoding when asked for and possible, else in the configured ones, else in UTF-8
// and base64. Every attempt checks that the charset holds every character: the message's own
// text must never be lost to a substitution character.
bool StorePart(MimeParts* parts, size_t index, Merged merged, const InsertSettings& settings) {
  MIMESTRUCT* p = parts->GetMimeStruct(index);
  if (p == nullptr) return false;
  const PartHeaderInfo info = p->HeaderInfo();  // a copy: the header block is rewritten below
  std::string charset, body, applied, label;
  bool done = false;
  if (settings.useEmailCharset) {
    charset = info.charset.empty() ? std::string("us-ascii") : info.charset;
    done = (settings.splice &&
            TrySplice(*p, merged, charset, info.encoding, &body, &applied, &label)) ||
           TryEncode(merged.text, charset, info.encoding, &body, &applied, &label);
    if (!done)
      LogLine(0,
              "MimeParts::CopyHTMLField-bUseEmailCharset set-failed on email trying confi setting",
              0, 0);
  }
  if (!done) {
    charset = settings.charset;
    done = TryEncode(merged.text, charset, settings.encoding, &body, &applied, &label);
  }
  if (!done) {
    LogLine(1,
            "Failed to convert the email for signature '%s' to the specified charset, converting "
            "to UTF-8 and base64",
            0, 0, settings.signatureName.c_str());
    charset = "UTF-8";
    done = ConvertToCharset(merged.text, charset, "base64", false, &body, &applied, &label);
    if (!done) {
      LogLine(1, "Failed to convert the email for signature '%s' to UTF-8 and base64", 0, 0,
              settings.signatureName.c_str());
      parts->SetError();
      return false;
    }
  }
  p->headers = RewriteTextPartHeader(p->headers, info.type, false, label, applied);
  p->body = std::move(body);
  p->text = std::move(merged.text);
  p->textValid = true;
  p->textFacts = {};
  p->changed = true;
  return true;
}

}  // namespace

icu::UnicodeString InsertBeforeBodyEnd(const icu::UnicodeString& text,
                                       const icu::UnicodeString& signature, bool is_html) {
  return MergeBeforeBodyEnd(text, signature, is_html).text;
}

icu::UnicodeString InsertAtReplyHeader(const icu::UnicodeString& text, int32_t at,
                                       const icu::UnicodeString& signature, bool is_html) {
  at = std::clamp(at, 0, text.length());
  icu::UnicodeString out(text, 0, at);
  if (!is_html && at > 0 && !EndsWithLineBreak(out)) out += u"\r\n";
  out += signature;
  if (!is_html && !EndsWithLineBreak(signature)) out += u"\r\n";
  return out.append(text, at, text.length() - at);
}

icu::UnicodeString EscapePlainTextToHTML(const icu::UnicodeString& text) {
  icu::UnicodeString out;
  const int32_t n = text.length();
  for (int32_t i = 0; i < n; ++i) {
    const char16_t c = text.charAt(i);
    switch (c) {
      case u'"':
        out += u"&quot;";
        break;
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'\r':
        out += u"<br>\r";
        if (i + 1 < n && text.charAt(i + 1) == u'\n') {
          out += u'\n';
          ++i;
        }
        break;
      case u'\n':
        out += u"<br>\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int CopyHTMLField(MimeParts* parts, const InsertSettings& settings,
                  const icu::UnicodeString& signature, bool is_html) {
  int merged_parts = 0;
  const std::vector<bool> locked = parts->ProtectedParts();
  for (size_t i = 1; i <= parts->GetNumberOfParts() && !parts->error(); ++i) {
    const MIMESTRUCT* p = parts->GetMimeStruct(i);
    // IsUserText or IsUserTextPlain.
    const PartHeaderInfo& info = p->HeaderInfo();
    if (!p->isBody() || locked[i] || info.type != (is_html ? "text/html" : "text/plain") ||
        info.disposition == "attachment") {
      continue;
    }
    Merged merged;
    if (!MergeData(parts, i, signature, settings, is_html, &merged)) {
      LogLine(0, "MimeParts::CopyHTMLField-Not added Text %lu", 0, 0,
              static_cast<unsigned long>(i));
      continue;
    }
    if (StorePart(parts, i, std::move(merged), settings)) ++merged_parts;
  }
  return merged_parts;
}

}  // namespace emailmime
