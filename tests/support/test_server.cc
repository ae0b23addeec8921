#include "tests/support/test_server.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/addin/log.h"
#include "platform/addin/stats.h"
#include "platform/base/context.h"
#include "platform/base/settings.h"
#include "platform/os/shared_memory.h"

namespace zodi::testing {
using namespace platform;

namespace {

// Records a non-fatal failure and lets the caller carry on, so one failed step does not hide the
// later ones.
void Ensure(STATUS st, const char* what) {
  if (st != NOERROR) ADD_FAILURE() << what << ": " << StatusText(st);
}

}  // namespace

void SetItems(NOTEHANDLE note, const Items& items) {
  for (const Item& item : items) {
    // The variant's active alternative picks the setter: a string becomes a text item, a string
    // vector a text list, and the remaining case, double, a number.
    if (const auto* text = std::get_if<std::string>(&item.value)) {
      Ensure(NSFItemSetText(note, item.name, *text), "set item");
    } else if (const auto* list = std::get_if<std::vector<std::string>>(&item.value)) {
      Ensure(NSFItemSetTextList(note, item.name, *list), "set item");
    } else {
      Ensure(NSFItemSetNumber(note, item.name, std::get<double>(item.value)), "set item");
    }
  }
}

ProcessIdentity TaskIdentity(const std::string& exe, const std::string& title) {
  ProcessIdentity id;
  id.exe_path = exe;
  id.command_line = exe;
  id.title = title;
  id.version = "Release 9.0.1FP10";
  return id;
}

std::string UniquePartition() {
  // The counter separates servers in one process, the pid separates test processes, and the time
  // suffix varies across runs; e.g. pid 4321, third call, time ending in 12345 gives
  // "zt4321x2x12345".
  static std::atomic<int> counter{0};
  return "zt" + std::to_string(::getpid()) + "x" + std::to_string(counter.fetch_add(1)) + "x" +
         std::to_string(::time(nullptr) % 100000);
}

bool ReadSharedBlock(const std::string& partition, SharedBlock* out) {
  return ReadSharedBlockNamed(partition + kSharedBlockSuffix, out);
}

bool ReadSharedBlockNamed(const std::string& name, SharedBlock* out) {
  SharedMemory shm;
  bool existed = false;
  // The copy is taken whenever the mapping opens, but only a block that already existed counts as
  // found.
  if (shm.Open(name, sizeof(SharedBlock), &existed) != NOERROR) return false;
  std::memcpy(out, shm.data(), sizeof(SharedBlock));
  return existed;
}

TestServer::TestServer(bool own_partition)
    : partition_(own_partition ? UniquePartition() : std::string()) {
  std::string ini =
      "ServerName=" + std::string(kServerName) + "\nDomain=" + kDomain + "\nEXTMGR_ADDINS=zodi\n";
  if (own_partition) ini += "PartitionNumber=" + partition_ + "\n";
  dir_.Write("notes.ini", ini);
}

std::string TestServer::BlockName() const {
  if (!partition_.empty()) return partition_ + kSharedBlockSuffix;
  return ScopedSharedMemoryName(kSharedBlockSuffix);
}

TestServer::~TestServer() {
  Stop();
  // The sink lambda captures this, so it is cleared before the server and its log vector go away.
  SetAddInLogSink(nullptr);
  // The block may be gone already (a test that detached every process).
  if (!partition_.empty()) (void)SharedMemoryUnlink(partition_ + kSharedBlockSuffix);
}

void TestServer::SetIni(const std::string& name, const std::string& value) {
  // Once the platform runs, variables go through the platform; before that they are appended to
  // the file that PlatformInit will read.
  if (platform_started_) {
    Ensure(OSSetEnvironmentVariable(name, value), "notes.ini");
    return;
  }
  std::ofstream(dir() / "notes.ini", std::ios::app) << name << "=" << value << "\n";
}

void TestServer::InitPlatform() {
  if (platform_started_) return;
  // ASSERT_EQ returns from this void function on failure, leaving platform_started_ false and no
  // log sink installed.
  ASSERT_EQ(PlatformInit(dir()), NOERROR);
  platform_started_ = true;
  SetAddInLogSink(
      [this](std::string_view line) {
        std::lock_guard lock(log_mu_);
        log_.emplace_back(line);
      },
      false);
  // Databases are created only on a fresh directory, so starting the platform again after Stop
  // reuses them.
  if (!NSFDbExists("zoza.nsf")) CreateServerDatabases(kServerName, kDomain);
}

STATUS TestServer::Start(const ProcessIdentity& identity, zhost::ExtensionHost::Mode mode) {
  InitPlatform();
  // The identity is set before Load; Stop resets it to an empty identity.
  SetProcessIdentity(identity);
  std::string error;
  STATUS st = host_.Load(&error, mode);
  if (st != NOERROR) ADD_FAILURE() << "load: " << error;
  return st;
}

void TestServer::Stop() {
  if (!platform_started_) return;
  host_.Terminate();
  platform_started_ = false;
  SetProcessIdentity({});
}

// Calls InitPlatform first, so documents can be written before Start.
NOTEID TestServer::Add(const std::string& db_path, const Items& items) {
  InitPlatform();
  UniqueDb db;
  Ensure(NSFDbOpen(db_path, db.out()), "open");
  UniqueNote note;
  Ensure(NSFNoteCreate(db.get(), note.out()), "create");
  SetItems(note.get(), items);
  Ensure(NSFNoteUpdate(note.get(), 0), "update");
  return NSFNoteGetId(note.get());
}

void TestServer::ServerDoc(const std::string& server, const Items& fields) {
  // Caller fields are set after Form and ServerName.
  Items items = {{"Form", std::string("ServerConfig")}, {"ServerName", server}};
  items.insert(items.end(), fields.begin(), fields.end());
  Add("zoza.nsf", items);
}

NOTEID TestServer::Config(const std::string& name, const std::string& type, const Items& fields) {
  Items items = {{"Form", std::string("EmailSignature")},
                 {"ConfigName", name},
                 {"SignatureType", type},
                 {"SignatureName", name + " signature"}};
  items.insert(items.end(), fields.begin(), fields.end());
  return Add("zoza.nsf", items);
}

void TestServer::Person(const std::string& full_name, const std::string& short_name) {
  Add("names.nsf", {{"Form", std::string("Person")},
                    {"FullName", std::vector<std::string>{full_name}},
                    {"ShortName", short_name},
                    {"InternetAddress", short_name + "@acme.com"}});
}

void TestServer::Group(const std::string& name, const std::vector<std::string>& members) {
  Add("names.nsf", {{"Form", std::string("Group")}, {"ListName", name}, {"Members", members}});
}

void TestServer::Metadata(const std::string& key, const std::vector<std::string>& list) {
  Add("zoza.nsf", {{"Form", std::string("Metadata")}, {"MetaName", key}, {"MetaList", list}});
}

NOTEID TestServer::Deposit(const Items& items) {
  return Deposit(items, [](NOTEHANDLE) {});
}

// Unlike Add, Deposit does not call InitPlatform, so the platform must already be running.
NOTEID TestServer::Deposit(const Items& items, const std::function<void(NOTEHANDLE)>& finish) {
  UniqueDb box;
  Ensure(NSFDbOpen("mail.box", box.out()), "open mail.box");
  UniqueNote note;
  Ensure(NSFNoteCreate(box.get(), note.out()), "create message");
  Items all = {{"Form", std::string("Memo")},
               {"Principal", std::string(kSender)},
               {"From", std::string(kSender)},
               {"SendTo", std::string("someone@example.com")},
               {"Recipients", std::vector<std::string>{"someone@example.com"}},
               {"Subject", std::string("Hello")}};
  // Caller items are set after the defaults, which is how a test gives Principal, Subject or the
  // recipients other values.
  all.insert(all.end(), items.begin(), items.end());
  SetItems(note.get(), all);
  finish(note.get());
  // Only the update decides the 0 result; earlier open or create failures are reported through
  // Ensure.
  if (NSFNoteUpdate(note.get(), 0) != NOERROR) return 0;
  return NSFNoteGetId(note.get());
}

UniqueNote TestServer::Message(NOTEID id) {
  UniqueDb box;
  Ensure(NSFDbOpen("mail.box", box.out()), "open mail.box");
  UniqueNote note;
  Ensure(NSFNoteOpen(box.get(), id, 0, note.out()), "open message");
  return note;
}

int32_t TestServer::Stat(const std::string& name) {
  StatValue v;
  // A missing statistic reads as 0, the same as a zero value.
  if (StatQueryValue("VMS", name, &v) != NOERROR) return 0;
  return v.long_value;
}

std::vector<std::string> TestServer::Log() {
  // Returns a copy taken under the lock, so the caller can read it while the sink keeps appending
  // from other threads.
  std::lock_guard lock(log_mu_);
  return log_;
}

int TestServer::CountLog(std::string_view text) {
  std::lock_guard lock(log_mu_);
  int n = 0;
  // Counts lines that contain text, not occurrences: a line holding it twice counts once.
  for (const std::string& line : log_) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

void TestServer::ClearLog() {
  std::lock_guard lock(log_mu_);
  log_.clear();
}

}  // namespace zodi::testing
