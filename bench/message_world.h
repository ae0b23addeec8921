// Benchmarks of the template commands: the platform started on a temporary data directory with
// the server's databases as `zoza init` makes them, and one new message in mail.box for the
// commands to read. Header-only; for the bench/ programs that run the extension in process.
#pragma once

#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bench/bench_check.h"
#include "extmngr/template_context.h"
#include "parser/parser.h"
#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"

namespace bench {

struct MessageWorld {
  platform::testing::TempDir dir;
  platform::UniqueDb box;
  platform::UniqueNote message;

  // A setup that fails leaves nothing worth timing: the program stops.
  void Open() {
    if (platform::PlatformInit(dir.path()) != platform::NOERROR ||
        zodi::testing::CreateServerDatabases("CN=Mail1/O=Acme", "Acme") != platform::NOERROR) {
      std::abort();
    }
    Check(platform::NSFDbOpen("mail.box", box.out()));
    Check(platform::NSFNoteCreate(box.get(), message.out()));
  }
  // What signing one message does with a template: expands it for the HTML and the plain body,
  // with the message's template context or (null) none.
  void ExpandForBothBodies(const char16_t* signature, zodi::TemplateContext* context) {
    for (parser::TextFormat format : {parser::TextFormat::kHtml, parser::TextFormat::kPlain}) {
      icu::UnicodeString text(signature);
      parser::FINDCOMMAND(context, message.get(), text, format, nullptr, nullptr);
      benchmark::DoNotOptimize(text);
    }
  }
  void Close() {
    message.reset();
    box.reset();
    platform::PlatformTerm();
  }
};

}  // namespace bench
