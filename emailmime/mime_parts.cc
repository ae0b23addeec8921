// The in-memory model: header tests, the container structure and decoding.
#include "emailmime/mime_parts.h"

#include <algorithm>
#include <optional>
#include <ostream>

#include "emailmime/charset.h"
#include "emailmime/header_block.h"
#include "extmngr/log.h"
#include "platform/base/ascii.h"

namespace emailmime {

using zodi::LogLine;

namespace {

std::string_view WithoutLineEnd(std::string_view s) {
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// MIMESTRUCT::BoundaryName as a view of the part's boundary line: the container structure is
// worked out for every insertion, and needs no copies of the names.
std::string_view BoundaryNameView(const MIMESTRUCT& p) {
  std::string_view line = WithoutLineEnd(p.boundary);
  if (!line.starts_with("--")) return {};
  line.remove_prefix(2);
  if (p.isEpilog() && line.ends_with("--")) line.remove_suffix(2);
  return line;
}

}  // namespace

struct PartBody::Edit {
  PartBody base;  // never spliced itself
  BodyEdit edit;
};

PartBody::PartBody(const PartBody& base, BodyEdit edit) {
  auto e = std::make_shared<Edit>();
  e->base = base;
  e->base.view();  // a body spliced twice keeps one level: the first splice is put together
  size_ = base.size() - (edit.end - edit.begin) + edit.middle.size() + edit.ending.size();
  e->edit = std::move(edit);
  edit_ = std::move(e);
}

void PartBody::Join() const {
  auto bytes = std::make_shared<const std::string>(ApplyBodyEdit(edit_->base.view_, edit_->edit));
  view_ = *bytes;
  owner_ = std::move(bytes);
  edit_.reset();
}

char PartBody::back() const {
  for (auto it = Pieces(); !it.empty(); it.pop_back()) {
    if (!it.back().empty()) return it.back().back();
  }
  return '\0';
}

std::vector<std::string_view> PartBody::Pieces() const {
  if (edit_ == nullptr) return {view_};
  const std::string_view base = edit_->base.view_;
  const BodyEdit& e = edit_->edit;
  return {base.substr(0, e.begin), e.middle, base.substr(e.end), e.ending};
}

void PartBody::Append(std::string_view more) {
  const std::string_view bytes = view();
  std::string joined;
  joined.reserve(bytes.size() + more.size());
  joined.append(bytes).append(more);
  *this = PartBody(std::move(joined));
}

std::ostream& operator<<(std::ostream& os, const PartBody& body) {
  return os << body.view();
}

std::string MIMESTRUCT::BoundaryName() const {
  return std::string(BoundaryNameView(*this));
}

void MIMESTRUCT::SetText(icu::UnicodeString t, TextFacts facts) {
  text = std::move(t);
  textValid = true;
  textFacts = facts;
  insertion.remove();
  insertionAt = -1;
}

void MIMESTRUCT::SetTextWithInsertion(icu::UnicodeString t, int32_t at,
                                      icu::UnicodeString inserted) {
  SetText(std::move(t));
  insertion = std::move(inserted);
  insertionAt = at;
}

icu::UnicodeString MIMESTRUCT::CurrentText() const {
  if (insertionAt < 0) return text;
  icu::UnicodeString out;
  out.append(text, 0, insertionAt)
      .append(insertion)
      .append(text, insertionAt, text.length() - insertionAt);
  return out;
}

const PartHeaderInfo& MIMESTRUCT::HeaderInfo() const {
  if (!infoValid_ || infoOf_ != headers) {
    info_ = ReadPartHeader(headers);
    infoOf_ = headers;
    infoValid_ = true;
  }
  return info_;
}

PartHeaderInfo ReadPartHeader(std::string_view headers) {
  PartHeaderInfo info;
  // The first field of each name counts, as FindField would find it; the block is read once,
  // with no list of its fields made.
  std::optional<std::string_view> type, encoding, disposition;
  ForEachHeaderField(headers, [&](const HeaderField& f) {
    auto first = [&](std::optional<std::string_view>* slot, std::string_view name) {
      if (!*slot && platform::AsciiEqualsNoCase(f.name, name)) *slot = f.value;
    };
    first(&type, "Content-Type");
    first(&encoding, "Content-Transfer-Encoding");
    first(&disposition, "Content-Disposition");
    if (platform::AsciiEqualsNoCase(f.name, "Content-ID")) info.hasContentId = true;
  });
  if (type) {
    ContentType ct = ParseContentType(*type);
    info.type = std::move(ct.type);
    info.charset = std::move(ct.charset);
    info.boundary = std::move(ct.boundary);
  }
  // A part without a Content-Type is plain text (RFC 2045's default).
  if (info.type.empty()) info.type = "text/plain";
  if (encoding) info.encoding = FieldValueToken(*encoding);
  if (disposition) info.disposition = FieldValueToken(*disposition);
  return info;
}

bool IsAttachmentHeader(std::string_view headers) {
  return ReadPartHeader(headers).disposition == "attachment";
}

bool IsUserText(std::string_view headers) {
  const PartHeaderInfo info = ReadPartHeader(headers);
  return info.type == "text/html" && info.disposition != "attachment";
}

bool IsUserTextPlain(std::string_view headers) {
  const PartHeaderInfo info = ReadPartHeader(headers);
  return info.type == "text/plain" && info.disposition != "attachment";
}

bool IsCalendarPart(std::string_view headers) {
  return ReadPartHeader(headers).type == "text/calendar";
}

MIMESTRUCT* MimeParts::GetMimeStruct(size_t index) {
  if (index == 0 || index > parts_.size()) {
    LogLine(1, "MimeParts::GetMimeStruct Attempt to get structute of unitialised memory", 0, 0);
    error_ = true;
    return nullptr;
  }
  return &parts_[index - 1];
}

const MIMESTRUCT* MimeParts::GetMimeStruct(size_t index) const {
  return index == 0 || index > parts_.size() ? nullptr : &parts_[index - 1];
}

bool MimeParts::InsertMimePart(size_t index, MIMESTRUCT part) {
  if (index == 0 || index > parts_.size() + 1 || parts_.size() >= 0xFFFF) {
    LogLine(1, "MimeParts::InsertMimePart:Failed to CopyMimePart", 0, 0);
    error_ = true;
    return false;
  }
  part.changed = true;
  parts_.insert(parts_.begin() + static_cast<std::ptrdiff_t>(index - 1), std::move(part));
  if (!parts_[index - 1].boundary.empty()) SetBoundary(index, parts_[index - 1].boundary);
  return true;
}

void MimeParts::SetBoundary(size_t index, std::string boundary) {
  MIMESTRUCT* p = GetMimeStruct(index);
  if (p == nullptr) return;
  if (p->boundary != boundary) {
    p->boundary = std::move(boundary);
    p->changed = true;
  }
  if (p->boundary.empty() || index < 2) return;
  // A boundary line starts a line: the part before it must end with a line end. Parts as read
  // always do (they end where a boundary line starts), except the last part of a message whose
  // final line has none.
  MIMESTRUCT& prev = parts_[index - 2];
  if (prev.inObject() && !prev.objectLoaded) return;  // an object body ends as it was read
  const std::string_view last = !prev.body.empty()      ? prev.body.view()
                                : !prev.headers.empty() ? std::string_view(prev.headers)
                                                        : std::string_view(prev.boundary);
  if (last.empty() || last.back() == '\n' || last.back() == '\r') return;
  prev.body.Append("\r\n");
  // The text read from the body stays, but what was learned about the body's own bytes is of the
  // old ones.
  prev.textFacts.qpLinesOf = {};
  prev.textFacts.unitsOf = {};
  prev.changed = true;
}

bool MimeParts::GetData(size_t index, icu::UnicodeString* text) {
  MIMESTRUCT* p = GetMimeStruct(index);
  if (p == nullptr) {
    LogLine(1, "MimeParts::GetData GetMimeStruct returned NULL", 0, 0);
    return false;
  }
  if (p->textValid) {
    if (p->insertionAt >= 0) p->SetText(p->CurrentText());
    *text = p->text;
    return true;
  }
  if (p->inObject() && !p->objectLoaded) return false;
  const PartHeaderInfo& info = p->HeaderInfo();
  bool invalid = false;
  TextFacts facts;
  if (!ConvertToUnicode(p->body, info.charset, ParseTransferEncoding(info.encoding), text, &invalid,
                        &facts)) {
    if (invalid) {
      // Bytes that are no text in the declared charset could not be written back as they came:
      // the part keeps its bytes and gets no signature.
      LogLine(0, "MimeParts::GetData-text not valid in its charset '%s' - part left as it is", 0, 0,
              info.charset.c_str());
      return false;
    }
    LogLine(1, "Translate::ConvertToUnicode Failed to open convertor: %d", 0, 0, 0);
    LogLine(0, "%s", 0, 0, info.charset.c_str());
    error_ = true;
    return false;
  }
  p->SetText(*text, facts);
  return true;
}

size_t MimeParts::FindTypeIndex(std::string_view type) const {
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (!parts_[i].headers.empty() && parts_[i].HeaderInfo().type == type) return i + 1;
  }
  return 0;
}

std::vector<size_t> MimeParts::Parents() const {
  std::vector<size_t> parent(parts_.size() + 1, 0);
  // Views of the parts' boundary lines and header readings, which stay as they are meanwhile.
  struct Open {
    size_t index;
    std::string_view boundary;
  };
  std::vector<Open> open;
  for (size_t i = 1; i <= parts_.size(); ++i) {
    const MIMESTRUCT& p = parts_[i - 1];
    if (i > 1) {
      const std::string_view name = BoundaryNameView(p);
      for (size_t k = open.size(); !name.empty() && k-- > 0;) {
        if (open[k].boundary != name) continue;
        parent[i] = open[k].index;
        open.resize(p.isEpilog() ? k : k + 1);
        break;
      }
    }
    if (p.isProlog()) {
      const std::string& b = p.HeaderInfo().boundary;
      if (!b.empty()) open.push_back({i, b});
    }
  }
  return parent;
}

size_t MimeParts::SubtreeEnd(size_t index) const {
  const std::vector<size_t> parent = Parents();
  auto descends = [&](size_t j) {
    for (size_t a = parent[j]; a != 0; a = parent[a]) {
      if (a == index) return true;
    }
    return false;
  };
  size_t end = index;
  while (end < parts_.size() && descends(end + 1)) ++end;
  return end;
}

std::vector<bool> MimeParts::ProtectedParts() const {
  std::vector<bool> out(parts_.size() + 1, false);
  // Most messages hold no signed or encrypted container: then nothing is protected, and the
  // container structure need not be worked out (the insertion asks once per text kind). Only a
  // container (a prolog) is anybody's parent.
  auto sealing = [](const MIMESTRUCT& p) {
    if (!p.isProlog()) return false;
    const std::string& type = p.HeaderInfo().type;
    return type == "multipart/signed" || type == "multipart/encrypted";
  };
  if (std::none_of(parts_.begin(), parts_.end(), sealing)) return out;
  const std::vector<size_t> parent = Parents();
  // Whether each container is signed or encrypted, read once per container, not per child.
  std::vector<signed char> sealed(parts_.size() + 1, -1);
  for (size_t i = 2; i <= parts_.size(); ++i) {
    const size_t up = parent[i];
    if (up == 0) continue;
    if (sealed[up] < 0) sealed[up] = sealing(parts_[up - 1]) ? 1 : 0;
    out[i] = out[up] || sealed[up] != 0;
  }
  return out;
}

bool MimeParts::BoundaryInUse(std::string_view boundary) const {
  const std::string line = "--" + std::string(boundary);
  for (const MIMESTRUCT& p : parts_) {
    if (p.boundary.find(line) != std::string::npos ||
        p.headers.find(boundary) != std::string::npos || p.body.find(line) != std::string::npos)
      return true;
  }
  return false;
}

bool MimeParts::changed() const {
  for (const MIMESTRUCT& p : parts_) {
    if (p.changed) return true;
  }
  return false;
}

}  // namespace emailmime
