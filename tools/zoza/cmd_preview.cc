// zoza preview: a sender's signature as it would go out, shown without sending anything.
//
// A short sample message from the sender (new, or a reply with a quoted header) goes through the
// extension's mail-box hook in this process, as the server runs it for a deposited message: the
// real configuration selection, templates, sub-signatures, pictures and modifiers. The result is
// shown as text, written as one self-contained HTML page, or rendered to a PNG picture by
// headless Chromium.
//
// What a preview leaves behind, and why it is nothing an administrator could take for mail:
//   - while it runs, this process refuses every store into any other mail box (mail.box) as if
//     the database were read-only: the extension mails each level-1 line it logs to the
//     administrators (its load banner included), and a preview must deposit nothing. Those lines
//     still reach the console (standard error) and the server log; the preview says how many
//     mails it held back. The extension records such a mail as sent all the same (its once-an-
//     hour gate in the configuration database), so the same line from a real task in the next
//     hour is not mailed again;
//   - the sample is stored in a database of its own, "preview.box" in a private folder
//     ".zoza-preview-<pid>" of the data directory (the platform raises the mail-box hook for any
//     database whose name ends in ".box"), never in mail.box: the router never sees it, no mail
//     file receives it. The folder is removed when the preview ends; one left by a preview that
//     was killed is removed by the next preview once its process is gone;
//   - the statistics the run counted stay in the process and are not added to the data
//     directory's statistics file, so `zoza stats` counts no preview;
//   - the server log gets one line before the sample and one after it that say it is a preview,
//     so that the extension's own lines between them (trace lines when debug output is on) are
//     not read as mail.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "emailmime/header_text.h"
#include "emailmime/rfc822_date.h"
#include "platform/addin/log.h"
#include "platform/base/context.h"
#include "platform/em/em.h"
#include "platform/mail/mail.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"
#include "tools/admin/text_util.h"
#include "tools/mailconv/mailconv.h"
#include "tools/zoza/chromium.h"
#include "tools/zoza/cli.h"
#include "tools/zoza/hosted_run.h"
#include "tools/zoza/preview_page.h"

namespace zoza::cli {

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr char kDefaultRecipient[] = "recipient@example.com";
constexpr char kScratchPrefix[] = ".zoza-preview-";
constexpr char kScratchBox[] = "preview.box";

struct PreviewArgs {
  std::string from;
  std::vector<std::string> to;
  bool reply = false;
  std::string out;
  std::string task = "router";
};

enum class OutputKind { kText, kHtml, kPng };

bool EndsWithNoCase(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i])
      return false;
  }
  return true;
}

// The private folder of this preview's database, relative to the data directory.
std::string ScratchFolder() {
  return kScratchPrefix + std::to_string(::getpid());
}

// While registered (before the extension, so its refusal comes first), refuses to store any note
// of a mail box other than the preview's own, and counts what it refused. One per process.
class MailBoxGuard {
 public:
  explicit MailBoxGuard(std::string allowed) {
    allowed_ = std::move(allowed);
    refused_ = 0;
    if (EMRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, &Handler, 0, &registration_) ==
        NOERROR) {
      registered_ = true;
    }
  }
  ~MailBoxGuard() {
    if (registered_) (void)EMDeregister(registration_);  // ours, registered above
  }
  MailBoxGuard(const MailBoxGuard&) = delete;
  MailBoxGuard& operator=(const MailBoxGuard&) = delete;
  bool registered() const { return registered_; }
  static int refused() { return refused_; }

 private:
  static STATUS Handler(EMRECORD* record) {
    if (record->Args == nullptr || record->Args->note == NULLHANDLE) return ERR_EM_CONTINUE;
    std::string canonical;
    if (NSFDbPathGet(NSFNoteGetDb(record->Args->note), &canonical, nullptr) == NOERROR &&
        canonical == allowed_) {
      return ERR_EM_CONTINUE;
    }
    ++refused_;
    return ERR_DB_READONLY;
  }
  static inline std::string allowed_;
  static inline int refused_ = 0;
  HEMREGISTRATION registration_ = 0;
  bool registered_ = false;
};

// Removes the folders of previews whose process is gone (killed before they could clean up).
void RemoveAbandonedScratchFolders(const fs::path& data_dir) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(data_dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(kScratchPrefix) || !e.is_directory(ec)) continue;
    const std::string digits = name.substr(std::string_view(kScratchPrefix).size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      fs::remove_all(e.path(), ec);
    }
  }
}

// The signed sample, how the extension counted it and the configurations it stamped.
struct Signed {
  std::string message;
  std::string outcome;  // the result counter that moved, or empty
  std::string applied;  // "Sales, Disclaimer"
};

// Stores the sample in the private box (raising the hook) and reads it back out. The database is
// deleted again before this returns, whatever happened.
STATUS SignInScratchBox(const std::string& raw, const PreviewArgs& a,
                        const std::vector<std::string>& to, Signed* out) {
  const std::string box = ScratchFolder() + "/" + kScratchBox;
  STATUS st = NSFDbCreate(box, true);
  if (st != NOERROR) return st;
  {
    UniqueDb db;
    UniqueNote note;
    if ((st = NSFDbOpen(box, db.out())) == NOERROR &&
        (st = NSFNoteCreate(db.get(), note.out())) == NOERROR) {
      mailconv::ImportOptions import;
      import.envelope_recipients = to;
      st = mailconv::MailImport(note.get(), raw, import);
    }
    // The envelope sender is who the server signs for: an address as MAIL FROM gives it, without
    // the name and angle brackets a From field may carry; a directory name stays as it is.
    const std::string principal =
        a.from.find('<') != std::string::npos ? emailmime::AddrSpecOf(a.from) : a.from;
    if (st == NOERROR) st = NSFItemSetText(note.get(), "Principal", Utf8ToLmbcs(principal));
    if (st == NOERROR) {
      StatThreadTally tally;
      st = MailTransferMessageLocal(note.get());
      if (const auto* counted = CountedResult(tally)) out->outcome = counted->first;
    }
    if (st == NOERROR) {
      for (const std::string& c : NSFItemGetTextList(note.get(), "MAIL_SIG_CONFIGAPPLIED"))
        out->applied += (out->applied.empty() ? "" : ", ") + LmbcsToUtf8(c);
      st = mailconv::MailExport(note.get(), &out->message);
    }
  }
  (void)NSFDbDelete(box);  // the folder goes as a whole when the preview ends
  return st;
}

// Why a sample was not signed, for the administrator, or empty when it was.
std::string NotSignedReason(const Signed& s, const PreviewArgs& a) {
  const std::string who = "\"" + a.from + "\"";
  if (s.outcome == "Processed") {
    return s.applied.empty() ? "no signature was added to mail from " + who : std::string();
  }
  if (s.outcome == "NoConfig") return "no signature configuration applies to mail from " + who;
  if (s.outcome == "NotInternal")
    return who + " is not a user of this server's directory; mail of other senders is not signed";
  if (s.outcome == "GlobalFilter")
    return "the server's filter formula lets this sample from " + who + " go out unsigned";
  if (s.outcome == "Error")
    return "the extension failed on the sample from " + who + "; the server log says why";
  if (s.outcome.empty())
    return "the extension did not process the sample (is it enabled for the " + a.task + " task?)";
  return "the sample from " + who + " was not signed (result " + s.outcome + ")";
}

std::string MessageId() {
  std::random_device rd;
  char id[40];
  std::snprintf(id, sizeof id, "<preview.%08x%08x@zoza.invalid>", rd(), rd());
  return id;
}

int RunPreview(Context& ctx, const PreviewArgs& a) {
  OutputKind kind = OutputKind::kText;
  if (!a.out.empty()) {
    if (EndsWithNoCase(a.out, ".html") || EndsWithNoCase(a.out, ".htm")) {
      kind = OutputKind::kHtml;
    } else if (EndsWithNoCase(a.out, ".png")) {
      kind = OutputKind::kPng;
    } else {
      return Fail("-o takes a file ending in .html or .png: " + a.out);
    }
  }
  std::vector<std::string> to = a.to;
  if (to.empty()) to.push_back(kDefaultRecipient);
  std::vector<std::string> addresses = to;
  addresses.push_back(a.from);
  for (const std::string& address : addresses) {
    if (!mailconv::IsValidEnvelopeAddress(address))
      return Fail("\"" + address +
                  "\" is no usable address (empty, a line break, or angle "
                  "brackets that do not pair)");
  }
  // Without a browser a picture cannot be made: say so before loading anything.
  if (kind == OutputKind::kPng && preview::FindChromium().empty())
    return Fail(preview::MissingChromiumError());

  preview::SampleOptions sample;
  sample.from = a.from;
  sample.to = to;
  sample.reply = a.reply;
  sample.date = emailmime::FormatRfc822Date(CurrentTimeDate());
  sample.message_id = MessageId();
  const std::string raw = preview::SampleMessage(sample);

  Signed result;
  {
    // The server's console lines go to standard error: standard output is the preview's.
    StdoutForMessageOnly redirect(true);
    MailBoxGuard guard(ScratchFolder() + "/" + kScratchBox);
    if (!guard.registered()) return Fail("cannot guard the mail box against the preview");
    HostedRun run;
    run.set_keep_statistics(false);
    if (!run.Start(ctx, a.task, zhost::ExtensionHost::Mode::kServerTask)) return kExitFailed;
    RemoveAbandonedScratchFolders(DataDirectory());
    AddInLogMessagePlainText("zoza preview: a sample message from " + a.from +
                             " goes through the signature now; it is no mail and is not delivered");
    STATUS st = SignInScratchBox(raw, a, to, &result);
    AddInLogMessagePlainText("zoza preview: end of the sample message from " + a.from);
    const fs::path scratch = DataDirectory() / ScratchFolder();
    run.End();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (MailBoxGuard::refused() > 0) {
      std::cerr << "zoza: " << MailBoxGuard::refused()
                << " mail(s) the extension wrote to its administrators (the lines above) were "
                   "held back: a preview sends no mail\n";
    }
    if (st != NOERROR) return Fail("the sample message could not be signed", st);
  }
  if (std::string why = NotSignedReason(result, a); !why.empty()) return Fail(why);

  preview::SignedView view;
  std::string error;
  if (!preview::ReadSignedMessage(result.message, &view, &error)) return Fail(error);

  if (kind == OutputKind::kText) {
    std::cout << "From: " << view.from << "\nTo: " << view.to << "\nSubject: " << view.subject
              << "\nSignatures: " << result.applied << "\n\n"
              << (view.has_plain ? admin::ToLf(view.plain)
                                 : "(the signed message has no plain text)\n");
    std::cout.flush();
    if (view.has_html) {
      std::cerr << "zoza: the HTML form is not shown here; -o FILE.html writes it as a page, "
                   "-o FILE.png as a picture\n";
    }
    return 0;
  }
  view.plain = admin::ToLf(view.plain);
  const std::string page = preview::PreviewPage(view, result.applied);
  if (kind == OutputKind::kHtml) {
    if (!WriteOutput(a.out, page, STDOUT_FILENO)) return Fail("cannot write " + a.out);
  } else if (!preview::RenderPng(page, a.out, {}, &error)) {
    return Fail(error);
  }
  std::cout << "Preview of the signature of " << a.from << " [" << result.applied << "] written to "
            << a.out << "\n";
  return 0;
}

}  // namespace

void RegisterPreviewCommands(CLI::App& app, Context& ctx) {
  auto args = std::make_shared<PreviewArgs>();
  auto* cmd = app.add_subcommand(
      "preview",
      "Show a sender's signature on a sample message, signed as the server would sign that "
      "sender's mail, without sending or storing any mail");
  cmd->add_option("--from", args->from, "The sender (an address of the directory)")->required();
  cmd->add_option("--to", args->to,
                  std::string("A recipient (repeat --to for each; default: ") + kDefaultRecipient +
                      ", outside the organisation)")
      ->allow_extra_args(false);
  cmd->add_flag("--reply", args->reply, "A reply with the quoted message below it");
  cmd->add_option("-o,--out", args->out,
                  "FILE.html: one self-contained page; FILE.png: a picture (headless Chromium); "
                  "default: the plain text on standard output");
  cmd->add_option("--task", args->task, "The server task that signs (default: router)");
  cmd->callback([&ctx, args] { ctx.exit_code = RunPreview(ctx, *args); });
}

}  // namespace zoza::cli
