#include "tools/server/route.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/base/ascii.h"
#include "platform/addin/server.h"
#include "platform/base/context.h"
#include "platform/mail/mail.h"
#include "platform/names/directory.h"
#include "platform/names/dn.h"
#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"
#include "tools/admin/server_files.h"
#include "tools/admin/text_util.h"
#include "tools/mailconv/mailconv.h"
#include "tools/server/note_copy.h"

namespace zoza::server {

using namespace platform;

namespace {

constexpr const char* kNdrForm = "NonDelivery Report";
// Groups inside groups are followed this deep; deeper nesting is a directory error.
constexpr int kMaxGroupDepth = 20;

bool SameText(std::string_view a, std::string_view b) { return platform::AsciiEqualsNoCase(a, b); }

std::string Lower(std::string_view s) { return platform::AsciiLower(s); }

// Where one recipient goes.
struct Destination {
  enum Kind { kMailFile, kOutbound, kUnknown } kind = kUnknown;
  std::string mail_file;  // kMailFile
  std::string reason;     // kUnknown
};

class Router {
 public:
  Router(const RouteOptions& options, RouteReport* report) : options_(options), report_(report) {}

  STATUS Run() {
    std::string domain;
    // Without a Domain setting only the directory's domains are local.
    (void)AddInGetServerDomain(&domain);
    domain_ = LmbcsToUtf8(domain);
    STATUS st = MailOpenMessageFile("", box_.out());
    if (st != NOERROR) return st;
    std::vector<NOTEID> ids;
    if ((st = NSFDbGetNoteIds(box_.get(), NOTE_CLASS_DOCUMENT, &ids)) != NOERROR) return st;
    // Reports made during the run are routed in the same run.
    for (size_t i = 0; i < ids.size(); ++i) {
      NOTEID id = ids[i];
      ++report_->messages;
      if (!RouteOne(id, &ids)) ++report_->left;
    }
    return NOERROR;
  }

 private:
  void Error(NOTEID id, const std::string& what, STATUS st = NOERROR) {
    std::string line = "message " + std::to_string(id) + ": " + what;
    if (st != NOERROR) line += ": " + std::string(StatusText(st));
    report_->errors.push_back(line);
  }

  // Delivers one message and takes it out of mail.box; false leaves it there. A report it makes
  // is appended to *ids.
  //
  // A run may be killed at any moment and the next run starts over with what is still in
  // mail.box, so every step may be repeated without delivering twice: a copy in a mail file keeps
  // the message's universal ID (a second copy finds the first), an outbound message is named by
  // it (a second write finds the first), and the report and the removal from mail.box are one
  // transaction of mail.box.
  bool RouteOne(NOTEID id, std::vector<NOTEID>* ids) {
    UniqueNote note;
    STATUS st = NSFNoteOpen(box_.get(), id, 0, note.out());
    if (st != NOERROR) {
      Error(id, "cannot be opened", st);
      return false;
    }
    std::vector<std::string> recipients;
    for (const std::string& r : NSFItemGetTextList(note.get(), "Recipients"))
      recipients.push_back(LmbcsToUtf8(r));
    std::set<std::string> mail_files;  // each mail file gets one copy
    std::vector<std::string> outbound;
    std::vector<std::pair<std::string, std::string>> unknown;  // recipient, reason
    std::set<std::string> seen;
    for (const std::string& r : recipients) Resolve(r, 0, &seen, &mail_files, &outbound, &unknown);
    bool ok = true;
    for (const std::string& file : mail_files) {
      UniqueDb db;
      st = NSFDbOpen(file, db.out());
      if (st == ERR_DB_NOT_FOUND) {
        unknown.emplace_back(file, "the mail file " + file + " does not exist");
        continue;
      }
      if (st == NOERROR && admin::IsServerOwnFile(file)) {
        // Checked on the file itself too: a link under a mail file's name may lead to mail.box.
        unknown.emplace_back(file, "the mail file " + file + " is one of the server's own files");
        continue;
      }
      bool already = false;
      if (st == NOERROR) st = CopyNoteWithObjects(note.get(), db.get(), nullptr, &already);
      if (st != NOERROR) {
        Error(id, "cannot be delivered to " + file, st);
        ok = false;
        continue;
      }
      if (!already) ++report_->delivered_local;
    }
    if (!outbound.empty()) {
      std::string why;
      if ((st = WriteOutbound(note.get(), outbound, &why)) != NOERROR) {
        Error(id, "cannot be written to the outbound folder" + why, st);
        ok = false;
      } else {
        ++report_->outbound;
      }
    }
    if (!ok) return false;
    if ((st = NSFDbTransactionBegin(box_.get())) != NOERROR) {
      Error(id, "delivered but not removed from mail.box", st);
      return false;
    }
    NOTEID ndr = 0;
    if (!unknown.empty()) st = Report(id, note.get(), unknown, &ndr);
    if (st == NOERROR && ((st = NSFNoteDelete(box_.get(), id, 0)) != NOERROR ||
                          (st = NSFDbTransactionCommit(box_.get())) != NOERROR))
      Error(id, "delivered but not removed from mail.box", st);
    if (st != NOERROR) {
      (void)NSFDbTransactionRollback(box_.get());  // undoes this delivery; nothing is left to try
      return false;
    }
    if (ndr != 0) {
      ++report_->reports;
      ids->push_back(ndr);
    }
    return true;
  }

  // Tells the sender about the recipients that could not be reached, when that can be done;
  // *ndr gets the report made. Fails only when a report should be made and cannot.
  STATUS Report(NOTEID id, NOTEHANDLE note,
                const std::vector<std::pair<std::string, std::string>>& unknown, NOTEID* ndr) {
    std::string form = NSFItemGetTextString(note, "Form").value_or("");
    if (SameText(form, kNdrForm)) {
      Error(id, "a non-delivery report could not be delivered to " +
                    admin::OneLine(unknown.front().first));
      return NOERROR;
    }
    if (!SenderReachable(note)) {
      Error(id, "could not be delivered to " + admin::OneLine(unknown.front().first) + " (" +
                    unknown.front().second + "), and its sender cannot be told");
      return NOERROR;
    }
    STATUS st = MakeReport(note, unknown, ndr);
    if (st != NOERROR) Error(id, "the non-delivery report cannot be made", st);
    return st;
  }

  // Whether a report to the message's sender could be delivered at all (a sender name that is
  // no address, such as a server's own error mail, cannot be answered).
  bool SenderReachable(NOTEHANDLE note) {
    std::string sender =
        LmbcsToUtf8(NSFItemGetTextString(note, "Principal")
                        .value_or(NSFItemGetTextString(note, "From").value_or("")));
    if (sender.empty()) return false;
    std::set<std::string> seen, files;
    std::vector<std::string> outbound;
    std::vector<std::pair<std::string, std::string>> unknown;
    Resolve(sender, 0, &seen, &files, &outbound, &unknown);
    return unknown.empty() && (!files.empty() || !outbound.empty());
  }

  void Resolve(const std::string& recipient, int depth, std::set<std::string>* seen,
               std::set<std::string>* mail_files, std::vector<std::string>* outbound,
               std::vector<std::pair<std::string, std::string>>* unknown) {
    if (recipient.empty() || !seen->insert(Lower(recipient)).second) return;
    if (!mailconv::IsValidEnvelopeAddress(recipient)) {
      unknown->emplace_back(recipient, "not a valid address");
      return;
    }
    MailAddress a = ParseMailAddress(recipient);
    if (a.internet) {
      if (!IsLocalInternetDomain(a.domain)) {
        outbound->push_back(a.address);
        return;
      }
    } else if (!a.domains.empty() && !SameText(a.domain, domain_)) {
      outbound->push_back(a.address);
      return;
    }
    std::string key = a.internet ? a.address : a.user;
    const std::string spaces[] = {"($Users)", "($VIMGroups)"};
    const std::string names[] = {Utf8ToLmbcs(key)};
    const std::string items[] = {"MailFile", "Members"};
    NAMES_LOOKUP found;
    if (NAMELookup2("", NAME_LOOKUP_ALL, spaces, names, items, &found) != NOERROR) {
      unknown->emplace_back(recipient, "the directory cannot be read");
      return;
    }
    if (!found.sets[0].matches.empty()) {
      const std::vector<std::string>& file = found.sets[0].matches[0].items[0];
      if (file.empty() || file[0].empty()) {
        unknown->emplace_back(recipient, "the person has no mail file");
        return;
      }
      std::string path = LmbcsToUtf8(file[0]);
      std::replace(path.begin(), path.end(), '\\', '/');
      if (std::filesystem::path(path).extension().empty()) path += ".nsf";
      if (admin::IsServerOwnFile(path)) {
        unknown->emplace_back(recipient,
                              "the mail file " + path + " is one of the server's own files");
        return;
      }
      mail_files->insert(path);
      return;
    }
    if (!found.sets[1].matches.empty() && depth < kMaxGroupDepth) {
      for (const std::string& m : found.sets[1].matches[0].items[1]) {
        Resolve(LmbcsToUtf8(m), depth + 1, seen, mail_files, outbound, unknown);
      }
      return;
    }
    unknown->emplace_back(recipient, "no such user in the directory");
  }

  bool IsLocalInternetDomain(const std::string& domain) {
    if (!local_domains_loaded_) {
      local_domains_loaded_ = true;
      for (const std::string& d : options_.local_internet_domains) local_domains_.insert(Lower(d));
      if (local_domains_.empty()) LoadDirectoryDomains();
    }
    return local_domains_.count(Lower(domain)) != 0;
  }

  // The domains of every Internet address in the directory's person documents.
  void LoadDirectoryDomains() {
    UniqueDb names;
    if (NSFDbOpen("names.nsf", names.out()) != NOERROR) return;
    std::vector<NOTEID> ids;
    (void)NSFDbGetNoteIds(names.get(), NOTE_CLASS_DOCUMENT, &ids);  // unreadable: no domains
    for (NOTEID id : ids) {
      UniqueNote n;
      if (NSFNoteOpen(names.get(), id, OPEN_SUMMARY, n.out()) != NOERROR) continue;
      if (!SameText(NSFItemGetTextString(n.get(), "Form").value_or(""), "Person")) continue;
      std::string mail = LmbcsToUtf8(NSFItemGetTextString(n.get(), "InternetAddress").value_or(""));
      size_t at = mail.rfind('@');
      if (at != std::string::npos) local_domains_.insert(Lower(mail.substr(at + 1)));
    }
  }

  // Writes the message and its envelope into the outbound folder, named by the message's
  // universal ID: a message whose envelope is there already was written by an earlier run.
  // *why gets a reason that the status alone would not give.
  STATUS WriteOutbound(NOTEHANDLE note, const std::vector<std::string>& recipients,
                       std::string* why) {
    std::filesystem::path dir = DataDirectory() / options_.outbound_dir;
    UNID unid = NSFNoteGetUNID(note);
    char base[40];
    std::snprintf(base, sizeof base, "%08X%08X%08X%08X", unid.File[1], unid.File[0], unid.Note[1],
                  unid.Note[0]);
    std::error_code ec;
    if (std::filesystem::exists(dir / (std::string(base) + ".envelope"), ec)) return NOERROR;
    // A report goes out with the null reverse path, so that it is never answered by another.
    std::string from;
    if (!SameText(NSFItemGetTextString(note, "Form").value_or(""), kNdrForm)) {
      std::string sender =
          LmbcsToUtf8(NSFItemGetTextString(note, "Principal")
                          .value_or(NSFItemGetTextString(note, "From").value_or("")));
      if (!mailconv::IsValidEnvelopeAddress(sender)) {
        *why = " (the sender's address is not valid)";
        return ERR_INVALID_ARGUMENT;
      }
      from = ParseMailAddress(sender).address;
    }
    std::string envelope = "MAIL FROM:<" + from + ">\n";
    for (const std::string& r : recipients) envelope += "RCPT TO:<" + r + ">\n";
    std::string eml;
    STATUS st = mailconv::MailExport(note, &eml);
    if (st != NOERROR) return st;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ERR_IO;
    // Written under temporary names and renamed, the envelope last, so a relay never picks up
    // half a message.
    for (const auto& [ext, data] :
         {std::pair<const char*, const std::string*>{".eml", &eml}, {".envelope", &envelope}}) {
      std::filesystem::path tmp = dir / (std::string(base) + ext + ".tmp");
      {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << *data;
        out.flush();
        if (!out) return ERR_IO;
      }
      std::filesystem::rename(tmp, dir / (std::string(base) + ext), ec);
      if (ec) return ERR_IO;
    }
    return NOERROR;
  }

  // A report back to the sender about the recipients that could not be reached, deposited in
  // mail.box for this run to deliver.
  STATUS MakeReport(NOTEHANDLE original,
                    const std::vector<std::pair<std::string, std::string>>& unknown, NOTEID* out) {
    std::string sender = NSFItemGetTextString(original, "Principal")
                             .value_or(NSFItemGetTextString(original, "From").value_or(""));
    if (sender.empty()) return NOERROR;  // nobody to tell
    UniqueNote ndr;
    STATUS st = MailCreateMessage(box_.get(), ndr.out());
    if (st != NOERROR) return st;
    std::string server;
    (void)AddInGetServerName(&server);  // a server without a name reports from an empty one
    std::string subject = NSFItemGetTextString(original, "Subject").value_or("");
    std::vector<BYTE> to, intended;
    MailBody body;
    if ((st = ListAllocate(0, false, &to)) != NOERROR) return st;
    if ((st = ListAddEntry(&to, false, 0, sender)) != NOERROR) return st;
    if ((st = ListAllocate(0, false, &intended)) != NOERROR) return st;
    if ((st = MailCreateBodyItem(&body)) != NOERROR) return st;
    st = MailAppendBodyItemLine(&body, Utf8ToLmbcs("Your message could not be delivered to:"));
    if (st != NOERROR) return st;
    WORD i = 0;
    for (const auto& [who, why] : unknown) {
      st = ListAddEntry(&intended, false, i++, Utf8ToLmbcs(admin::OneLine(who)));
      if (st != NOERROR) return st;
      st = MailAppendBodyItemLine(&body, Utf8ToLmbcs("  " + admin::OneLine(who) + ": " + why));
      if (st != NOERROR) return st;
    }
    if ((st = MailAddHeaderItem(ndr.get(), "Form", kNdrForm)) != NOERROR) return st;
    if ((st = MailAddHeaderItem(ndr.get(), "From", server)) != NOERROR) return st;
    if ((st = MailAddHeaderItem(ndr.get(), "Principal", server)) != NOERROR) return st;
    st = MailAddHeaderItem(ndr.get(), "Subject", "DELIVERY FAILURE: " + subject);
    if (st != NOERROR) return st;
    st = MailAddHeaderItem(ndr.get(), "FailureReason", Utf8ToLmbcs(unknown.front().second));
    if (st != NOERROR) return st;
    st = MailAddHeaderItemByHandle(ndr.get(), "IntendedRecipient", intended);
    if (st != NOERROR) return st;
    if ((st = MailAddHeaderItemByHandle(ndr.get(), "SendTo", to)) != NOERROR) return st;
    if ((st = MailAddRecipientsItem(ndr.get(), to)) != NOERROR) return st;
    if ((st = MailAddBodyItem(ndr.get(), body)) != NOERROR) return st;
    if ((st = MailTransferMessageLocal(ndr.get())) != NOERROR) return st;
    *out = NSFNoteGetId(ndr.get());
    return NOERROR;
  }

  const RouteOptions& options_;
  RouteReport* report_;
  UniqueDb box_;
  std::string domain_;
  bool local_domains_loaded_ = false;
  std::set<std::string> local_domains_;
};

}  // namespace

STATUS RouteMailBox(const RouteOptions& options, RouteReport* report) {
  if (report == nullptr) return ERR_INVALID_ARGUMENT;
  *report = RouteReport();
  Router router(options, report);
  return router.Run();
}

}  // namespace zoza::server
