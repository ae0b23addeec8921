// The library's shell as a server loads it: the task gate, router-only mode, hook registration and
// dispatch, clean-up and re-attach.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string_view>

#include "platform/addin/mq.h"
#include "platform/base/context.h"
#include "platform/base/status.h"
#include "platform/em/em.h"
#include "platform/storage/nsf.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;

bool MailHookRegistered() {
  return EMHasRegistrations(EM_NSFNOTEUPDATEMAILBOX);
}

// Raises the termination notification straight into the loaded library, as a task that ends its
// use of the server's databases does, without unloading the library.
STATUS Terminate(TestServer& server) {
  zodi::EMHandlerProcFn handler = nullptr;
  EXPECT_EQ(server.host().Find("EMHandlerProc", &handler, nullptr), NOERROR);
  if (handler == nullptr) return NOERROR;
  EMRECORD term;
  term.EId = EM_TERMINATENSF;
  return handler(&term);
}

struct GateCase {
  const char* exe;
  const char* task_list;  // nullptr: variable absent
  bool hooks;
};

class GateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateTest, RegistersHooksOnlyForListedTasks) {
  const GateCase& c = GetParam();
  TestServer server;
  if (c.task_list != nullptr) server.SetIni("VXTaskList", c.task_list);
  ASSERT_EQ(server.Start(TaskIdentity(c.exe, "Task")), NOERROR);
  EXPECT_EQ(server.host().entry_status(), NOERROR);
  EXPECT_EQ(MailHookRegistered(), c.hooks) << c.exe;
  EXPECT_EQ(EMHasRegistrations(EM_TERMINATENSF), c.hooks);
  EXPECT_EQ(EMHasRegistrations(EM_NSFDBOPENEXTENDED), c.hooks);
  EXPECT_FALSE(EMHasRegistrations(EM_NSFNOTEOPEN));
  server.Stop();
  // Unloading removes every registration: nothing may call into an unmapped library.
  EXPECT_FALSE(MailHookRegistered());
  EXPECT_FALSE(EMHasRegistrations(EM_TERMINATENSF));
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, GateTest,
    ::testing::Values(GateCase{"/opt/zodi/nrouter", nullptr, true},
                      GateCase{"C:\\Mail\\Server\\nsmtp.exe", nullptr, true},
                      GateCase{"/opt/zodi/NSERVER.EXE", nullptr, true},
                      GateCase{"/opt/zodi/nadminp", nullptr, false},
                      GateCase{"/opt/zodi/nadminp", "", false},           // empty: the default list
                      GateCase{"/opt/zodi/nadminp", "http,,amgr", true},  // empty token
                      GateCase{"/opt/zodi/nadminp", "http,amgr,", true},  // trailing comma
                      GateCase{"/opt/zodi/nadminp", "adminp", true},
                      GateCase{"/opt/zodi/nrouter", "Router", false},  // case-sensitive
                      GateCase{"/usr/bin/zoza", "http", true},         // zoza always passes
                      GateCase{"/opt/zodi/nhttp.exe", "server,http", true}),
    // Named by position: the default name prints the case's bytes, pointers included, which
    // differ from run to run, so that the test runner's filter would match no test at all.
    [](const ::testing::TestParamInfo<GateCase>& param) {
      return "Case" + std::to_string(param.index);
    });

TEST(GateVerbose, ExplainsTheDecisionOnTheConsole) {
  TestServer server;
  server.SetIni("VXZozaLogLevel_HookTask", "1");
  server.SetIni("VXTaskList", "");
  ASSERT_EQ(server.Start(TaskIdentity("/opt/zodi/nadminp", "Admin Process")), NOERROR);
  EXPECT_TRUE(server.Logged("VXZozaLogLevel_HookTask:Using VXTaskList Task list ''."));
  EXPECT_FALSE(server.Logged("Using DEFAULT Task list"));
  EXPECT_TRUE(server.Logged("VXZozaLogLevel_HookTask:Checking for task 'adminp'."));
  EXPECT_TRUE(server.Logged("VXZozaLogLevel_HookTask:extracted task 'traveler'."));
  EXPECT_TRUE(server.Logged(
      "VXZozaLogLevel_HookTask:Task will NOT register hooks for task 'Admin Process'."));
}

TEST(RouterOnly, OnlyTheRouterCarriesHooksAndItAlsoWatchesNoteOpens) {
  {
    TestServer server;
    server.SetIni("VXRouterOnly", "y");
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(server.Start(TaskIdentity("/opt/zodi/nsmtp", "SMTP Server")), NOERROR);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Veltrix Zodi Ruzadavez is running in Router Only Mode, it will be loaded "
                       "when the router starts."),
              std::string::npos);
    EXPECT_FALSE(MailHookRegistered());
  }
  {
    TestServer server;
    server.SetIni("VXRouterOnly", "Y");
    ASSERT_EQ(server.Start(TaskIdentity("/opt/zodi/nrouter", "Router")), NOERROR);
    EXPECT_TRUE(MailHookRegistered());
    EXPECT_TRUE(EMHasRegistrations(EM_NSFNOTEOPEN));
    // A message opened from mail.box goes through the handler.
    server.Config("DEFAULT", "Default", {});
    server.Person(kSender, "jdoe");
    NOTEID id = server.Deposit();
    UniqueNote opened = server.Message(id);
    EXPECT_TRUE(NSFItemIsPresent(opened.get(), "MAIL_SIG_CONFIGAPPLIED"));
  }
  {
    // "yes" is not "y": normal mode, every listed task carries hooks, no note-open hook.
    TestServer server;
    server.SetIni("VXRouterOnly", "yes");
    ASSERT_EQ(server.Start(TaskIdentity("/opt/zodi/nsmtp", "SMTP Server")), NOERROR);
    EXPECT_TRUE(MailHookRegistered());
    EXPECT_FALSE(EMHasRegistrations(EM_NSFNOTEOPEN));
  }
}

TEST(EntryPoint, SecondCallReportsFailureAndRegistersNothingMore) {
  TestServer server;
  ASSERT_EQ(server.Start(), NOERROR);
  zodi::MainEntryPointFn entry = nullptr;
  ASSERT_EQ(server.host().Find("MainEntryPoint", &entry, nullptr), NOERROR);
  EXPECT_EQ(entry(), 1);
  // One registration per notification still: a deposit is handled (and counted) once.
  server.Deposit();
  EXPECT_EQ(server.Stat("Total"), 1);
}

// A process attaches the shared block once, whatever enters it again: a second entry point call
// must neither count it twice nor leave a mapping behind.
TEST(EntryPoint, ASecondCallInAnAttachedProcessKeepsItsOneAttach) {
  TestServer server;
  server.Person(kSender, "jdoe");
  ASSERT_EQ(server.Start(), NOERROR);
  server.Deposit();
  zodi::MainEntryPointFn entry = nullptr;
  ASSERT_EQ(server.host().Find("MainEntryPoint", &entry, nullptr), NOERROR);
  EXPECT_EQ(entry(), 1);
  server.Deposit();
  SharedBlock block{};
  ASSERT_TRUE(ReadSharedBlock(server.partition(), &block));
  EXPECT_EQ(block.attachCount, 1);
  EXPECT_EQ(server.Stat("Total"), 2);
  server.Stop();
  EXPECT_FALSE(ReadSharedBlock(server.partition(), &block));  // no mapping left behind
}

// A console command in a process that cannot attach (a task the gate refuses, a task that is not
// the router in router-only mode) does nothing, and says so and why: it must not promise a reload.
TEST(Commands, AProcessThatCannotAttachSaysSoInsteadOfPromisingAReload) {
  struct Case {
    const char* exe;
    const char* title;
    const char* router_only;
    const char* reason;
  };
  for (Case c : {Case{"/opt/zodi/nadminp", "Admin Process", "",
                      "task 'Admin Process' does not carry the extension (VXTaskList)"},
                 Case{"/opt/zodi/nsmtp", "SMTP Server", "Y",
                      "Router Only Mode: task 'SMTP Server' is not the router"}}) {
    TestServer server;
    server.SetIni("VXRouterOnly", c.router_only);
    ASSERT_EQ(server.Start(TaskIdentity(c.exe, c.title), zhost::ExtensionHost::Mode::kCommandsOnly),
              NOERROR);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(server.host().RefreshCacheNODB(1), NOERROR);
    int loaded = -1;
    ASSERT_EQ(server.host().IsLoaded(&loaded), NOERROR);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Cache will be reloaded on next pass"), std::string::npos) << c.exe;
    for (const char* command : {"RefreshCacheNODB", "IsLoaded"}) {
      EXPECT_NE(out.find(std::string(command) +
                         ": nothing done - this process is not attached: " + c.reason),
                std::string::npos)
          << out;
    }
    EXPECT_EQ(loaded, 0);
  }
}

// A hook table that cannot be registered says why: its line carries the registration's status.
// The process is not attached yet, so the lines go to standard output.
TEST(EntryPoint, AFailedHookTableIsReportedWithItsStatus) {
  TestServer server;
  server.InitPlatform();
  InjectFault("EMRegister", "69", ERR_MEMORY);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(server.Start(), NOERROR);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(server.host().entry_status(), 1);
  const std::string reason = ": " + std::string(StatusText(ERR_MEMORY));
  EXPECT_NE(out.find("REGISTERENTRY-Error Registering Extension Hook" + reason), std::string::npos)
      << out;
  EXPECT_NE(out.find("MAINENTRYPOINT-Registering ExtensionHookTerm Hooks Error" + reason),
            std::string::npos)
      << out;
  // The other tables registered, and stay registered.
  EXPECT_TRUE(MailHookRegistered());
  EXPECT_FALSE(EMHasRegistrations(EM_TERMINATENSF));
  EXPECT_TRUE(EMHasRegistrations(EM_NSFDBOPENEXTENDED));
}

TEST(EntryPoint, TheHandheldManagerClientGetsNoHooks) {
  TestServer server;
  ProcessIdentity id = TaskIdentity("/opt/zodi/nserver", "Server");
  id.command_line = "C:\\BES\\bbmgrw32.exe /console";
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(server.Start(id), NOERROR);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Mail signature detected the BES Manager client - not loading"),
            std::string::npos);
  EXPECT_EQ(server.host().entry_status(), NOERROR);
  EXPECT_FALSE(MailHookRegistered());
}

TEST(Dispatch, DeletionsAndAfterNotificationsPassUntouched) {
  TestServer server;
  ASSERT_EQ(server.Start(), NOERROR);
  UniqueDb box;
  ASSERT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
  UniqueNote note;
  ASSERT_EQ(NSFNoteCreate(box.get(), note.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(note.get(), "Principal", kSender), NOERROR);
  struct Raise {
    WORD type;
    STATUS status;
    WORD flags;
  };
  for (Raise r : {Raise{EM_BEFORE, NOERROR, UPDATE_DELETED}, Raise{EM_AFTER, NOERROR, 0},
                  Raise{EM_BEFORE, ERR_DB_BUSY, 0}}) {
    EMArgs args;
    args.note = note.get();
    args.update_flags = r.flags;
    EXPECT_EQ(EMRaise(EM_NSFNOTEUPDATEMAILBOX, r.type, r.status, &args), ERR_EM_CONTINUE);
  }
  EXPECT_FALSE(NSFItemIsPresent(note.get(), "VXeSigProcessed"));
  EXPECT_EQ(server.Stat("Total"), 0);
}

TEST(Attach, DatabaseOpensAttachOnlyOnceTheServerQueueExists) {
  TestServer server;
  server.SetIni("VXeSigLogLevel", "2");
  ASSERT_EQ(server.Start(), NOERROR);
  UniqueDb db;
  ASSERT_EQ(NSFDbOpen("names.nsf", db.out()), NOERROR);
  EXPECT_FALSE(server.Logged("Extension Manager Version"));
  MQHANDLE queue = nullptr;
  ASSERT_EQ(MQCreate("_SERVER", &queue), NOERROR);
  ASSERT_EQ(NSFDbOpen("names.nsf", db.out()), NOERROR);
  EXPECT_EQ(MQClose(queue), NOERROR);
  EXPECT_TRUE(
      server.Logged("Zodi Ruzadavez: Veltrix Zodi Ruzadavez Extension Manager Version "
                    "4.010-FP3 "));
  EXPECT_EQ(server.Stat("Processes.Router.Total"), 0);  // registered at attach
  SharedBlock block;
  EXPECT_TRUE(ReadSharedBlock(server.partition(), &block));
  EXPECT_EQ(block.attachCount, 1);
}

TEST(Cleanup, TerminationDetachesAndTheNextMessageAttachesAgain) {
  TestServer server;
  ASSERT_EQ(server.Start(), NOERROR);
  server.Person(kSender, "jdoe");
  server.Deposit();
  SharedBlock block;
  ASSERT_TRUE(ReadSharedBlock(server.partition(), &block));
  EXPECT_EQ(block.attachCount, 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Terminate(server), ERR_EM_CONTINUE);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "Veltrix Zodi Ruzadavez Extention Manager Unloaded"),
            std::string::npos);
  EXPECT_FALSE(ReadSharedBlock(server.partition(), &block));  // nobody holds it any more
  EXPECT_EQ(server.Stat("Processes.Router.Total"), 0);        // per-process counters deleted
  EXPECT_EQ(server.Stat("Total"), 1);                         // plain counters stay
  NOTEID id = server.Deposit();
  UniqueNote message = server.Message(id);
  EXPECT_TRUE(NSFItemIsPresent(message.get(), "VXeSigProcessed"));
  EXPECT_EQ(server.Stat("Processes.Router.Total"), 1);
}

// Replaces stdout with a stream that hands every write to `on_write` at the moment it is made, so
// that a test can look at the state of things when a line is written.
class StdoutProbe {
 public:
  explicit StdoutProbe(std::function<void(std::string_view)> on_write)
      : on_write_(std::move(on_write)), saved_(stdout) {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
      static_cast<StdoutProbe*>(cookie)->on_write_(std::string_view(data, size));
      return static_cast<ssize_t>(size);
    };
    probe_ = fopencookie(this, "w", io);
    setvbuf(probe_, nullptr, _IONBF, 0);
    stdout = probe_;
  }
  ~StdoutProbe() {
    stdout = saved_;
    fclose(probe_);
  }
  StdoutProbe(const StdoutProbe&) = delete;
  StdoutProbe& operator=(const StdoutProbe&) = delete;

 private:
  std::function<void(std::string_view)> on_write_;
  FILE* saved_;
  FILE* probe_ = nullptr;
};

// The unload line is the clean-up's first word, written while the process still holds the block.
TEST(Cleanup, TheUnloadLineComesBeforeTheDetach) {
  TestServer server;
  server.Person(kSender, "jdoe");
  ASSERT_EQ(server.Start(), NOERROR);
  server.Deposit();
  int written = 0;
  uint16_t count_when_written = 0;
  {
    StdoutProbe probe([&](std::string_view chunk) {
      if (chunk.find("Veltrix Zodi Ruzadavez Extention Manager Unloaded") == std::string_view::npos)
        return;
      ++written;
      SharedBlock block{};
      if (ReadSharedBlock(server.partition(), &block)) count_when_written = block.attachCount;
    });
    Terminate(server);
  }
  EXPECT_EQ(written, 1);
  EXPECT_EQ(count_when_written, 1);
  SharedBlock block{};
  EXPECT_FALSE(ReadSharedBlock(server.partition(), &block));  // and then it was detached
}

// After a termination the hooks stay registered and a message attaches the process again. A
// command run then must use that attach: attaching a second time would count the process twice
// and leak the first mapping, and detaching at its end would unmap the block under the message
// threads.
TEST(Cleanup, ACommandAfterTerminationUsesTheProcesssOneAttach) {
  TestServer server;
  server.Person(kSender, "jdoe");
  ASSERT_EQ(server.Start(), NOERROR);
  auto attach_count = [&] {
    SharedBlock block{};
    return ReadSharedBlock(server.partition(), &block) ? block.attachCount : 0;
  };

  // A command right after the termination attaches the process, and leaves it attached: its
  // hooks may deliver a message at any moment.
  server.Deposit();
  Terminate(server);
  ASSERT_EQ(attach_count(), 0);
  ASSERT_EQ(server.host().RefreshCacheNODB(0), NOERROR);
  EXPECT_EQ(attach_count(), 1);
  server.Deposit();
  EXPECT_EQ(attach_count(), 1);

  // A command while a message has attached the process again.
  Terminate(server);
  server.Deposit();
  ASSERT_EQ(attach_count(), 1);
  ASSERT_EQ(server.host().RefreshCacheNODB(1), NOERROR);
  EXPECT_EQ(attach_count(), 1);
  server.ClearLog();
  server.Deposit();
  EXPECT_EQ(attach_count(), 1);
  EXPECT_TRUE(server.Logged("RefreshCache-Cache Loaded:ID=1"));  // the same block saw the request
  EXPECT_EQ(server.Stat("Total"), 4);                            // every message handled once

  server.Stop();
  EXPECT_EQ(attach_count(), 0);  // no mapping left behind
}

}  // namespace
}  // namespace zodi::testing
