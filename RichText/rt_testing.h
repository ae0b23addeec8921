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
#include "platform/ods/fileobject.h"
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
  // A run of LMBCS bytes as they are (line breaks as NUL, or bytes that are no valid LMBCS).
  Records& Lmbcs(std::string_view lmbcs, BYTE face = platform::FONT_FACE_SWISS) {
    platform::CDTEXT cd;
    cd.FontID.Face = face;
    return Put(platform::AppendCdText(cd, lmbcs, &bytes_));
  }
  // The opening of a collapsible section as a mail client writes it above quoted history: begin
  // record of a hotspot, the hotspot of type 12, the bar's begin record, the bar with `title`,
  // the bar's end record. SectionEnd closes it.
  Records& Section(std::string_view title) {
    platform::CDBEGINRECORD begin;
    begin.Signature = platform::SIG_CD_V4HOTSPOTBEGIN;
    Put(platform::CdAppendFixed(begin, &bytes_));
    Hotspot(platform::HOTSPOTREC_TYPE_SECTION, {});
    begin.Signature = platform::SIG_CD_BAR;
    Put(platform::CdAppendFixed(begin, &bytes_));
    platform::CDBAR bar;
    Put(platform::AppendCdBar(bar, 0, platform::Utf8ToLmbcs(title), &bytes_));
    platform::CDENDRECORD end;
    end.Signature = platform::SIG_CD_BAR;
    return Put(platform::CdAppendFixed(end, &bytes_));
  }
  // What a client writes above the history it quotes: a paragraph in a style of its own, an empty
  // run, and the opening of a section titled `title`.
  Records& ReplySection(WORD style, std::string_view title) {
    return Paragraph().Style(style).StyleRef(style).Text("").Section(title);
  }
  Records& SectionEnd() {
    Put(platform::CdAppendFixed(platform::CDHOTSPOTEND{}, &bytes_));
    platform::CDENDRECORD end;
    end.Signature = platform::SIG_CD_V4HOTSPOTBEGIN;
    return Put(platform::CdAppendFixed(end, &bytes_));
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

// Attaches `bytes` to a note of `db` as the file `name` (uncompressed), as a client attaches a
// picture to an Image document.
inline void AttachFile(platform::DBHANDLE db, platform::NOTEHANDLE note, const std::string& name,
                       const std::string& bytes) {
  DWORD id = 0;
  ASSERT_EQ(platform::NSFDbAllocObject(db, static_cast<DWORD>(bytes.size()), 0, &id),
            platform::NOERROR);
  ASSERT_EQ(platform::NSFDbWriteObject(db, id, platform::AsBytes(bytes), 0), platform::NOERROR);
  platform::FILEOBJECT f;
  f.Header.RRV = id;
  f.FileSize = static_cast<DWORD>(bytes.size());
  std::vector<BYTE> d;
  ASSERT_EQ(platform::AppendFileObject(f, name, false, &d), platform::NOERROR);
  ASSERT_EQ(platform::NSFItemAppendObject(note, 0, "$FILE", d), platform::NOERROR);
}

// Text runs and pictures of records in short: the runs' texts, "[graphic]", "[header]" and
// "[segment]"; *header receives the last image header, *data the bytes of the image segments.
inline std::string TextAndPictures(const std::vector<Rec>& records, platform::CDIMAGEHEADER* header,
                                   std::string* data) {
  std::string out;
  for (const Rec& r : records) {
    if (r.Is(platform::SIG_CD_TEXT)) out += r.text();
    if (r.Is(platform::SIG_CD_GRAPHIC)) out += "[graphic]";
    if (r.Is(platform::SIG_CD_IMAGEHEADER)) {
      EXPECT_EQ(platform::CdReadFixed(r.bytes, header), platform::NOERROR);
      out += "[header]";
    }
    if (r.Is(platform::SIG_CD_IMAGESEGMENT)) {
      platform::CdImageSegmentRecord segment;
      EXPECT_EQ(platform::ReadCdImageSegment(r.bytes, &segment), platform::NOERROR);
      *data += platform::AsText(segment.data);
      out += "[segment]";
    }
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
