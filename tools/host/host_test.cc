// The host loads the extension as a server does and reports what the loader says when it cannot.
#include "tools/host/host.h"

#include <gtest/gtest.h>

#include "extmngr/shared_block.h"
#include "platform/addin/mq.h"
#include "platform/base/settings.h"
#include "platform/base/status.h"
#include "platform/em/em.h"
#include "platform/os/process.h"
#include "platform/os/shared_memory.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"

namespace zhost {
namespace {
using namespace platform;

class HostTest : public platform::testing::DataDirTest {
 protected:
  void TearDown() override {
    host_.Terminate();
    SetProcessIdentity({});
    DataDirTest::TearDown();
  }
  ExtensionHost host_;
};

TEST_F(HostTest, FindsTheLibraryByNameAndCallsItsCommands) {
  EXPECT_EQ(OSSetEnvironmentVariable("EXTMGR_ADDINS", " zodi "), NOERROR);
  EXPECT_EQ(OSSetEnvironmentVariable("PartitionNumber", "hosttest" + std::to_string(::getpid())),
            NOERROR);
  ProcessIdentity id;
  id.exe_path = "/usr/bin/zoza";
  SetProcessIdentity(id);
  std::string error;
  ASSERT_EQ(host_.Load(&error, ExtensionHost::Mode::kCommandsOnly), NOERROR) << error;
  ASSERT_EQ(host_.loaded().size(), 1u);
  EXPECT_EQ(host_.loaded()[0].filename(), "libzodi.so");
  std::string version;
  ASSERT_EQ(host_.GetVersionString(&version), NOERROR);
  EXPECT_EQ(version, "4.010-FP3");
  // Commands of later versions answer with failure and say why on standard output (the process is
  // attached for the call only, and its log goes to the console).
  for (const char* command :
       {"GenerateLocalSignatures", "DisableUserSignature", "iNotesHTMLPlain", "BuildUserView"}) {
    BYTE result = 1;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(host_.Command(command, "Sales", &result), NOERROR) << command;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0) << command;
  }
}

TEST_F(HostTest, MissingLibrariesAndExportsAreReportedWithTheLoadersText) {
  std::string error;
  EXPECT_EQ(host_.Load(&error), ERR_LOAD_LIBRARY);
  EXPECT_NE(error.find("EXTMGR_ADDINS"), std::string::npos);

  EXPECT_EQ(OSSetEnvironmentVariable("EXTMGR_ADDINS", "nosuchext"), NOERROR);
  EXPECT_EQ(host_.Load(&error), ERR_LOAD_LIBRARY);
  EXPECT_NE(error.find("nosuchext: not found"), std::string::npos) << error;

  // A shared object that is not an extension: it has no MainEntryPoint.
  EXPECT_EQ(OSSetEnvironmentVariable("EXTMGR_ADDINS", Z_LIB_DIR "/libzplatform.so"), NOERROR);
  EXPECT_EQ(host_.Load(&error), ERR_LOAD_SYMBOL);
  EXPECT_NE(error.find("MainEntryPoint"), std::string::npos) << error;

  EXPECT_EQ(OSSetEnvironmentVariable("EXTMGR_ADDINS", "zodi"), NOERROR);
  EXPECT_EQ(OSSetEnvironmentVariable("PartitionNumber", "hosttestb" + std::to_string(::getpid())),
            NOERROR);
  ASSERT_EQ(host_.Load(&error, ExtensionHost::Mode::kCommandsOnly), NOERROR) << error;
  zodi::IsLoadedFn fn = nullptr;
  EXPECT_EQ(host_.Find("NoSuchExport", &fn, &error), ERR_LOAD_SYMBOL);
  EXPECT_EQ(fn, nullptr);
  EXPECT_NE(error.find("NoSuchExport"), std::string::npos) << error;
}

TEST_F(HostTest, UnloadingWithoutTerminationStillDetachesAndDeregisters) {
  std::string partition = "hosttestc" + std::to_string(::getpid());
  EXPECT_EQ(OSSetEnvironmentVariable("EXTMGR_ADDINS", "zodi"), NOERROR);
  EXPECT_EQ(OSSetEnvironmentVariable("PartitionNumber", partition), NOERROR);
  ProcessIdentity id;
  id.exe_path = "/opt/zodi/nrouter";
  SetProcessIdentity(id);
  ASSERT_EQ(NSFDbCreate("names.nsf"), NOERROR);
  {
    ExtensionHost host;
    std::string error;
    ASSERT_EQ(host.Load(&error), NOERROR) << error;
    EXPECT_TRUE(EMHasRegistrations(EM_NSFNOTEUPDATEMAILBOX));
    // A database opened while the server's queue exists attaches the task.
    MQHANDLE queue = nullptr;
    ASSERT_EQ(MQCreate("_SERVER", &queue), NOERROR);
    UniqueDb db;
    ASSERT_EQ(NSFDbOpen("names.nsf", db.out()), NOERROR);
    EXPECT_EQ(MQClose(queue), NOERROR);
    SharedMemory probe;
    bool existed = false;
    ASSERT_EQ(probe.Open(partition + "ESIGSHAREDMEMORYPART", sizeof(zodi::SharedBlock), &existed),
              NOERROR);
    EXPECT_TRUE(existed);
  }
  EXPECT_FALSE(EMHasRegistrations(EM_NSFNOTEUPDATEMAILBOX));
  EXPECT_FALSE(EMHasRegistrations(EM_NSFDBOPENEXTENDED));
  SharedMemory probe;
  bool existed = true;
  ASSERT_EQ(probe.Open(partition + "ESIGSHAREDMEMORYPART", sizeof(zodi::SharedBlock), &existed),
            NOERROR);
  EXPECT_FALSE(existed);  // the library let go of the block when it was unloaded
}

}  // namespace
}  // namespace zhost
