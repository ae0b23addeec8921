// Test support: small rich-text streams built with the platform's record writers, and a readable
// view of the streams the engine writes. Header-only, for the tests of the extension (unit and
// host-driven); nothing here is part of the library.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ods/cd_records.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/translate.h"
#include "tests/support/databases.h"

namespace richtext::testing {

using platform::BYTE;
using platform::DWORD;
using platform::WORD;

// A stream of records (no type word), built one record at a time.
class Records {
 public:
  Records& Paragraph() { return Put(platform::CdAppendFixed(platform::CDPARAGRAPH{}, &bytes_)); }
  Records& Style(WORD id) {
    platform::CDPABDEFINITION pab;
    pab.PABID = id;
    return Put(platform::AppendCdPabDefinition(pab, {}, &bytes_));
  }
  Records& StyleRef(WORD id) {
    platform::CDPABREFERENCE ref;
    ref.PABID = id;
    return Put(platform::CdAppendFixed(ref, &bytes_));
  }
  // A run of UTF-8 text (stored as LMBCS) in `face`.
  Records& Text(std::string_view utf8, BYTE face = platform::FONT_FACE_SWISS) {
    platform::CDTEXT cd;
    cd.FontID.Face = face;
    return Put(platform::AppendCdText(cd, platform::Utf8ToLmbcs(utf8), &bytes_));
  }
  Records& Hotspot(WORD type, std::string_view data, std::string_view rest = {}) {
    platform::CDHOTSPOTBEGIN cd;
    cd.Type = type;
    return Put(platform::AppendCdHotspotBegin(cd, data, platform::AsBytes(rest), &bytes_));
  }
  Records& Link(std::string_view url, std::string_view server = {}, std::string_view file = {}) {
    platform::CDRESOURCE cd;
    return Put(platform::AppendCdResource(cd, url, server, file, {}, &bytes_));
  }
  Records& Raw(std::initializer_list<BYTE> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  const std::vector<BYTE>& bytes() const { return bytes_; }

 private:
  Records& Put(platform::STATUS s) {
    EXPECT_EQ(s, platform::NOERROR);
    return *this;
  }
  std::vector<BYTE> bytes_;
};

// A $Fonts record with faces (ID, name) of `family`.
inline std::vector<BYTE> FontTable(std::initializer_list<std::pair<BYTE, std::string>> faces,
                                   BYTE family = platform::FONT_FAMILY_SWISS) {
  std::vector<platform::CDFACE> list;
  for (const auto& [id, name] : faces) {
    platform::CDFACE face;
    face.Face = id;
    face.Family = family;
    EXPECT_EQ(platform::CdFaceSetName(&face, name), platform::NOERROR);
    list.push_back(face);
  }
  std::vector<BYTE> out;
  EXPECT_EQ(platform::AppendCdFontTable(list, {}, &out), platform::NOERROR);
  return out;
}

// One record as the engine wrote it.
struct Rec {
  WORD sig = 0;
  std::vector<BYTE> bytes;
  bool Is(WORD s) const { return sig == s; }
  // For a text run: its face and its text as UTF-8 (NUL line breaks as '\n').
  BYTE face() const { return bytes.size() > 4 ? bytes[4] : 0; }
  std::string text() const {
    platform::CdTextRecord run;
    if (platform::ReadCdText(bytes, &run) != platform::NOERROR) return "<not a run>";
    std::string utf8 = platform::LmbcsToUtf8(run.text);
    for (char& c : utf8) {
      if (c == '\0') c = '\n';
    }
    return utf8;
  }
};

// The records of a stream (no type word); a failing test when it does not walk.
inline std::vector<Rec> RecordsOf(std::span<const BYTE> stream) {
  std::vector<Rec> out;
  EXPECT_EQ(platform::EnumCdRecords(
                stream,
                [&](const platform::CdRecord& r) {
                  out.push_back({r.header.signature, {r.bytes.begin(), r.bytes.end()}});
                  return platform::NOERROR;
                }),
            platform::NOERROR);
  return out;
}

// The values (without type word) of every item `name` of a note, in order.
inline std::vector<std::vector<BYTE>> ItemValues(platform::NOTEHANDLE note, std::string_view name) {
  std::vector<std::vector<BYTE>> out;
  platform::ITEMREF ref;
  std::span<const BYTE> value;
  platform::STATUS s = platform::NSFItemInfo(note, name, &ref, nullptr, &value);
  while (s == platform::NOERROR) {
    out.emplace_back(value.begin() + 2, value.end());
    s = platform::NSFItemInfoNext(note, ref, name, &ref, nullptr, &value);
  }
  return out;
}

// The records of every item `name` of a note, in order.
inline std::vector<Rec> FieldRecords(platform::NOTEHANDLE note, std::string_view name) {
  std::vector<Rec> out;
  for (const std::vector<BYTE>& v : ItemValues(note, name)) {
    for (Rec& r : RecordsOf(v)) out.push_back(std::move(r));
  }
  return out;
}

// The text of every run of a field, joined, as UTF-8 (NUL line breaks as '\n').
inline std::string FieldText(platform::NOTEHANDLE note, std::string_view name) {
  std::string out;
  for (const Rec& r : FieldRecords(note, name)) {
    if (r.Is(platform::SIG_CD_TEXT)) out += r.text();
  }
  return out;
}

// A data directory with the server's databases and a new message in mail.box.
class MessageTest : public platform::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme"), platform::NOERROR);
    ASSERT_EQ(platform::NSFDbOpen("mail.box", box_.out()), platform::NOERROR);
    ASSERT_EQ(platform::NSFNoteCreate(box_.get(), message_.out()), platform::NOERROR);
  }
  void TearDown() override {
    message_.reset();
    box_.reset();
    DataDirTest::TearDown();
  }
  platform::UniqueDb box_;
  platform::UniqueNote message_;
};

}  // namespace richtext::testing
