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
using emailmime::SplitAddressList;
using emailmime::Unfold;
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

std::string ToLmbcs(const std::string& utf8) {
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
  // Items by lower-cased name, so that a block of many distinct fields stays linear.
  std::unordered_map<std::string, size_t> by_name;
  by_name.reserve(block.fields.size());
  auto find_item = [&](std::string_view name) -> HeaderItem* {
    auto it = by_name.find(AsciiLower(name));
    return it == by_name.end() ? nullptr : &out[it->second];
  };
  auto reindex = [&] {
    by_name.clear();
    for (size_t i = 0; i < out.size(); ++i) by_name.emplace(AsciiLower(out[i].item), i);
  };
  std::unordered_set<std::string> too_large;  // lower-cased item names left out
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
    const std::string key = AsciiLower(item_name);
    if (too_large.count(key) != 0) continue;
    auto known = by_name.find(key);
    HeaderItem* h = known == by_name.end() ? nullptr : &out[known->second];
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
      too_large.insert(key);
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
      by_name.emplace(key, out.size());
      out.push_back(std::move(fresh));
      h = &out.back();
    }
    h->fields.push_back(i);
    std::string value = Unfold(f.value);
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
          by_name.erase(key);
          out.pop_back();
        }
        break;
    }
  }
  // Address fields without any address ("To: undisclosed-recipients:;") give no item.
  std::erase_if(
      out, [](const HeaderItem& h) { return h.kind == ItemKind::kAddressList && h.texts.empty(); });
  reindex();
  if (const HeaderItem* from = find_item("From"); from != nullptr && !from->texts.empty()) {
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

std::shared_ptr<const std::vector<HeaderItem>> DeriveHeaderItemsOf(std::string_view raw,
                                                                   const HeaderBlock& block,
                                                                   uint32_t* defects) {
  struct Derived {
    std::string raw;
    std::shared_ptr<const std::vector<HeaderItem>> items;
    uint32_t defects = 0;  // the bits DeriveHeaderItems set
  };
  thread_local Derived last;
  if (last.items == nullptr || last.raw != raw) {
    uint32_t set = 0;
    auto items = std::make_shared<const std::vector<HeaderItem>>(DeriveHeaderItems(block, &set));
    last.raw.assign(raw);
    last.items = std::move(items);
    last.defects = set;
  }
  *defects |= last.defects;
  return last.items;
}

std::string HeaderNameForNewItem(std::string_view item_name, ItemKind* kind) {
  *kind = ItemKind::kTextList;
  if (AsciiEqualsNoCase(item_name, "VXeSigProcessed") ||
      AsciiStartsWithNoCase(item_name, "MAIL_SIG_")) {
    return ItemNameToHeaderName("X_" + std::string(item_name));
  }
  for (const FixedMapping& m : kFixed) {
    if (AsciiEqualsNoCase(m.item, item_name)) {
      *kind = m.kind;
      return std::string(m.header);
    }
  }
  std::string header = ItemNameToHeaderName(item_name);
  if (header.empty() || !IsGenericHeader(header)) return {};
  return header;
}

std::string RenderHeaderLines(std::string_view header, ItemKind kind,
                              const std::vector<std::string>& texts, const platform::TIMEDATE& time,
                              std::string_view line_end) {
  std::string out;
  const size_t used = header.size() + 2;
  auto line = [&](const std::string& value) {
    out.append(header);
    out.append(": ");
    out.append(value);
    out.append(line_end);
  };
  switch (kind) {
    case ItemKind::kTime:
      line(FormatRfc822Date(time));
      break;
    case ItemKind::kTextList:
      for (const std::string& t : texts) line(EncodeHeaderText(LmbcsToUtf8(t), used, line_end));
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
  return out;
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
  for (size_t i = 0; i < item_name.size(); ++i) {
    char c = item_name[i];
    if (c == '_') {
      out.push_back('-');
    } else if (c == '$' && i + 2 < item_name.size() && HexDigitValue(item_name[i + 1]) >= 0 &&
               HexDigitValue(item_name[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitValue(item_name[i + 1]) * 16 +
                                      HexDigitValue(item_name[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  for (unsigned char c : out) {
    if (c < 0x21 || c > 0x7E || c == ':') return {};
  }
  return out;
}

}  // namespace mailconv
