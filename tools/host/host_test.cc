// The host loads the extension as a server does and reports what the loader says when it cannot.
#include "tools/host/host.h"

#include <gtest/gtest.h>

#include "platform/base/settings.h"
#include "platform/base/status.h"
#include "platform/os/process.h"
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
  OSSetEnvironmentVariable("EXTMGR_ADDINS", " zodi ");
  OSSetEnvironmentVariable("PartitionNumber", "hosttest" + std::to_string(::getpid()));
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

  OSSetEnvironmentVariable("EXTMGR_ADDINS", "nosuchext");
  EXPECT_EQ(host_.Load(&error), ERR_LOAD_LIBRARY);
  EXPECT_NE(error.find("nosuchext: not found"), std::string::npos) << error;

  // A shared object that is not an extension: it has no MainEntryPoint.
  OSSetEnvironmentVariable("EXTMGR_ADDINS", Z_LIB_DIR "/libzplatform.so");
  EXPECT_EQ(host_.Load(&error), ERR_LOAD_SYMBOL);
  EXPECT_NE(error.find("MainEntryPoint"), std::string::npos) << error;

  OSSetEnvironmentVariable("EXTMGR_ADDINS", "zodi");
  OSSetEnvironmentVariable("PartitionNumber", "hosttestb" + std::to_string(::getpid()));
  ASSERT_EQ(host_.Load(&error, ExtensionHost::Mode::kCommandsOnly), NOERROR) << error;
  zodi::IsLoadedFn fn = nullptr;
  EXPECT_EQ(host_.Find("NoSuchExport", &fn, &error), ERR_LOAD_SYMBOL);
  EXPECT_EQ(fn, nullptr);
  EXPECT_NE(error.find("NoSuchExport"), std::string::npos) << error;
}

}  // namespace
}  // namespace zhost
