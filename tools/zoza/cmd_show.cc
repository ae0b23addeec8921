// zoza show | stats | log: what the server holds and what it counted and said.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "platform/base/ascii.h"
#include "platform/base/context.h"
#include "platform/ods/cd_records.h"
#include "platform/ods/fileobject.h"
#include "platform/ods/mime.h"
#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"
#include "platform/view/nif.h"
#include "tools/mailconv/mailconv.h"
#include "tools/richtext/richtext.h"
#include "tools/server/stats_file.h"
#include "tools/zoza/cli.h"

namespace zoza::cli {

using namespace platform;

namespace {

// Names an item's type for the listing. Unknown codes print as "type " followed by the decimal
// code rather than failing.
std::string TypeName(WORD type) {
  switch (type) {
    case TYPE_TEXT:
      return "text";
    case TYPE_TEXT_LIST:
      return "text list";
    case TYPE_NUMBER:
      return "number";
    case TYPE_NUMBER_RANGE:
      return "number list";
    case TYPE_TIME:
      return "time";
    case TYPE_TIME_RANGE:
      return "time list";
    case TYPE_MIME_PART:
      return "MIME part";
    case TYPE_COMPOSITE:
      return "rich text";
    case TYPE_OBJECT:
      return "file object";
    case TYPE_RFC822_TEXT:
      return "RFC 822 text";
    default:
      return "type " + std::to_string(type);
  }
}

// Text shown for one value, on one line where it is short, indented lines where it is not.
std::string Describe(const ItemInfo& item) {
  // Text lists are joined with " ; ", each entry quoted, so a list of two entries reads "a" ; "b".
  std::string out;
  switch (item.type) {
    case TYPE_TEXT:
    case TYPE_TEXT_LIST: {
      std::vector<std::string_view> entries;
      if (item.type == TYPE_TEXT) {
        entries.emplace_back(reinterpret_cast<const char*>(item.data().data()), item.data().size());
      } else if (ReadTextList(item.data(), false, &entries) != NOERROR) {
        return "[damaged]";
      }
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += " ; ";
        std::string t = LmbcsToUtf8(entries[i]);
        for (char& c : t) {
          if (c == '\0') c = '\n';  // stored line breaks
        }
        out += "\"" + t + "\"";
      }
      return out;
    }
    case TYPE_NUMBER: {
      NUMBER n = 0;
      if (ReadNumber(item.data(), &n) != NOERROR) return "[damaged number]";
      char buf[64];
      // %.15g prints up to 15 significant digits with no trailing zeros: 3 prints as 3, 0.25 as
      // 0.25.
      std::snprintf(buf, sizeof buf, "%.15g", n);
      return buf;
    }
    case TYPE_TIME: {
      TIMEDATE t;
      if (ReadTimeDate(item.data(), &t) != NOERROR) return "[damaged time]";
      return TimeDateToText(t);
    }
    case TYPE_MIME_PART: {
      MimePartView p;
      if (MimePartSplit(item.data(), &p) != NOERROR) return "[damaged MIME part]";
      static const char* kinds[] = {"?", "prolog", "body", "epilog", "retrieve", "message"};
      // A part type above 5 falls back to index 0, so it shows as "?" instead of reading past the
      // array.
      out = std::string("[") + kinds[p.header.PartType <= 5 ? p.header.PartType : 0] + ", " +
            std::to_string(p.body.size()) + " body bytes" +
            ((p.header.Flags & MIME_PART_BODY_IN_DBOBJECT) ? " naming an object" : "") + "]";
      if (!p.boundary.empty())
        out += "\n      " + std::string(p.boundary.substr(0, p.boundary.find_first_of("\r\n")));
      std::istringstream headers{std::string(p.headers)};
      std::string line;
      while (std::getline(headers, line)) {
        // getline leaves the CR of CRLF header lines, so it is stripped here; blank lines are
        // dropped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out += "\n      " + line;
      }
      return out;
    }
    case TYPE_OBJECT: {
      FileObjectView f;
      if (ReadFileObject(item.data(), &f) != NOERROR) return "[damaged file object]";
      return "[" + LmbcsToUtf8(f.name) + ", " + std::to_string(f.file.FileSize) +
             " bytes, object " + std::to_string(f.file.Header.RRV) + "]";
    }
    default:
      // Any other type shows only its size in bytes.
      return "[" + std::to_string(item.data().size()) + " bytes]";
  }
}

// Rich text as readable text (or HTML), its lines indented; every item of the name is read, so the
// first item of a field shows the whole field and the others are left out.
std::string DescribeRichText(NOTEHANDLE note, std::string_view name, bool html) {
  // The font table item is decoded separately: its first two bytes are skipped before the table is
  // read, and a value shorter than that counts as damaged. Each face prints as number=name.
  if (name == rtconv::kFontsItem) {
    WORD type = 0;
    std::span<const BYTE> v;
    CdFontTableRecord table;
    if (NSFItemInfo(note, name, nullptr, &type, &v) != NOERROR || v.size() < 2 ||
        ReadCdFontTable(v.subspan(2), &table) != NOERROR) {
      return "[damaged font table]";
    }
    std::string out = "[font table]";
    for (const CDFACE& f : table.faces)
      out += " " + std::to_string(f.Face) + "=" + LmbcsToUtf8(CdFaceName(f));
    return out;
  }
  rtconv::Document doc;
  rtconv::HtmlResult shown;
  STATUS st = rtconv::ReadRichTextItems(note, name, &doc);
  // When reading fails, the conversion is skipped but whatever the document holds is still
  // printed, and the header notes the damage.
  if (st == NOERROR) st = rtconv::RichTextToHtml(doc, rtconv::ImageLinks::kDataUri, &shown);
  std::string body = html ? shown.html : shown.text;
  std::string out = "[" + std::to_string(doc.records.size()) + " bytes of rich text" +
                    (st == NOERROR ? "" : ", damaged after what is shown") + "]";
  std::istringstream lines(body);
  std::string line;
  while (std::getline(lines, line)) out += "\n      " + line;
  return out;
}

// A note that has no ID yet was never stored, which is the case for the --eml import, so it is
// announced as it would be stored.
void PrintNote(NOTEHANDLE note, bool html = false) {
  if (NSFNoteGetId(note) == 0) {
    std::cout << "Message as it would be stored\n";
  } else {
    std::cout << "Note " << NSFNoteGetId(note) << " (modified "
              << TimeDateToText(NSFNoteGetModified(note)) << ")\n";
  }
  std::set<std::string> rich_shown;
  (void)NSFItemScan(note, [&](const ItemInfo& item) {  // the printer never stops the scan
    if (item.type == TYPE_COMPOSITE) {
      // Keyed by the lowercased name, so each rich-text field prints once through its first item,
      // whatever the case of the others.
      if (!rich_shown.insert(AsciiLower(item.name)).second) return NOERROR;
      std::cout << "  " << item.name << " (rich text): " << DescribeRichText(note, item.name, html)
                << "\n";
      return NOERROR;
    }
    std::cout << "  " << item.name << " (" << TypeName(item.type) << "): " << Describe(item)
              << "\n";
    return NOERROR;
  });
}

// Lists one tab-separated line per document: ID, Form, Principal, Subject, and the applied
// configurations in brackets when there are any.
void PrintList(DBHANDLE db) {
  std::vector<NOTEID> ids;
  (void)NSFDbGetNoteIds(db, NOTE_CLASS_DOCUMENT, &ids);  // opened just now: unreadable lists none
  for (NOTEID id : ids) {
    UniqueNote n;
    // A document that cannot be opened is skipped but still counted in the total below.
    if (NSFNoteOpen(db, id, OPEN_SUMMARY, n.out()) != NOERROR) continue;
    auto text = [&](const char* item) {
      return LmbcsToUtf8(NSFItemGetTextString(n.get(), item).value_or(""));
    };
    std::string applied;
    for (const std::string& c : NSFItemGetTextList(n.get(), "MAIL_SIG_CONFIGAPPLIED")) {
      applied += (applied.empty() ? "" : ", ") + LmbcsToUtf8(c);
    }
    std::cout << id << "\t" << text("Form") << "\t" << text("Principal") << "\t" << text("Subject");
    if (!applied.empty()) std::cout << "\t[" << applied << "]";
    std::cout << "\n";
  }
  std::cout << ids.size() << " documents\n";
}

// Handles three modes: --eml imports and prints a file; no note argument lists the database;
// otherwise one note (an ID or "last") is printed. --eml wins over the others.
int RunShow(Context& ctx, const std::string& db_path, const std::string& which,
            const std::string& eml, bool html) {
  PlatformSession session;
  if (!session.Open(DataDir(ctx))) return kExitFailed;
  if (!eml.empty()) {
    // An .eml is shown as the server would store it: imported into a scratch database.
    std::ifstream in(eml, std::ios::binary);
    if (!in) return Fail("cannot read " + eml);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process ID in the name keeps concurrent runs from sharing a scratch database.
    std::string scratch = ".zoza-show-" + std::to_string(::getpid()) + ".nsf";
    STATUS st = NSFDbCreate(scratch, true);
    if (st != NOERROR) return Fail("cannot create a scratch database", st);
    {
      UniqueDb db;
      UniqueNote note;
      st = NSFDbOpen(scratch, db.out());
      if (st == NOERROR) st = NSFNoteCreate(db.get(), note.out());
      // Default import options, so no envelope recipients are set on the imported message.
      if (st == NOERROR) st = mailconv::MailImport(note.get(), raw, {});
      if (st == NOERROR) PrintNote(note.get(), html);
    }
    (void)NSFDbDelete(scratch);  // a scratch file left behind holds only this message
    // The note is printed only when every earlier step succeeded; the database is deleted either
    // way.
    return st == NOERROR ? 0 : Fail("cannot read " + eml + " as a message", st);
  }
  UniqueDb db;
  STATUS st = NSFDbOpen(db_path, db.out());
  if (st != NOERROR) return Fail("cannot open " + db_path, st);
  if (which.empty()) {
    PrintList(db.get());
    return 0;
  }
  NOTEID id = 0;
  if (which == "last") {
    std::vector<NOTEID> ids;
    if (STATUS s = NSFDbGetNoteIds(db.get(), NOTE_CLASS_DOCUMENT, &ids)) {
      return Fail("cannot read " + db_path, s);
    }
    if (ids.empty()) return Fail(db_path + " holds no documents");
    // "last" is the final ID in the order the database listing returns.
    id = ids.back();
  } else {
    char* end = nullptr;
    id = static_cast<NOTEID>(std::strtoul(which.c_str(), &end, 10));
    // The whole argument must be read as a number: "12" is accepted, while "12x" or "" are
    // rejected.
    if (end == which.c_str() || *end != '\0') return Fail("not a note ID: " + which);
  }
  UniqueNote note;
  // Opened with flags 0, so items of every kind are read, unlike the summary-only opens of the
  // listing.
  st = NSFNoteOpen(db.get(), id, 0, note.out());
  if (st != NOERROR) return Fail("cannot open note " + which + " of " + db_path, st);
  PrintNote(note.get(), html);
  return 0;
}

// With --reset, clears the statistics file and prints nothing; otherwise prints every counter,
// ordered by name through the map.
int RunStats(Context& ctx, bool reset) {
  PlatformSession session;
  if (!session.Open(DataDir(ctx))) return kExitFailed;
  if (reset) {
    STATUS st = server::ResetStatisticsFile();
    return st == NOERROR ? 0 : Fail("cannot reset the statistics", st);
  }
  std::map<std::string, std::string> stats;
  STATUS st = server::ReadStatisticsFile(&stats);
  if (st != NOERROR) return Fail("cannot read the statistics", st);
  if (stats.empty()) std::cout << "No statistics yet.\n";
  for (const auto& [name, value] : stats) std::cout << name << " = " << value << "\n";
  return 0;
}

int RunLog(Context& ctx, size_t lines) {
  PlatformSession session;
  if (!session.Open(DataDir(ctx))) return kExitFailed;
  // A log that is missing or cannot be opened is reported as empty.
  std::ifstream in(DataDirectory() / "log.txt");
  if (!in) {
    std::cout << "The server log is empty.\n";
    return 0;
  }
  std::vector<std::string> all;
  std::string line;
  while (std::getline(in, line)) all.push_back(line);
  // The whole file is read, then only the tail is printed. With 120 lines and -n 50, printing
  // starts at index 70; 0 or a count above the size prints everything.
  size_t from = lines == 0 || all.size() <= lines ? 0 : all.size() - lines;
  for (size_t i = from; i < all.size(); ++i) std::cout << all[i] << "\n";
  return 0;
}

}  // namespace

void RegisterShowCommands(CLI::App& app, Context& ctx) {
  auto* show =
      app.add_subcommand("show", "Show the documents of a database, or one document's items");
  auto show_db = std::make_shared<std::string>("mail.box");
  auto show_which = std::make_shared<std::string>();
  auto show_eml = std::make_shared<std::string>();
  show->add_option("note", *show_which, "Note ID, or 'last'; without it the documents are listed");
  show->add_option("--db", *show_db, "Database, relative to the data directory (default mail.box)");
  // ExistingFile makes the parser reject a path that does not exist before RunShow runs.
  show->add_option("--eml", *show_eml, "Show an Internet message file as the server stores it")
      ->check(CLI::ExistingFile);
  auto show_html = std::make_shared<bool>(false);
  show->add_flag("--html", *show_html, "Show rich-text items as HTML rather than as text");
  show->callback([&ctx, show_db, show_which, show_eml, show_html] {
    ctx.exit_code = RunShow(ctx, *show_db, *show_which, *show_eml, *show_html);
  });

  auto* stats = app.add_subcommand("stats", "Show the statistics the server counted, by facility");
  auto reset = std::make_shared<bool>(false);
  stats->add_flag("--reset", *reset, "Forget the statistics counted so far");
  stats->callback([&ctx, reset] { ctx.exit_code = RunStats(ctx, *reset); });

  auto* log = app.add_subcommand("log", "Show the end of the server log");
  // Shared so the parsed count reaches the callback; it starts at 50.
  auto lines = std::make_shared<size_t>(50);
  log->add_option("-n,--lines", *lines, "How many lines (0: all; default 50)");
  log->callback([&ctx, lines] { ctx.exit_code = RunLog(ctx, *lines); });
}

}  // namespace zoza::cli
