#include "tools/mailconv/header_items.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "emailmime/header_text.h"
#include "emailmime/rfc822_date.h"
#include "platform/base/ascii.h"
#include "platform/text/translate.h"
#include "tools/mailconv/mailconv.h"

namespace mailconv {

using emailmime::AddrSpecOf;
using emailmime::DecodeHeaderText;
using emailmime::EncodeHeaderText;
using emailmime::EncodeMailbox;
using emailmime::FindField;
using emailmime::FormatRfc822Date;
using emailmime::HeaderBlock;
using emailmime::HeaderField;
using emailmime::ParseContentType;
using emailmime::ParseRfc822Date;
using emailmime::RootPartHeaders;
using emailmime::SplitAddressList;
using emailmime::SplitHeaderBlock;
using emailmime::UnfoldedView;
using platform::AsciiEqualsNoCase;
using platform::AsciiLower;
using platform::AsciiStartsWithNoCase;
using platform::HexDigitValue;

namespace {

struct FixedMapping {
  std::string_view header;
  std::string_view item;
  ItemKind kind;
  bool keep_when_deleted;
};

constexpr FixedMapping kFixed[] = {
    {"From", "From", ItemKind::kText, true},
    {"To", "SendTo", ItemKind::kAddressList, false},
    {"Cc", "CopyTo", ItemKind::kAddressList, false},
    {"Bcc", "BlindCopyTo", ItemKind::kAddressList, false},
    {"Reply-To", "ReplyTo", ItemKind::kAddressList, false},
    {"Subject", "Subject", ItemKind::kText, false},
    {"Date", "PostedDate", ItemKind::kTime, true},
    {"Message-ID", "$MessageID", ItemKind::kRawText, false},
    {"In-Reply-To", "InReplyTo", ItemKind::kRawText, false},
    {"References", "References", ItemKind::kRawText, false},
};

// Trace and list fields kept as items besides the X- fields: informational only, and none of
// their item names means anything to the server or the extension.
constexpr std::string_view kTraceFields[] = {
    "Received",     "Return-Path",    "Sender",     "Organization",     "User-Agent",
    "Thread-Topic", "Thread-Index",   "List-Id",    "List-Unsubscribe", "List-Post",
    "Delivered-To", "Auto-Submitted", "Precedence",
};

// Item names are at most this long in storage.
constexpr size_t kMaxItemName = 255;
// A text list holds at most this many entries (16-bit count, with room to spare).
constexpr size_t kMaxListEntries = 4096;

const FixedMapping* FixedForHeader(std::string_view header) {
  for (const FixedMapping& m : kFixed) {
    if (AsciiEqualsNoCase(m.header, header)) return &m;
  }
  return nullptr;
}

bool IsGenericHeader(std::string_view header) {
  // "X_" too: some servers write their stamps so ("X_Name" is kept as item "X$5FName").
  if ((AsciiStartsWithNoCase(header, "X-") || AsciiStartsWithNoCase(header, "X_")) &&
      header.size() > 2) {
    return true;
  }
  return std::any_of(std::begin(kTraceFields), std::end(kTraceFields),
                     [&](std::string_view t) { return AsciiEqualsNoCase(t, header); });
}

// ItemNameToHeaderName appending to *out: false (with *out unspecified) when the name is not a
// valid header name. Export asks this for every stamp it writes: no byte is appended alone.
bool AppendHeaderName(std::string_view item_name, std::string* out) {
  const size_t start = out->size();
  if (item_name.find('$') == std::string_view::npos) {  // most names: byte for byte but "_"
    out->append(item_name);
    for (size_t i = start; i < out->size(); ++i) {
      char& c = (*out)[i];
      if (c == '_') c = '-';
      if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E || c == ':')
        return false;
    }
    return true;
  }
  out->resize(start + item_name.size());  // an escape ("$2E") only makes the name shorter
  char* const first = out->data() + start;
  char* at = first;
  for (size_t i = 0; i < item_name.size(); ++i) {
    char c = item_name[i];
    if (c == '_') {
      c = '-';
    } else if (c == '$' && i + 2 < item_name.size() && HexDigitValue(item_name[i + 1]) >= 0 &&
               HexDigitValue(item_name[i + 2]) >= 0) {
      c = static_cast<char>(HexDigitValue(item_name[i + 1]) * 16 + HexDigitValue(item_name[i + 2]));
      i += 2;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E || c == ':') return false;
    *at++ = c;
  }
  out->resize(start + static_cast<size_t>(at - first));
  return true;
}

// False when ItemNameToHeaderName(item_name) cannot be a generic header, decided without building
// it: most of a note's items (Body, Form, Recipients, ...) are never headers, and export asks for
// every one. Only a "$" escape can give a header byte other than the item's own ("_" -> "-").
bool MayBeGenericHeader(std::string_view item_name) {
  if (item_name.find('$') != std::string_view::npos) return true;
  auto same = [](std::string_view item, std::string_view header) {
    if (item.size() != header.size()) return false;
    for (size_t i = 0; i < item.size(); ++i) {
      char c = item[i] == '_' ? '-' : item[i];
      if (platform::AsciiToLower(c) != platform::AsciiToLower(header[i])) return false;
    }
    return true;
  };
  if (item_name.size() > 2 && (item_name[0] == 'X' || item_name[0] == 'x') &&
      (item_name[1] == '_' || item_name[1] == '-')) {
    return true;
  }
  return std::any_of(std::begin(kTraceFields), std::end(kTraceFields),
                     [&](std::string_view t) { return same(item_name, t); });
}

// ASCII is the same in both: the text is handed on rather than copied.
std::string ToLmbcs(std::string utf8) {
  if (platform::IsPlainAscii(utf8)) return utf8;
  return platform::Utf8ToLmbcs(utf8);
}

std::string LmbcsToUtf8(std::string_view lmbcs) {
  return platform::LmbcsToUtf8(lmbcs);
}

}  // namespace

std::vector<HeaderItem> DeriveHeaderItems(const HeaderBlock& block, uint32_t* defects) {
  std::string charset;
  if (const HeaderField* ct = FindField(block, "Content-Type")) {
    charset = ParseContentType(ct->value).charset;
  }
  std::vector<HeaderItem> out;
  // At most one item per field and Principal: room for a usual block's items at once (the items
  // are moved on every growth).
  out.reserve(std::min<size_t>(block.fields.size() + 1, 32));
  // Items by name: a linear search while they are few (as in most blocks, where hashing and
  // lower-casing each name cost more than the search), a map by lower-cased name beyond that, so
  // that a block of many distinct fields stays linear.
  constexpr size_t kFewItems = 16;
  std::unordered_map<std::string, size_t> by_name;
  auto reindex = [&] {
    by_name.clear();
    if (out.size() <= kFewItems) return;
    for (size_t i = 0; i < out.size(); ++i) by_name.emplace(AsciiLower(out[i].item), i);
  };
  auto find_item = [&](std::string_view name) -> HeaderItem* {
    if (out.size() > kFewItems) {
      auto it = by_name.find(AsciiLower(name));
      return it == by_name.end() ? nullptr : &out[it->second];
    }
    for (HeaderItem& h : out) {
      if (AsciiEqualsNoCase(h.item, name)) return &h;
    }
    return nullptr;
  };
  std::unordered_set<std::string> too_large;  // lower-cased item names left out
  std::string unfolded;                       // room for a folded value, reused
  for (size_t i = 0; i < block.fields.size(); ++i) {
    const HeaderField& f = block.fields[i];
    if (f.name.empty()) continue;
    const FixedMapping* fixed = FixedForHeader(f.name);
    std::string item_name;
    ItemKind kind;
    if (fixed != nullptr) {
      item_name = fixed->item;
      kind = fixed->kind;
    } else if (IsGenericHeader(f.name)) {
      item_name = HeaderNameToItemName(f.name);
      kind = ItemKind::kTextList;
      if (item_name.size() > kMaxItemName) continue;
    } else {
      continue;
    }
    if (!too_large.empty() && too_large.count(AsciiLower(item_name)) != 0) continue;
    HeaderItem* h = find_item(item_name);
    // Singletons (From, Subject, Date, ...) come from the first field of the name; the others
    // still belong to the item, so that a rewrite replaces all of them.
    bool singleton =
        kind == ItemKind::kText || kind == ItemKind::kRawText || kind == ItemKind::kTime;
    if (h != nullptr && singleton) {
      h->fields.push_back(i);
      continue;
    }
    if (f.value.size() > kMaxFieldItemBytes ||
        (h != nullptr && h->texts.size() >= kMaxListEntries)) {
      *defects |= kDefectFieldTooLarge;
      too_large.insert(AsciiLower(item_name));
      if (h != nullptr) {
        out.erase(out.begin() + (h - out.data()));
        reindex();
      }
      continue;
    }
    if (h == nullptr) {
      HeaderItem fresh;
      fresh.item = item_name;
      fresh.header = std::string(f.name);
      fresh.kind = kind;
      fresh.keep_when_deleted = fixed != nullptr && fixed->keep_when_deleted;
      out.push_back(std::move(fresh));
      if (out.size() == kFewItems + 1) {
        reindex();
      } else if (out.size() > kFewItems) {
        by_name.emplace(AsciiLower(item_name), out.size() - 1);
      }
      h = &out.back();
    }
    h->fields.push_back(i);
    const std::string_view value = UnfoldedView(f.value, &unfolded);
    switch (kind) {
      case ItemKind::kText:
      case ItemKind::kTextList:
      case ItemKind::kRawText:
        h->texts.push_back(ToLmbcs(DecodeHeaderText(value, charset)));
        break;
      case ItemKind::kAddressList:
        for (const std::string& mailbox : SplitAddressList(value)) {
          if (h->texts.size() >= kMaxListEntries) break;
          h->texts.push_back(ToLmbcs(DecodeHeaderText(mailbox, charset)));
        }
        break;
      case ItemKind::kTime:
        if (!ParseRfc822Date(value, &h->time)) {
          *defects |= kDefectBadDate;
          if (out.size() > kFewItems) by_name.erase(AsciiLower(item_name));
          out.pop_back();
          if (out.size() == kFewItems) reindex();
        }
        break;
    }
  }
  // Address fields without any address ("To: undisclosed-recipients:;") give no item.
  std::erase_if(
      out, [](const HeaderItem& h) { return h.kind == ItemKind::kAddressList && h.texts.empty(); });
  // One search: no index is rebuilt for it.
  const auto from = std::find_if(out.begin(), out.end(), [](const HeaderItem& h) {
    return AsciiEqualsNoCase(h.item, "From");
  });
  if (from != out.end() && !from->texts.empty()) {
    std::vector<std::string> boxes = SplitAddressList(LmbcsToUtf8(from->texts[0]));
    if (!boxes.empty()) {
      HeaderItem principal;
      principal.item = "Principal";
      principal.kind = ItemKind::kText;
      principal.write_back = false;
      principal.texts.push_back(ToLmbcs(AddrSpecOf(boxes[0])));
      out.push_back(std::move(principal));
    }
  }
  return out;
}

std::shared_ptr<const DerivedHeaders> DeriveHeadersOf(std::string_view raw,
                                                      const std::string* root_headers) {
  thread_local std::shared_ptr<const DerivedHeaders> last;
  if (last == nullptr || last->raw != raw) {
    auto d = std::make_shared<DerivedHeaders>();
    d->raw.assign(raw);
    d->block = SplitHeaderBlock(d->raw);
    d->root_headers = root_headers != nullptr ? *root_headers : RootPartHeaders(d->block);
    d->items = DeriveHeaderItems(d->block, &d->defects);
    last = std::move(d);
  }
  return last;
}

std::string HeaderNameForNewItem(std::string_view item_name, ItemKind* kind) {
  *kind = ItemKind::kTextList;
  if (AsciiEqualsNoCase(item_name, "VXeSigProcessed") ||
      AsciiStartsWithNoCase(item_name, "MAIL_SIG_")) {
    std::string header = "X-";
    return AppendHeaderName(item_name, &header) ? header : std::string();
  }
  for (const FixedMapping& m : kFixed) {
    if (AsciiEqualsNoCase(m.item, item_name)) {
      *kind = m.kind;
      return std::string(m.header);
    }
  }
  if (!MayBeGenericHeader(item_name)) return {};
  std::string header = ItemNameToHeaderName(item_name);
  if (header.empty() || !IsGenericHeader(header)) return {};
  return header;
}

void AppendHeaderLines(std::string_view header, ItemKind kind,
                       const std::vector<std::string_view>& texts, const platform::TIMEDATE& time,
                       std::string_view line_end, std::string* out) {
  const size_t used = header.size() + 2;
  auto line = [&](const std::string& value) {
    out->append(header);
    out->append(": ");
    out->append(value);
    out->append(line_end);
  };
  switch (kind) {
    case ItemKind::kTime:
      line(FormatRfc822Date(time));
      break;
    case ItemKind::kTextList:
      for (std::string_view t : texts) line(EncodeHeaderText(LmbcsToUtf8(t), used, line_end));
      break;
    case ItemKind::kAddressList: {
      std::string value;
      size_t col = used;
      for (size_t i = 0; i < texts.size(); ++i) {
        std::string box = EncodeMailbox(LmbcsToUtf8(texts[i]));
        if (i > 0) {
          value.push_back(',');
          ++col;
          if (col + 1 + box.size() > 78) {
            value.append(line_end);
            col = 0;
          }
          value.push_back(' ');
          ++col;
        }
        value.append(box);
        col += box.size();
      }
      line(value);
      break;
    }
    case ItemKind::kText:
    case ItemKind::kRawText: {
      std::string text = texts.empty() ? std::string() : LmbcsToUtf8(texts[0]);
      // From is a mailbox: only its display name may be encoded.
      line(AsciiEqualsNoCase(header, "From") ? EncodeMailbox(text)
                                             : EncodeHeaderText(text, used, line_end));
      break;
    }
  }
}

std::string HeaderNameToItemName(std::string_view header_name) {
  std::string out;
  for (unsigned char c : header_name) {
    if (c == '-') {
      out.push_back('_');
    } else if (platform::IsAsciiAlnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('$');
      platform::AppendHexByte(&out, c);
    }
  }
  return out;
}

std::string ItemNameToHeaderName(std::string_view item_name) {
  std::string out;
  return AppendHeaderName(item_name, &out) ? out : std::string();
}

}  // namespace mailconv
