// Import and export of RFC 822 messages through a real mail box: what a deposit by zoza and a
// write-back cost by message size. The messages are built like the corpus ones: a reply with a
// quoted-printable plain part and an HTML part in multipart/alternative, inside multipart/mixed
// with base64 attachments that make up the size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_check.h"
#include "platform/base/base64.h"
#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "tools/mailconv/mailconv.h"

namespace {

using namespace platform;

// `bytes` random bytes in base64, in MIME lines.
std::string Base64Lines(size_t bytes, std::mt19937* rng) {
  std::string data(bytes, '\0');
  for (char& c : data) c = static_cast<char>((*rng)());
  std::string out = Base64Encode(data, 76);
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

// A message of about `size` bytes.
std::string BuildMessage(size_t size) {
  std::mt19937 rng(42);
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text +=
        "> Line " + std::to_string(i) + " of the quoted history, Gr=C3=BC=C3=9Fe aus Berlin.\r\n";
  }
  std::string html = "<html><body><p>Thanks!</p><blockquote type=3D\"cite\">" + text +
                     "</blockquote></body></html>\r\n";
  std::string msg =
      "Received: from relay.example.net by mx.example.com; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
      "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.de>\r\n"
      "To: Bob <bob@example.com>, carol@example.com\r\n"
      "Subject: =?UTF-8?Q?Re:_Pl=C3=A4ne_f=C3=BCr_2024?=\r\n"
      "Date: Mon, 1 Jan 2024 11:00:00 +0100\r\n"
      "Message-ID: <bench@example.de>\r\n"
      "X-Mailer: bench\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"mixed\"\r\n\r\n"
      "--mixed\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
      "--alt\r\nContent-Type: text/plain; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
      text +
      "--alt\r\nContent-Type: text/html; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
      html + "--alt--\r\n";
  int n = 0;
  while (msg.size() + 200 < size) {
    size_t chunk = std::min<size_t>((size - msg.size()) * 3 / 4, 1024 * 1024);
    msg +=
        "--mixed\r\nContent-Type: application/pdf; name=\"doc" + std::to_string(++n) +
        ".pdf\"\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        Base64Lines(chunk, &rng);
  }
  return msg + "--mixed--\r\n";
}

class MailBox {
 public:
  MailBox() {
    char tmpl[] = "/tmp/mailconv-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    bench::Check(PlatformInit(dir_));
    bench::Check(NSFDbCreate("mail.box"));
    bench::Check(NSFDbOpen("mail.box", db_.out()));
  }
  ~MailBox() {
    db_.reset();
    PlatformTerm();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  DBHANDLE db() const { return db_.get(); }

 private:
  std::filesystem::path dir_;
  UniqueDb db_;
};

// Import into a new note and store it (a deposit without hooks).
void BM_ImportAndStore(benchmark::State& state) {
  MailBox box;
  std::string msg = BuildMessage(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    UniqueNote note;
    bench::Check(NSFNoteCreate(box.db(), note.out()));
    if (mailconv::MailImport(note.get(), msg, {}) != NOERROR ||
        NSFNoteUpdate(note.get(), 0) != NOERROR) {
      state.SkipWithError("import failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}

// Open a stored message and export it.
void BM_OpenAndExport(benchmark::State& state) {
  MailBox box;
  std::string msg = BuildMessage(static_cast<size_t>(state.range(0)));
  UniqueNote stored;
  bench::Check(NSFNoteCreate(box.db(), stored.out()));
  mailconv::MailImport(stored.get(), msg, {});
  bench::Check(NSFNoteUpdate(stored.get(), 0));
  NOTEID id = NSFNoteGetId(stored.get());
  std::string out;
  for (auto _ : state) {
    UniqueNote note;
    bench::Check(NSFNoteOpen(box.db(), id, 0, note.out()));
    if (mailconv::MailExport(note.get(), &out) != NOERROR || out != msg) {
      state.SkipWithError("export failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}

BENCHMARK(BM_ImportAndStore)->Arg(50 * 1024)->Arg(5 * 1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndExport)->Arg(50 * 1024)->Arg(5 * 1024 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
