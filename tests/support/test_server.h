// Test support: a server data directory in a temporary folder with the databases the extension
// reads (zoza.nsf, names.nsf, mail.box) made as `zoza init` makes them (tests/support/databases.h),
// its libzodi.so loaded through the host exactly as a server task loads it, and helpers that write
// documents and deposit messages.
//
// Every server gets its own PartitionNumber, so that tests running in parallel never share a
// shared-memory block. Thread-safety: one server per test, used from the test's thread; Deposit
// may be called from several threads at once.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "extmngr/shared_block.h"
#include "platform/base/types.h"
#include "platform/os/process.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "tests/support/databases.h"
#include "tools/host/host.h"

namespace zodi::testing {

struct Item {
  std::string name;
  std::variant<std::string, std::vector<std::string>, double> value;
};
using Items = std::vector<Item>;

// Sets the items on a note.
void SetItems(platform::NOTEHANDLE note, const Items& items);

inline constexpr char kServerName[] = "CN=Mail1/O=Acme";
inline constexpr char kDomain[] = "AcmeDom";
inline constexpr char kSender[] = "CN=John Doe/O=Acme";

// The identity of a task: the router of a server by default.
platform::ProcessIdentity TaskIdentity(const std::string& exe = "/opt/zodi/nrouter",
                                       const std::string& title = "Router");

// A partition number no other test process uses.
std::string UniquePartition();

// A copy of the shared block of `partition`, read through a mapping of its own (as another process
// sees it). False when no process holds the block.
bool ReadSharedBlock(const std::string& partition, SharedBlock* out);
// The same for the shared object `name`.
bool ReadSharedBlockNamed(const std::string& name, SharedBlock* out);

class TestServer {
 public:
  // own_partition false: notes.ini has no PartitionNumber, as on an unpartitioned server.
  explicit TestServer(bool own_partition = true);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::string& partition() const { return partition_; }
  // The name of this server's shared object; without a partition it depends on the data
  // directory, so it is known once the platform runs on it.
  std::string BlockName() const;

  // Sets a notes.ini variable (before or after Start).
  void SetIni(const std::string& name, const std::string& value);

  // Starts the platform on the directory (once) and captures the add-in log.
  void InitPlatform();
  // InitPlatform, the process identity, then the host loads EXTMGR_ADDINS and calls
  // MainEntryPoint. Returns the host's status; the entry point's in host().entry_status().
  platform::STATUS Start(const platform::ProcessIdentity& identity = TaskIdentity(),
                         zhost::ExtensionHost::Mode mode = zhost::ExtensionHost::Mode::kServerTask);
  // Ends the platform (termination notification) and unloads the library.
  void Stop();
  zhost::ExtensionHost& host() { return host_; }

  // Documents.
  platform::NOTEID Add(const std::string& db_path, const Items& items);
  void ServerDoc(const std::string& server, const Items& fields);
  platform::NOTEID Config(const std::string& name, const std::string& type, const Items& fields);
  void Person(const std::string& full_name, const std::string& short_name);
  void Group(const std::string& name, const std::vector<std::string>& members);
  void Metadata(const std::string& key, const std::vector<std::string>& list);

  // Deposits a message from kSender (unless the items say otherwise) into mail.box through a note
  // update, as the router's delivery does; returns its note ID (0 when the update failed).
  platform::NOTEID Deposit(const Items& items = {});
  // The same, with `finish` adding to the message what items cannot say (item flags, rich text)
  // before it is stored.
  platform::NOTEID Deposit(const Items& items,
                           const std::function<void(platform::NOTEHANDLE)>& finish);
  // Reopens a message of mail.box.
  platform::UniqueNote Message(platform::NOTEID id);

  // VMS statistics of this process (0 when absent).
  int32_t Stat(const std::string& name);

  // The log: lines captured since InitPlatform (or the last ClearLog).
  std::vector<std::string> Log();
  int CountLog(std::string_view text);
  bool Logged(std::string_view text) { return CountLog(text) > 0; }
  void ClearLog();

 private:
  platform::testing::TempDir dir_;
  std::string partition_;
  zhost::ExtensionHost host_;
  bool platform_started_ = false;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

}  // namespace zodi::testing
