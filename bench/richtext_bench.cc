// Signing rich-text mail: a message whose Body is a stream of CD records (paragraphs of text in a
// face of its own $Fonts table) deposited into mail.box through the extension's hook (real
// libzodi.so loaded by the host), signed by the DEFAULT configuration with a rich-text signature
// that brings its own fonts, a template command, a link and a picture. Messages per second on 1
// and 8 threads for a 50 KB body (the MIME figure for the same content is mime_bench's
// BM_SignReplyThroughTheHook), and the cost by body size from 50 KB to 5 MB, with the same
// deposits without the extension beside them; and a 50 KB reply with a 20-message history beside a
// new message of the same size.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_check.h"
#include "platform/ods/cd_records.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "tests/support/test_server.h"

namespace zodi {
namespace {
using namespace platform;
using testing::Items;
using testing::TestServer;

// What the signature's text run expands to; found in every signed body.
constexpr char kSignatureMark[] = "Jane Doe, Acme Corporation";
// Items of at most this many bytes, whole records each, as the mail client writes a long body.
constexpr size_t kItemBytes = 40000;

CDFACE Face(BYTE id, std::string_view name) {
  CDFACE face;
  face.Face = id;
  face.Family = FONT_FAMILY_SWISS;
  bench::Check(CdFaceSetName(&face, name));
  return face;
}

std::vector<BYTE> FontTable(std::vector<CDFACE> faces) {
  std::vector<BYTE> out;
  bench::Check(AppendCdFontTable(faces, {}, &out));
  return out;
}

void Text(BYTE face, std::string_view utf8, std::vector<BYTE>* out) {
  CDTEXT cd;
  cd.FontID.Face = face;
  cd.FontID.PointSize = 10;
  bench::Check(AppendCdText(cd, Utf8ToLmbcs(utf8), out));
}

void StyleAndReference(WORD id, std::vector<BYTE>* out) {
  CDPABDEFINITION pab;
  pab.PABID = id;
  bench::Check(AppendCdPabDefinition(pab, {}, out));
  CDPABREFERENCE ref;
  ref.PABID = id;
  bench::Check(CdAppendFixed(ref, out));
}

// The body: paragraphs of text in face 5 (Arial in the message's table) until `size` bytes; with
// `history` > 0 a reply, whose size is shared by the new text and `history` quoted messages, each
// under the separator and header block its client wrote.
std::vector<BYTE> Body(size_t size, int history = 0) {
  std::vector<BYTE> out;
  StyleAndReference(1, &out);
  const std::string line = "The figures of the quarter, line after line, as the sender wrote them.";
  const size_t per_message = size / static_cast<size_t>(history + 1);
  for (int m = 0; m <= history; ++m) {
    if (m > 0) {
      for (const char* header :
           {"-----Original Message-----", "From: Ann Smith <ann@example.org>",
            "Sent: Monday, 4 May 2024 10:12", "To: Bob Jones", "Subject: RE: Quarterly figures"}) {
        bench::Check(CdAppendFixed(CDPARAGRAPH{}, &out));
        Text(5, header, &out);
      }
    }
    const size_t end = out.size() + per_message;
    while (out.size() < end) {
      bench::Check(CdAppendFixed(CDPARAGRAPH{}, &out));
      Text(5, line, &out);
    }
  }
  return out;
}

// The signature: a style of its own, its name in Tahoma (face 5 of its table) with a command, a
// link whose URL holds a command, and a small picture.
std::vector<BYTE> Signature() {
  std::vector<BYTE> out;
  StyleAndReference(1, &out);
  bench::Check(CdAppendFixed(CDPARAGRAPH{}, &out));
  Text(5, std::string("-- ") + kSignatureMark + " | (!field name=\"Subject\"!)", &out);
  CDRESOURCE link;
  bench::Check(AppendCdResource(link, "https://www.acme.example/?s=(!field name=\"Subject\"!)", {},
                                {}, {}, &out));
  Text(6, "www.acme.example", &out);
  const std::vector<BYTE> picture(2048, 0x47);
  bench::Check(CdAppendFixed(CDGRAPHIC{}, &out));
  CDIMAGEHEADER header;
  header.ImageType = CDIMAGETYPE_GIF;
  header.Width = 120;
  header.Height = 40;
  header.ImageDataSize = static_cast<DWORD>(picture.size());
  header.SegCount = 1;
  bench::Check(CdAppendFixed(header, &out));
  bench::Check(AppendCdImageSegment(picture, &out));
  return out;
}

// Appends `stream` as items `name` of at most kItemBytes, cut between records.
void AppendItems(NOTEHANDLE note, std::string_view name, std::span<const BYTE> stream) {
  size_t start = 0, offset = 0;
  while (offset < stream.size()) {
    const size_t record_start = offset;
    CdRecord record;
    bench::Check(CdNextRecord(stream, &offset, &record));
    if (offset - start > kItemBytes && record_start > start) {
      bench::Check(NSFItemAppend(note, 0, name, TYPE_COMPOSITE,
                                 stream.subspan(start, record_start - start)));
      start = record_start;
    }
  }
  bench::Check(NSFItemAppend(note, 0, name, TYPE_COMPOSITE, stream.subspan(start)));
}

std::unique_ptr<TestServer> g_server;

void SetupWith(bool load) {
  g_server = std::make_unique<TestServer>();
  g_server->Person(testing::kSender, "jdoe");
  const NOTEID config = g_server->Config("DEFAULT", "Default", {});
  {
    UniqueDb db;
    bench::Check(NSFDbOpen("zoza.nsf", db.out()));
    UniqueNote note;
    bench::Check(NSFNoteOpen(db.get(), config, 0, note.out()));
    AppendItems(note.get(), "EmailSigMime", Signature());
    bench::Check(NSFItemAppend(note.get(), 0, "$Fonts", TYPE_COMPOSITE,
                               FontTable({Face(5, "Tahoma"), Face(6, "Arial")})));
    bench::Check(NSFNoteUpdate(note.get(), 0));
  }
  if (load) {
    bench::Check(g_server->Start());
  } else {
    g_server->InitPlatform();
  }
}
void SetupLoaded(const benchmark::State&) {
  SetupWith(true);
}
void SetupBare(const benchmark::State&) {
  SetupWith(false);
}
void Teardown(const benchmark::State&) {
  g_server.reset();
}

// Whether the stored message's Body holds the expanded signature.
bool Signed(DBHANDLE box, NOTEID id) {
  UniqueNote note;
  if (NSFNoteOpen(box, id, 0, note.out()) != NOERROR) return false;
  std::string text;
  ITEMREF ref;
  std::span<const BYTE> value;
  STATUS st = NSFItemInfo(note.get(), "Body", &ref, nullptr, &value);
  for (; st == NOERROR; st = NSFItemInfoNext(note.get(), ref, "Body", &ref, nullptr, &value)) {
    if (EnumCompositeBuffer(value, [&](const CdRecord& r) {
          CdTextRecord run;
          if (r.header.signature == SIG_CD_TEXT && ReadCdText(r.bytes, &run) == NOERROR)
            text += LmbcsToUtf8(run.text);
          return NOERROR;
        }) != NOERROR) {
      return false;
    }
  }
  // In a reply the signature stands above the first quoted message.
  const size_t at = text.find(std::string(kSignatureMark) + " | Quarterly figures");
  return at != std::string::npos && at < text.find("-----Original Message-----");
}

// Deposits the message (a note update in mail.box raises the hook) and takes it out again.
void Deposit(benchmark::State& state, size_t size, int history = 0) {
  const std::vector<BYTE> body = Body(size, history);
  const std::vector<BYTE> fonts = FontTable({Face(5, "Arial")});
  UniqueDb box;
  bench::Check(NSFDbOpen("mail.box", box.out()));
  const Items items = {{"Form", std::string("Memo")},
                       {"Principal", std::string(testing::kSender)},
                       {"From", std::string(testing::kSender)},
                       {"SendTo", std::string("someone@example.com")},
                       {"Recipients", std::vector<std::string>{"someone@example.com"}},
                       {"Subject", std::string("Quarterly figures")}};
  bool checked = false;
  for (auto _ : state) {
    UniqueNote note;
    bench::Check(NSFNoteCreate(box.get(), note.out()));
    testing::SetItems(note.get(), items);
    bench::Check(NSFItemAppend(note.get(), 0, "$Fonts", TYPE_COMPOSITE, fonts));
    AppendItems(note.get(), "Body", body);
    if (NSFNoteUpdate(note.get(), 0) != NOERROR) {
      state.SkipWithError("deposit failed");
      break;
    }
    const NOTEID id = NSFNoteGetId(note.get());
    state.PauseTiming();
    if (!checked && !g_server->host().loaded().empty() && !Signed(box.get(), id)) {
      state.SkipWithError("the message was not signed");
      break;
    }
    checked = true;
    note.reset();
    bench::Check(NSFNoteDelete(box.get(), id, 0));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void BM_SignRichTextThroughTheHook(benchmark::State& state) {
  Deposit(state, 50 * 1024);
}
BENCHMARK(BM_SignRichTextThroughTheHook)
    ->Setup(SetupLoaded)
    ->Teardown(Teardown)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A 50 KB reply with a 20-message history (the signature goes above the first header) beside a
// new message of the same size (argument 0).
void BM_SignRichTextReplyThroughTheHook(benchmark::State& state) {
  Deposit(state, 50 * 1024, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_SignRichTextReplyThroughTheHook)
    ->Setup(SetupLoaded)
    ->Teardown(Teardown)
    ->Arg(0)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Cost by body size: 50 KB to 5 MB.
void BM_SignRichTextBySize(benchmark::State& state) {
  Deposit(state, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_SignRichTextBySize)
    ->Setup(SetupLoaded)
    ->Teardown(Teardown)
    ->RangeMultiplier(10)
    ->Range(50 * 1024, 5 * 1024 * 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The same deposits without the extension: what storing the message costs.
void BM_DepositRichTextBySizeWithoutExtension(benchmark::State& state) {
  Deposit(state, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_DepositRichTextBySizeWithoutExtension)
    ->Setup(SetupBare)
    ->Teardown(Teardown)
    ->RangeMultiplier(10)
    ->Range(50 * 1024, 5 * 1024 * 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zodi

BENCHMARK_MAIN();
