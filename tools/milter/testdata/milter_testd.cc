// A milter daemon for the end-to-end test: RunMilter with a signer the test steers by the
// message's X-Test field, so that failures, slow messages, reloads and every kind of header edit
// go through a real MTA without the extension in the way.
//   X-Test: fail   signing fails
//   X-Test: slow   as edit, two seconds later
//   X-Test: edit   X-Remove fields go, the second X-Keep changes, MIME-Version comes in before
//                  Content-Type when missing, X-Envelope and X-Reloads (SIGHUPs so far) are added
//                  at the end and the body gets a last line
//   (none)         the message comes back as it was
// With --out DIR, each written message goes to DIR/<X-Test-Name>.eml.
//
// zoza-milter-testd SOCKET accept|tempfail [--out DIR]
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/base/ascii.h"
#include "platform/base/status.h"
#include "tools/milter/edits.h"
#include "tools/milter/milter.h"

namespace {

using zmilter::HeaderField;

std::atomic<int> g_reloads{0};
std::string g_out;

const HeaderField* Find(const std::vector<HeaderField>& headers, std::string_view name) {
  for (const HeaderField& h : headers) {
    if (platform::AsciiEqualsNoCase(h.name, name)) return &h;
  }
  return nullptr;
}

platform::STATUS Sign(const zmilter::Envelope& envelope, std::string_view message,
                      std::string* written) {
  std::vector<HeaderField> headers;
  std::string body;
  zmilter::SplitMessage(message, &headers, &body);
  const HeaderField* test = Find(headers, "X-Test");
  const std::string what = test != nullptr ? std::string(platform::Trim(test->value)) : "";
  if (what == "fail") return platform::ERR_INVALID_ARGUMENT;
  if (what == "slow") std::this_thread::sleep_for(std::chrono::seconds(2));
  if (what == "edit" || what == "slow") {
    std::vector<HeaderField> out;
    int keeps = 0;
    const bool has_version = Find(headers, "MIME-Version") != nullptr;
    for (HeaderField h : headers) {
      if (platform::AsciiEqualsNoCase(h.name, "X-Remove")) continue;
      if (platform::AsciiEqualsNoCase(h.name, "X-Keep") && ++keeps == 2) h.value = " changed";
      if (!has_version && platform::AsciiEqualsNoCase(h.name, "Content-Type"))
        out.push_back({"MIME-Version", " 1.0"});
      out.push_back(h);
    }
    std::string env = " " + envelope.sender + " ->";
    for (const std::string& r : envelope.recipients) env += " " + r;
    out.push_back({"X-Envelope", env});
    out.push_back({"X-Reloads", " " + std::to_string(g_reloads.load())});
    headers = std::move(out);
    body += "-- signed\r\n";
  }
  *written = zmilter::ComposeMessage(headers, body);
  if (const HeaderField* name = Find(headers, "X-Test-Name"); name != nullptr && !g_out.empty()) {
    std::ofstream(g_out + "/" + std::string(platform::Trim(name->value)) + ".eml",
                  std::ios::binary)
        << *written;
  }
  return platform::NOERROR;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  zmilter::MilterOptions options;
  options.socket = argv[1];
  options.on_error = std::string(argv[2]) == "tempfail" ? zmilter::OnError::kTempfail
                                                        : zmilter::OnError::kAccept;
  if (argc >= 5 && std::string(argv[3]) == "--out") g_out = argv[4];
  options.reload = [] { ++g_reloads; };
  return zmilter::RunMilter(options, Sign);
}
