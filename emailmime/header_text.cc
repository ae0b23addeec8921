#include "emailmime/header_text.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "emailmime/header_block.h"
#include "emailmime/quoted_printable.h"
#include "platform/base/ascii.h"
#include "platform/base/base64.h"

namespace emailmime {
namespace {

using platform::AsciiEqualsNoCase;
using platform::IsAsciiBlank;

// One encoded word "=?charset?B|Q?text?=" at s[pos]; its length and decoded bytes.
struct EncodedWord {
  size_t length = 0;
  std::string charset;
  std::string bytes;
};

bool ParseEncodedWord(std::string_view s, size_t pos, EncodedWord* out) {
  if (s.substr(pos, 2) != "=?") return false;
  size_t q1 = s.find('?', pos + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
  char enc = s[q1 + 1];
  if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q') return false;
  size_t end = s.find("?=", q1 + 3);
  if (end == std::string_view::npos) return false;
  std::string_view charset = s.substr(pos + 2, q1 - pos - 2);
  std::string_view text = s.substr(q1 + 3, end - q1 - 3);
  if (charset.empty() || charset.find_first_of(" \t") != std::string_view::npos ||
      text.find_first_of(" \t") != std::string_view::npos) {
    return false;
  }
  if (size_t star = charset.find('*'); star != std::string_view::npos) {
    charset = charset.substr(0, star);  // RFC 2231 language suffix
  }
  out->length = end + 2 - pos;
  out->charset = std::string(charset);
  if (enc == 'B' || enc == 'b') {
    platform::Base64Decode(text, &out->bytes);  // lenient: never fails
  } else {
    out->bytes = QpDecode(text, QpDecoder::Mode::kHeaderQ);
  }
  return true;
}

std::string RawToUtf8(std::string_view bytes, std::string_view fallback) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  if (!fallback.empty() && CharsetToUtf8(bytes, fallback, &out)) return out;
  CharsetToUtf8(bytes, "windows-1252", &out);
  return out;
}

void AppendFolded(std::string* out, size_t* col, std::string_view word, bool space_before,
                  std::string_view line_end) {
  constexpr size_t kFoldAt = 78;
  if (space_before) {
    if (*col + 1 + word.size() > kFoldAt) {
      out->append(line_end);
      *col = 0;
    }
    out->push_back(' ');
    ++*col;
  }
  out->append(word);
  *col += word.size();
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, min = 0x10000;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    unsigned cp = c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool CharsetToUtf8(std::string_view bytes, std::string_view charset, std::string* out) {
  std::string name(charset);
  if (AsciiEqualsNoCase(name, "gb2312")) name = "GB18030";
  if (AsciiEqualsNoCase(name, "utf-8") || AsciiEqualsNoCase(name, "utf8")) {
    if (!IsValidUtf8(bytes))
      name = "UTF-8";  // ICU substitutes the bad sequences
    else {
      out->assign(bytes);
      return true;
    }
  }
  UErrorCode ec = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name.c_str(), &ec), ucnv_close);
  if (U_FAILURE(ec) || conv == nullptr) return false;
  icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), ec);
  if (U_FAILURE(ec)) return false;
  out->clear();
  u.toUTF8String(*out);
  return true;
}

std::string DecodeHeaderText(std::string_view value, std::string_view fallback_charset) {
  // Without an encoded word or a NUL the whole value is one run of raw text (most values).
  if (value.find("=?") == std::string_view::npos && value.find('\0') == std::string_view::npos) {
    return RawToUtf8(value, fallback_charset);
  }
  std::string out;
  std::string pending_bytes, pending_charset;  // adjacent encoded words of one charset
  std::string pending_raw;                     // their text as written, if undecodable
  std::string raw_run;
  auto flush_words = [&] {
    if (pending_charset.empty() && pending_bytes.empty()) return;
    std::string text;
    if (CharsetToUtf8(pending_bytes, pending_charset, &text)) {
      out += text;
    } else {
      out += RawToUtf8(pending_raw, fallback_charset);
    }
    pending_bytes.clear();
    pending_charset.clear();
    pending_raw.clear();
  };
  auto flush_raw = [&] {
    out += RawToUtf8(raw_run, fallback_charset);
    raw_run.clear();
  };
  for (size_t i = 0; i < value.size();) {
    EncodedWord w;
    if (value[i] == '=' && ParseEncodedWord(value, i, &w)) {
      bool blanks_only = true;
      for (char c : raw_run) blanks_only = blanks_only && IsAsciiBlank(c);
      if (!pending_charset.empty() && blanks_only) {
        raw_run.clear();  // blanks between two encoded words are not part of the text
      } else {
        flush_words();
        flush_raw();
      }
      if (!pending_charset.empty() && !AsciiEqualsNoCase(pending_charset, w.charset)) flush_words();
      pending_charset = w.charset;
      pending_bytes += w.bytes;
      pending_raw += value.substr(i, w.length);
      i += w.length;
      continue;
    }
    // Text after encoded words: they end here, and the blanks before it are kept.
    if (!pending_charset.empty() && !IsAsciiBlank(value[i])) flush_words();
    if (value[i] != '\0') raw_run.push_back(value[i]);
    ++i;
  }
  flush_words();
  flush_raw();
  return out;
}

std::string EncodeHeaderText(std::string_view utf8, size_t used, std::string_view line_end) {
  // A word too long for a line (998 bytes at most) is encoded, as encoded words can be folded.
  bool plain = utf8.find("=?") == std::string_view::npos;
  size_t run = 0;
  for (size_t i = 0; plain && i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    run = c == ' ' ? 0 : run + 1;
    plain = c < 0x80 && (c >= 0x20 || c == '\t') && run <= 900;
  }
  std::string out;
  size_t col = used;
  if (plain) {
    size_t pos = 0;
    bool first = true;
    while (pos <= utf8.size()) {
      size_t sp = utf8.find(' ', pos);
      if (sp == std::string_view::npos) sp = utf8.size();
      AppendFolded(&out, &col, utf8.substr(pos, sp - pos), !first, line_end);
      first = false;
      pos = sp + 1;
    }
    return out;
  }
  // Encoded words of at most 45 bytes of text (60 base64 bytes, 72 with the framing), fewer when
  // that fits the rest of the line, cut on character boundaries.
  constexpr size_t kFoldAt = 78, kFraming = 12, kMaxChunk = 45;
  size_t pos = 0;
  bool first = true;
  while (pos < utf8.size()) {
    size_t room = col + (first ? 0 : 1) + kFraming < kFoldAt
                      ? (kFoldAt - col - (first ? 0 : 1) - kFraming) / 4 * 3
                      : 0;
    if (room < 4 && !first) room = kMaxChunk;  // it goes on a new line
    // At least 4 bytes, so that one whole character always fits.
    const size_t max_n = std::min({kMaxChunk, std::max<size_t>(room, 4), utf8.size() - pos});
    size_t n = max_n;
    while (n > 0 && pos + n < utf8.size() &&
           (static_cast<unsigned char>(utf8[pos + n]) & 0xC0) == 0x80) {
      --n;
    }
    if (n == 0) n = max_n;  // not UTF-8 after all: cut anywhere
    std::string word = "=?UTF-8?B?" + platform::Base64Encode(utf8.substr(pos, n)) + "?=";
    AppendFolded(&out, &col, word, !first, line_end);
    first = false;
    pos += n;
  }
  return out;
}

}  // namespace emailmime
