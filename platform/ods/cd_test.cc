/*
 * Tests the CD stream layer and the record readers and writers. Header tests check how the first
 * bytes choose the byte, word or long form, and that writing the decoded fields rebuilds the same
 * header. Walk tests feed built, damaged and random streams to EnumCdRecords and
 * EnumCompositeBuffer and compare the offsets and sizes handed out. Record tests write each record
 * kind, read it and write it again, which must give identical bytes. They then cut and corrupt
 * records to check the refusals and pin exact byte layouts.
 */
#include "platform/ods/cd.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "platform/ods/cd_records.h"
#include "platform/ods/values.h"

namespace platform {
namespace {

using Bytes = std::vector<BYTE>;

// Lets byte vectors be written as int literals such as 0x85 without narrowing errors; each value
// is truncated to a BYTE.
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<BYTE>(b));
  return out;
}

TEST(CdHeaderTest, FirstWordSelectsTheForm) {
  // In every case here, the second byte decides the form: 0xFF is the word form, 0x00 the long
  // form, and anything else the byte form with that byte as length. Multi-byte lengths are
  // little-endian, so 04 03 02 01 reads as 0x01020304.
  struct Case {
    Bytes bytes;
    CdForm form;
    WORD signature;
    DWORD length;
    BYTE header_size;
  } cases[] = {
      {B({0x81, 0x02}), CdForm::kByte, SIG_CD_PARAGRAPH, 2, 2},
      {B({0x83, 0x04, 0x07, 0x00}), CdForm::kByte, SIG_CD_PABREFERENCE, 4, 2},
      {B({0x85, 0xFF, 0x0B, 0x00}), CdForm::kWord, SIG_CD_TEXT, 11, 4},
      {B({0x99, 0x00, 0x1C, 0x00, 0x00, 0x00}), CdForm::kLong, SIG_CD_GRAPHIC, 28, 6},
      {B({0x7C, 0x00, 0x04, 0x03, 0x02, 0x01}), CdForm::kLong, SIG_CD_IMAGESEGMENT, 0x01020304, 6},
      {B({0xDD, 0xFE}), CdForm::kByte, SIG_CD_BEGIN, 254, 2},
      {B({0x00, 0xFF, 0x00, 0x00}), CdForm::kWord, 0xFF00, 0, 4},
  };
  for (const Case& c : cases) {
    CdHeader h;
    ASSERT_EQ(CdReadHeader(c.bytes, &h), NOERROR);
    EXPECT_EQ(h.form, c.form);
    EXPECT_EQ(h.signature, c.signature);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.header_size, c.header_size);
    // Every prefix shorter than the header, including the empty one, must be ERR_ODS_SHORT.
    for (size_t n = 0; n < c.header_size; ++n) {
      EXPECT_EQ(CdReadHeader(std::span<const BYTE>(c.bytes).first(n), &h), ERR_ODS_SHORT);
    }
    // The writer produces the same header from the decoded fields.
    Bytes out;
    ASSERT_EQ(CdAppendHeader(c.form, c.signature, c.length, &out), NOERROR);
    EXPECT_EQ(out, Bytes(c.bytes.begin(), c.bytes.begin() + c.header_size));
  }
}

// A byte-form length of 255 or 0 would put 0xFF or 0x00 in the second byte, which reads as another
// form. Word signatures need the 0xFF high byte and long ones 0x00, and a length below the header
// size (3 < 4, 5 < 6) is refused.
TEST(CdHeaderTest, WriterRefusesWhatTheFormCannotCarry) {
  Bytes out;
  EXPECT_EQ(CdAppendHeader(CdForm::kByte, 0x81, 255, &out), ERR_ODS_TOO_LARGE);
  EXPECT_EQ(CdAppendHeader(CdForm::kByte, 0x81, 0, &out), ERR_ODS_BAD);
  EXPECT_EQ(CdAppendHeader(CdForm::kByte, 0x181, 2, &out), ERR_ODS_BAD);
  EXPECT_EQ(CdAppendHeader(CdForm::kWord, 0x0085, 8, &out), ERR_ODS_BAD);
  EXPECT_EQ(CdAppendHeader(CdForm::kWord, SIG_CD_TEXT, 0x10000, &out), ERR_ODS_TOO_LARGE);
  EXPECT_EQ(CdAppendHeader(CdForm::kWord, SIG_CD_TEXT, 3, &out), ERR_ODS_BAD);
  EXPECT_EQ(CdAppendHeader(CdForm::kLong, 0xFF99, 28, &out), ERR_ODS_BAD);
  EXPECT_EQ(CdAppendHeader(CdForm::kLong, SIG_CD_GRAPHIC, 5, &out), ERR_ODS_BAD);
  // Refused headers must append nothing.
  EXPECT_TRUE(out.empty());
  // In word form, a zero length means a header-only record.
  EXPECT_EQ(CdAppendHeader(CdForm::kWord, SIG_CD_TEXT, 0, &out), NOERROR);  // header only
  EXPECT_EQ(CdSignatureForm(SIG_CD_TEXT), CdForm::kWord);
  EXPECT_EQ(CdSignatureForm(SIG_CD_GRAPHIC), CdForm::kLong);
  EXPECT_EQ(CdSignatureForm(SIG_CD_PARAGRAPH), CdForm::kByte);
}

// The offsets and sizes the walker hands out for a stream.
std::vector<std::pair<size_t, size_t>> Walk(const Bytes& stream, STATUS* status) {
  std::vector<std::pair<size_t, size_t>> seen;
  *status = EnumCdRecords(stream, [&](const CdRecord& r) {
    seen.emplace_back(r.offset, r.bytes.size());
    return NOERROR;
  });
  return seen;
}

TEST(CdWalkTest, FollowsPaddingAndZeroLengthRules) {
  Bytes stream;
  ASSERT_EQ(CdAppendFixed(CDPARAGRAPH{}, &stream), NOERROR);        // 2 bytes at 0
  ASSERT_EQ(AppendCdText(CDTEXT{}, "a", &stream), NOERROR);         // 9 + pad at 2
  const Bytes zero_word = B({0x85, 0xFF, 0x00, 0x00});              // header only at 12
  const Bytes zero_long = B({0x99, 0x00, 0x00, 0x00, 0x00, 0x00});  // header only at 16
  stream.insert(stream.end(), zero_word.begin(), zero_word.end());
  stream.insert(stream.end(), zero_long.begin(), zero_long.end());
  ASSERT_EQ(CdAppendFixed(CDBEGINRECORD{}, &stream), NOERROR);  // 6 at 22
  // The total is 2 + 10 + 4 + 6 + 6 = 28. The walker must skip the pad after the odd 9-byte run (4
  // header + 4 font + 1 text) to land on 12.
  EXPECT_EQ(stream.size(), 28u);
  EXPECT_EQ(stream[11], 0);  // the pad byte

  STATUS status;
  const auto seen = Walk(stream, &status);
  EXPECT_EQ(status, NOERROR);
  // Header-only records come out at their header size, and the run's size excludes its pad.
  const std::vector<std::pair<size_t, size_t>> expected = {
      {0, 2}, {2, 9}, {12, 4}, {16, 6}, {22, 6}};
  EXPECT_EQ(seen, expected);

  // Copying the records one by one, as a rewrite does, rebuilds the same stream: the 9-byte run
  // gets its pad byte back.
  Bytes copy;
  for (const auto& [offset, size] : seen) {
    CdAppendRecord(std::span<const BYTE>(stream).subspan(offset, size), &copy);
  }
  EXPECT_EQ(copy, stream);

  // Through an item value: the records start after the type word.
  Bytes value = MakeItemValue(TYPE_COMPOSITE, stream);
  std::vector<WORD> signatures;
  ASSERT_EQ(EnumCompositeBuffer(value,
                                [&](const CdRecord& r) {
                                  signatures.push_back(r.header.signature);
                                  return NOERROR;
                                }),
            NOERROR);
  // Both header-only records reach the action, between the run and the begin record.
  EXPECT_EQ(signatures, (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_TEXT, SIG_CD_TEXT,
                                           SIG_CD_GRAPHIC, SIG_CD_BEGIN}));
}

// Each damaged tail follows two good records, a paragraph and a three-character run, and both must
// be handed out before the walk fails. A length that overruns the input is ERR_ODS_SHORT; a length
// below the header size is ERR_ODS_BAD.
TEST(CdWalkTest, StopsCleanlyOnDamagedStreams) {
  Bytes good;
  ASSERT_EQ(CdAppendFixed(CDPARAGRAPH{}, &good), NOERROR);
  ASSERT_EQ(AppendCdText(CDTEXT{}, "abc", &good), NOERROR);

  struct Case {
    const char* name;
    Bytes tail;
    STATUS status;
  } cases[] = {
      {"a record claiming more than remains", B({0x85, 0xFF, 0x40, 0x00, 1, 2}), ERR_ODS_SHORT},
      {"a long record claiming 4 GB", B({0x99, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), ERR_ODS_SHORT},
      {"a header cut in two", B({0x85, 0xFF, 0x08}), ERR_ODS_SHORT},
      {"a lone trailing byte", B({0x81}), ERR_ODS_SHORT},
      {"a word record shorter than its header", B({0x85, 0xFF, 0x02, 0x00}), ERR_ODS_BAD},
      {"a long record shorter than its header", B({0x7C, 0x00, 0x05, 0, 0, 0}), ERR_ODS_BAD},
      {"a byte record of length 1", B({0x81, 0x01}), ERR_ODS_BAD},
  };
  for (const Case& c : cases) {
    Bytes stream = good;
    stream.insert(stream.end(), c.tail.begin(), c.tail.end());
    STATUS status;
    const auto seen = Walk(stream, &status);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(seen.size(), 2u) << c.name;  // the good records came first
  }

  // An odd last record whose pad byte is missing still ends the walk cleanly.
  Bytes unpadded = good;
  // This removes the pad after the 11-byte run, so the stream ends on an odd byte.
  unpadded.pop_back();
  STATUS status;
  EXPECT_EQ(Walk(unpadded, &status).size(), 2u);
  EXPECT_EQ(status, NOERROR);

  // The action's status stops the walk.
  int calls = 0;
  // The action fails on its first call, so the walk returns ERR_INJECTED without visiting the run.
  EXPECT_EQ(
      EnumCdRecords(good,
                    [&](const CdRecord&) { return ++calls == 1 ? STATUS{ERR_INJECTED} : NOERROR; }),
      ERR_INJECTED);
  EXPECT_EQ(calls, 1);

  // One byte cannot hold the type word, and a wrong type word is ERR_ITEM_TYPE. A type word with
  // nothing after it walks as an empty stream.
  EXPECT_EQ(EnumCompositeBuffer(B({0x01}), [](const CdRecord&) { return NOERROR; }), ERR_ODS_SHORT);
  EXPECT_EQ(
      EnumCompositeBuffer(B({0x00, 0x05, 0x81, 0x02}), [](const CdRecord&) { return NOERROR; }),
      ERR_ITEM_TYPE);
  EXPECT_EQ(EnumCompositeBuffer(B({0x01, 0x00}), [](const CdRecord&) { return NOERROR; }), NOERROR);
}

// The streams are random and up to 63 bytes long, with about one byte in four forced to 0xFF so
// that word-form headers are common. The fixed seed makes each run repeat.
TEST(CdWalkTest, RandomBytesNeverCrashOrLoop) {
  std::mt19937 rng(4242);
  for (int i = 0; i < 20000; ++i) {
    Bytes stream(rng() % 64);
    for (BYTE& b : stream) b = static_cast<BYTE>(rng() % 4 == 0 ? 0xFF : rng());
    size_t total = 0;
    size_t last_end = 0;
    const STATUS s = EnumCdRecords(stream, [&](const CdRecord& r) {
      // Records must come in order without overlap and lie inside the stream.
      EXPECT_GE(r.offset, last_end);
      EXPECT_LE(r.offset + r.bytes.size(), stream.size());
      last_end = r.offset + r.bytes.size();
      ++total;
      return NOERROR;
    });
    ASSERT_TRUE(s == NOERROR || s == ERR_ODS_SHORT || s == ERR_ODS_BAD);
    // Every record takes at least 2 bytes, so more than size/2 records would mean the walk failed
    // to advance.
    ASSERT_LE(total, stream.size() / 2);
  }
}

// ---------------------------------------------------------------- records

// One record kind: how to write a sample, and how to read a record and write it again.
struct RecordKind {
  const char* name;
  std::function<STATUS(Bytes*)> write;
  std::function<STATUS(std::span<const BYTE>, Bytes*)> reread;
};

// Reread reads the fixed part and writes it back with the bytes that followed it inside the
// record, so longer records of a fixed-size kind round-trip too.
template <typename T>
RecordKind Fixed(const char* name, T sample) {
  return {name, [sample](Bytes* out) { return CdAppendFixed(sample, out); },
          [](std::span<const BYTE> in, Bytes* out) {
            T v;
            std::span<const BYTE> rest;
            if (STATUS s = CdReadFixed(in, &v, &rest); s != NOERROR) return s;
            return CdAppendFixed(v, out, {rest});
          }};
}

std::vector<RecordKind> Kinds() {
  // The samples set many fields to distinct non-zero values, so a field that is dropped or written
  // at the wrong offset changes the bytes.
  CDPABDEFINITION pab;
  pab.PABID = 7;
  pab.LeftMargin = 1440;
  pab.FirstLineLeftMargin = 1440;
  pab.Tab[0] = 720;
  pab.Flags = 0x0186;
  pab.TabTypes = 0x12345678;
  pab.Flags2 = 0x8794;
  CDGRAPHIC graphic;
  graphic.DestWidth = 300;
  graphic.CropBottom = 9;
  CDIMAGEHEADER image;
  image.ImageType = CDIMAGETYPE_GIF;
  image.Width = 16;
  image.Height = 32;
  image.ImageDataSize = 25000;
  image.SegCount = 3;
  CDBEGINRECORD begin;
  begin.Signature = SIG_CD_V4HOTSPOTBEGIN;
  CDENDRECORD end;
  end.Signature = SIG_CD_V4HOTSPOTBEGIN;
  CDPABREFERENCE ref;
  ref.PABID = 7;
  CDTABLEBEGIN table;
  table.LeftMargin = 720;
  table.HorizInterCellSpace = 0x0102;
  table.Flags = CDTABLE_AUTO_CELL_WIDTH;
  CDTABLECELL cell;
  cell.Row = 2;
  // Column 254 checks a value near the top of the byte range.
  cell.Column = 254;
  cell.Width = 2880;
  cell.Border = 0x55;
  cell.ColumnSpan = 3;
  cell.BackgroundColor = 0x0A0B;
  CDTABLEEND table_end;
  table_end.Reserved = 0xDEADBEEF;
  // The extension is 15 bytes: the 12 extension margin bytes plus three more, all of which must
  // come back unchanged.
  static const BYTE kExtension[] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0xAA, 0xBB, 0xCC};
  // Seven bytes, an odd count, so the segment writer must add a pad byte.
  static const BYTE kImage[] = {'G', 'I', 'F', '8', '9', 'a', 1};
  static const BYTE kRest[] = {9, 8, 7};

  std::vector<RecordKind> kinds = {
      Fixed("CDPARAGRAPH", CDPARAGRAPH{}),
      Fixed("CDPABREFERENCE", ref),
      Fixed("CDBEGINRECORD", begin),
      Fixed("CDENDRECORD", end),
      Fixed("CDHOTSPOTEND", CDHOTSPOTEND{}),
      Fixed("CDGRAPHIC", graphic),
      Fixed("CDIMAGEHEADER", image),
      Fixed("CDTABLEBEGIN", table),
      Fixed("CDTABLECELL", cell),
      Fixed("CDTABLEEND", table_end),
      {"CDTEXT",
       [](Bytes* out) {
         CDTEXT cd;
         cd.FontID = {6, FONT_ATTRIB_BOLD, 2, 12};
         // The embedded NUL checks that text is taken by length, not up to a terminator. The
         // 11-byte record also needs a pad.
         return AppendCdText(cd, std::string("a\0b", 3), out);
       },
       [](std::span<const BYTE> in, Bytes* out) {
         CdTextRecord r;
         if (STATUS s = ReadCdText(in, &r); s != NOERROR) return s;
         return AppendCdText(r.cd, r.text, out);
       }},
      {"CDPABDEFINITION", [pab](Bytes* out) { return AppendCdPabDefinition(pab, kExtension, out); },
       [](std::span<const BYTE> in, Bytes* out) {
         CdPabDefinitionRecord r;
         if (STATUS s = ReadCdPabDefinition(in, &r); s != NOERROR) return s;
         return AppendCdPabDefinition(r.cd, r.extension, out);
       }},
      {"CDFONTTABLE",
       [](Bytes* out) {
         CDFACE faces[2];
         faces[0].Face = 5;
         faces[0].Family = FONT_FAMILY_SWISS;
         EXPECT_EQ(CdFaceSetName(&faces[0], "Arial"), NOERROR);
         faces[1].Face = 6;
         EXPECT_EQ(CdFaceSetName(&faces[1], "Courier New"), NOERROR);
         return AppendCdFontTable(faces, kRest, out);
       },
       [](std::span<const BYTE> in, Bytes* out) {
         CdFontTableRecord r;
         if (STATUS s = ReadCdFontTable(in, &r); s != NOERROR) return s;
         return AppendCdFontTable(r.faces, r.rest, out);
       }},
      {"CDHOTSPOTBEGIN",
       [](Bytes* out) {
         CDHOTSPOTBEGIN cd;
         cd.Type = HOTSPOTREC_TYPE_SECTION;
         cd.Flags = 0x10000000;
         return AppendCdHotspotBegin(cd, "Jane Doe", kRest, out);
       },
       [](std::span<const BYTE> in, Bytes* out) {
         CdHotspotBeginRecord r;
         if (STATUS s = ReadCdHotspotBegin(in, &r); s != NOERROR) return s;
         return AppendCdHotspotBegin(r.cd, r.data, r.rest, out);
       }},
      {"CDRESOURCE",
       [](Bytes* out) {
         CDRESOURCE cd;
         // A byte deep in Reserved must be carried through, not zeroed.
         cd.Reserved[7] = 0x42;
         return AppendCdResource(cd, "http://example.com/", "srv", "db.nsf", kRest, out);
       },
       [](std::span<const BYTE> in, Bytes* out) {
         CdResourceRecord r;
         if (STATUS s = ReadCdResource(in, &r); s != NOERROR) return s;
         return AppendCdResource(r.cd, r.first, r.server_hint, r.file_hint, r.rest, out);
       }},
      {"CDBAR with colour",
       [](Bytes* out) {
         CDBAR cd;
         cd.Flags = BARREC_HAS_COLOR | BARREC_EXPANDED;
         return AppendCdBar(cd, 0x0102, "Jane Doe", out);
       },
       [](std::span<const BYTE> in, Bytes* out) {
         CdBarRecord r;
         if (STATUS s = ReadCdBar(in, &r); s != NOERROR) return s;
         return AppendCdBar(r.cd, r.color, r.title, out);
       }},
      {"CDBAR without colour", [](Bytes* out) { return AppendCdBar(CDBAR{}, 0, "Title", out); },
       [](std::span<const BYTE> in, Bytes* out) {
         CdBarRecord r;
         if (STATUS s = ReadCdBar(in, &r); s != NOERROR) return s;
         return AppendCdBar(r.cd, r.color, r.title, out);
       }},
      {"CDIMAGESEGMENT", [](Bytes* out) { return AppendCdImageSegment(kImage, out); },
       [](std::span<const BYTE> in, Bytes* out) {
         CdImageSegmentRecord r;
         if (STATUS s = ReadCdImageSegment(in, &r); s != NOERROR) return s;
         return AppendCdImageSegment(r.data, out);
       }},
  };
  return kinds;
}

TEST(CdRecordTest, EveryRecordReadsBackToTheSameBytes) {
  for (const RecordKind& kind : Kinds()) {
    Bytes written;
    ASSERT_EQ(kind.write(&written), NOERROR) << kind.name;
    CdHeader h;
    ASSERT_EQ(CdReadHeader(written, &h), NOERROR);
    // The length counts the record without its pad byte, and the stream stays even.
    EXPECT_EQ(written.size(), h.length + h.length % 2) << kind.name;
    Bytes again;
    ASSERT_EQ(kind.reread(written, &again), NOERROR) << kind.name;
    EXPECT_EQ(again, written) << kind.name;
    // Reading from the front of a longer stream takes the record alone.
    Bytes stream = written;
    // Two trailing paragraph records that reread must not touch.
    stream.insert(stream.end(), {0x81, 0x02, 0x81, 0x02});
    again.clear();
    ASSERT_EQ(kind.reread(stream, &again), NOERROR) << kind.name;
    EXPECT_EQ(again, written) << kind.name;
  }
}

TEST(CdRecordTest, EveryCutRecordIsShort) {
  for (const RecordKind& kind : Kinds()) {
    Bytes written;
    ASSERT_EQ(kind.write(&written), NOERROR) << kind.name;
    CdHeader h;
    ASSERT_EQ(CdReadHeader(written, &h), NOERROR);
    // Every prefix shorter than the stored length must fail as ERR_ODS_SHORT and append nothing.
    for (size_t n = 0; n < h.length; ++n) {
      Bytes out;
      EXPECT_EQ(kind.reread(std::span<const BYTE>(written).first(n), &out), ERR_ODS_SHORT)
          << kind.name << " cut at " << n;
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(CdRecordTest, ReadersRefuseOtherRecordsAndSelfContradictions) {
  Bytes text;
  ASSERT_EQ(AppendCdText(CDTEXT{}, "abc", &text), NOERROR);
  CdPabDefinitionRecord pab;
  EXPECT_EQ(ReadCdPabDefinition(text, &pab), ERR_ODS_BAD);  // another signature
  CDPARAGRAPH para;
  EXPECT_EQ(CdReadFixed(B({0x81, 0x00, 0x06, 0x00, 0x00, 0x00}), &para), ERR_ODS_BAD);  // long form

  CdTextRecord run;
  // Length 6 is above the 4-byte header but below the 8-byte fixed part of a text run.
  EXPECT_EQ(ReadCdText(B({0x85, 0xFF, 0x06, 0x00, 1, 2}), &run), ERR_ODS_BAD);  // < fixed part
  // A header-only record also lacks the fixed part, so it is refused rather than read as an empty
  // run.
  EXPECT_EQ(ReadCdText(B({0x85, 0xFF, 0x00, 0x00}), &run), ERR_ODS_BAD);        // header only

  Bytes table;
  ASSERT_EQ(AppendCdFontTable({}, {}, &table), NOERROR);
  // Byte 4 is the low byte of Fonts, right after the word header. With no descriptors present,
  // three 34-byte faces cannot fit.
  table[4] = 3;  // three fonts claimed, none present
  CdFontTableRecord fonts;
  EXPECT_EQ(ReadCdFontTable(table, &fonts), ERR_ODS_BAD);

  Bytes hotspot;
  ASSERT_EQ(AppendCdHotspotBegin(CDHOTSPOTBEGIN{}, "ab", {}, &hotspot), NOERROR);
  // Byte 10 is the low byte of DataLength, and 9 exceeds the 2 data bytes present.
  hotspot[10] = 9;  // data length past the record
  CdHotspotBeginRecord hs;
  EXPECT_EQ(ReadCdHotspotBegin(hotspot, &hs), ERR_ODS_BAD);

  Bytes resource;
  ASSERT_EQ(AppendCdResource(CDRESOURCE{}, "u", "", "", {}, &resource), NOERROR);
  // Byte 14 is the low byte of the server-hint length, and 5 exceeds the bytes left after the
  // one-character first string.
  resource[14] = 5;  // server hint past the record
  CdResourceRecord res;
  EXPECT_EQ(ReadCdResource(resource, &res), ERR_ODS_BAD);

  // The colour flag is set but the record ends one byte into the colour.
  const Bytes bar = B({0xAC, 0xFF, 0x09, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00});
  CdBarRecord br;
  // Length 9 is the 8-byte fixed part plus one byte. Byte 7 is 0x04, which sets the colour flag,
  // so the colour WORD is cut.
  EXPECT_EQ(ReadCdBar(bar, &br), ERR_ODS_BAD);

  Bytes segment;
  ASSERT_EQ(AppendCdImageSegment(B({1, 2, 3}), &segment), NOERROR);
  // Byte 6 is the low byte of DataSize, after the 6-byte long header, and 5 exceeds the SegSize of
  // 4.
  segment[6] = 5;  // data size above segment size
  CdImageSegmentRecord seg;
  EXPECT_EQ(ReadCdImageSegment(segment, &seg), ERR_ODS_BAD);
}

TEST(CdRecordTest, TextRunLayout) {
  Bytes out;
  CDTEXT cd;
  cd.FontID = {5, FONT_ATTRIB_ITALIC, 3, 10};
  ASSERT_EQ(AppendCdText(cd, std::string("a\0b", 3), &out), NOERROR);
  // Length 11 = 4 header + 4 font bytes + 3 text bytes, and the twelfth byte is the pad.
  EXPECT_EQ(out, B({0x85, 0xFF, 11, 0, 5, 2, 3, 10, 'a', 0, 'b', 0}));
  CdTextRecord r;
  ASSERT_EQ(ReadCdText(out, &r), NOERROR);
  EXPECT_EQ(r.cd.FontID, cd.FontID);
  EXPECT_EQ(r.cd.Header.Length, 11);
  EXPECT_EQ(r.text, std::string_view("a\0b", 3));

  out.clear();
  ASSERT_EQ(AppendCdText(cd, "", &out), NOERROR);
  EXPECT_EQ(out.size(), 8u);  // an empty run
  // 0xFFF8 text bytes plus the 8-byte fixed part give 0x10000, one past the word-form maximum;
  // 0xFFF7 gives exactly 0xFFFF. The refused write leaves out at 8 bytes.
  EXPECT_EQ(AppendCdText(cd, std::string(0xFFF8, 'x'), &out), ERR_ODS_TOO_LARGE);
  EXPECT_EQ(out.size(), 8u);
  ASSERT_EQ(AppendCdText(cd, std::string(0xFFF7, 'x'), &out), NOERROR);
}

TEST(CdRecordTest, ParagraphDefinitionLayout) {
  CDPABDEFINITION cd;
  cd.LeftMargin = 1440;
  cd.FirstLineLeftMargin = 1440;
  cd.Tab[0] = 720;
  cd.Tab[19] = 0xBEEF;
  cd.Flags = 0x0186;
  cd.TabTypes = 0x11223344;
  cd.Flags2 = 0x8794;
  Bytes out;
  ASSERT_EQ(AppendCdPabDefinition(cd, {}, &out), NOERROR);
  ASSERT_EQ(out.size(), 70u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), B({0x82, 0xFF, 70, 0}));
  // Each WORD is little-endian at its documented offset, for example Tab[19] at 22 + 19 * 2 = 60.
  EXPECT_EQ(out[14] | out[15] << 8, 1440);
  EXPECT_EQ(out[18] | out[19] << 8, 1440);
  EXPECT_EQ(out[22] | out[23] << 8, 720);
  EXPECT_EQ(out[60] | out[61] << 8, 0xBEEF);
  EXPECT_EQ(out[62] | out[63] << 8, 0x0186);
  EXPECT_EQ(Bytes(out.begin() + 64, out.begin() + 68), B({0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(out[68] | out[69] << 8, 0x8794);
  CdPabDefinitionRecord r;
  ASSERT_EQ(ReadCdPabDefinition(out, &r), NOERROR);
  EXPECT_EQ(r.cd, cd);
  EXPECT_TRUE(r.extension.empty());
}

TEST(CdRecordTest, FontTableFacesKeepIdsAndNames) {
  CDFACE faces[3];
  for (int i = 0; i < 3; ++i) faces[i].Face = static_cast<BYTE>(5 + i);
  ASSERT_EQ(CdFaceSetName(&faces[0], "Arial"), NOERROR);
  // 31 characters leave room for the NUL. The refused 32 leave faces[2]'s name empty.
  ASSERT_EQ(CdFaceSetName(&faces[1], std::string(31, 'n')), NOERROR);
  EXPECT_EQ(CdFaceSetName(&faces[2], std::string(32, 'n')), ERR_ODS_TOO_LARGE);
  EXPECT_EQ(CdFaceName(faces[2]), "");
  Bytes out;
  ASSERT_EQ(AppendCdFontTable(faces, {}, &out), NOERROR);
  // Each descriptor is 34 bytes after the 6-byte fixed part: 6 + 3 * 34 = 108, the length at byte
  // 2.
  ASSERT_EQ(out.size(), 6u + 3 * 34);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), B({0x8B, 0xFF, 108, 0, 3, 0}));
  EXPECT_EQ(out[6], 5);    // the first byte of a face descriptor is its face ID
  EXPECT_EQ(out[8], 'A');  // the name follows the family byte
  CdFontTableRecord r;
  ASSERT_EQ(ReadCdFontTable(out, &r), NOERROR);
  ASSERT_EQ(r.faces.size(), 3u);
  EXPECT_EQ(r.cd.Fonts, 3);
  EXPECT_EQ(CdFaceName(r.faces[0]), "Arial");
  EXPECT_EQ(CdFaceName(r.faces[1]), std::string(31, 'n'));
  EXPECT_EQ(r.faces[2].Face, 7);
  // A word-form record holds at most (65535 - 6) / 34 faces.
  const std::vector<CDFACE> many(1928);
  // 6 + 1928 * 34 = 65558, which is past 65535, so the writer refuses before appending.
  EXPECT_EQ(AppendCdFontTable(many, {}, &out), ERR_ODS_TOO_LARGE);
}

TEST(CdRecordTest, HotspotResourceAndBarVariableData) {
  Bytes out;
  CDHOTSPOTBEGIN hs;
  hs.Type = HOTSPOTREC_TYPE_SECTION;
  ASSERT_EQ(AppendCdHotspotBegin(hs, "caption", {}, &out), NOERROR);
  EXPECT_EQ(out[4] | out[5] << 8, 12);
  EXPECT_EQ(out[10] | out[11] << 8, 7);  // the data length WORD at offset 10
  CdHotspotBeginRecord h;
  ASSERT_EQ(ReadCdHotspotBegin(out, &h), NOERROR);
  EXPECT_EQ(h.cd.Type, HOTSPOTREC_TYPE_SECTION);
  EXPECT_EQ(h.data, "caption");

  out.clear();
  ASSERT_EQ(AppendCdResource(CDRESOURCE{}, "https://a.example/x", "", "", {}, &out), NOERROR);
  EXPECT_EQ(out[8] | out[9] << 8, CDRESOURCE_TYPE_URL);
  EXPECT_EQ(out[12] | out[13] << 8, 19);  // the first-string length WORD at offset 12
  CdResourceRecord res;
  ASSERT_EQ(ReadCdResource(out, &res), NOERROR);
  EXPECT_EQ(res.first, "https://a.example/x");
  EXPECT_EQ(res.server_hint, "");

  out.clear();
  CDBAR bar;
  bar.Flags = BARREC_HAS_COLOR;
  ASSERT_EQ(AppendCdBar(bar, 0x0203, "Jane", &out), NOERROR);
  // The record is the 8-byte fixed part, the colour WORD stored low byte first and 4 title bytes,
  // 14 in total. The length is even, so there is no pad.
  EXPECT_EQ(out, B({0xAC, 0xFF, 14, 0, 0, 0, 0, 0x04, 0x03, 0x02, 'J', 'a', 'n', 'e'}));
  CdBarRecord b;
  ASSERT_EQ(ReadCdBar(out, &b), NOERROR);
  EXPECT_EQ(b.color, 0x0203);
  EXPECT_EQ(b.title, "Jane");
  out.clear();
  ASSERT_EQ(AppendCdBar(CDBAR{}, 0x0203, "Jane", &out), NOERROR);
  ASSERT_EQ(ReadCdBar(out, &b), NOERROR);
  EXPECT_EQ(out.size(), 12u);  // no colour WORD without the flag
  EXPECT_EQ(b.title, "Jane");
}

TEST(CdRecordTest, ImageSegmentsPadOddData) {
  Bytes out;
  ASSERT_EQ(AppendCdImageSegment(B({1, 2, 3}), &out), NOERROR);
  // The 10-byte fixed part (header, DataSize, SegSize) is followed by 3 data bytes and one zero
  // pad, so the length is 14.
  EXPECT_EQ(out, B({0x7C, 0x00, 14, 0, 0, 0, 3, 0, 4, 0, 1, 2, 3, 0}));
  CdImageSegmentRecord r;
  ASSERT_EQ(ReadCdImageSegment(out, &r), NOERROR);
  EXPECT_EQ(r.cd.DataSize, 3);
  EXPECT_EQ(r.cd.SegSize, 4);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.end()), B({1, 2, 3}));
  const Bytes big(10240, 0x5A);
  out.clear();
  ASSERT_EQ(AppendCdImageSegment(big, &out), NOERROR);
  // 10240 is even, so no pad is added.
  EXPECT_EQ(out.size(), 10u + 10240);
  // 0xFFFF is one past the writer's limit of 0xFFFE.
  EXPECT_EQ(AppendCdImageSegment(Bytes(0xFFFF), &out), ERR_ODS_TOO_LARGE);

  CDGRAPHIC graphic;
  out.clear();
  ASSERT_EQ(CdAppendFixed(graphic, &out), NOERROR);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), B({0x99, 0x00, 28, 0, 0, 0}));
  EXPECT_EQ(out[24], CDGRAPHIC_VERSION);
}

TEST(CdRecordTest, TableLayouts) {
  CDTABLECELL cell;
  cell.Row = 1;
  cell.Column = 2;
  cell.Width = 0x0B40;
  cell.RowSpan = 4;
  cell.BackgroundColor = 6;
  Bytes out;
  ASSERT_EQ(CdAppendFixed(cell, &out), NOERROR);
  // Width 0x0B40, which is 2880 twips, is stored low byte first, and ColumnSpan keeps its default
  // of 1.
  EXPECT_EQ(out, B({0xA4, 18, 1, 2, 0, 0, 0, 0, 0x40, 0x0B, 0, 0, 0, 0, 4, 1, 6, 0}));
  CDTABLECELL back;
  ASSERT_EQ(CdReadFixed(out, &back), NOERROR);
  EXPECT_EQ(back, cell);

  out.clear();
  CDTABLEBEGIN begin;
  begin.LeftMargin = 0x0102;
  begin.Flags = 0x0304;
  ASSERT_EQ(CdAppendFixed(begin, &out), NOERROR);
  EXPECT_EQ(out, B({0xA3, 14, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3}));
  out.clear();
  ASSERT_EQ(CdAppendFixed(CDTABLEEND{}, &out), NOERROR);
  EXPECT_EQ(out, B({0xA5, 6, 0, 0, 0, 0}));
  // A cell record is not a table end.
  CDTABLEEND end;
  EXPECT_EQ(CdReadFixed(B({0xA4, 6, 0, 0, 0, 0}), &end), ERR_ODS_BAD);
}

// 0x0085 lacks the 0xFF high byte of a word-form signature, and 0xFF99 has it where the long form
// needs 0x00. Both writes must fail with out still empty.
TEST(CdRecordTest, WritersRefuseASignatureOfTheWrongForm) {
  Bytes out;
  CDTEXT cd;
  cd.Header.Signature = 0x0085;
  EXPECT_EQ(AppendCdText(cd, "x", &out), ERR_ODS_BAD);
  CDGRAPHIC g;
  g.Header.Signature = 0xFF99;
  EXPECT_EQ(CdAppendFixed(g, &out), ERR_ODS_BAD);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace platform
