// Live configuration changes through the hook path, with real processes: a configuration imported
// by `zoza config import` while server tasks hold the extension is applied by each task's next
// message, by that task alone and once; one stored by this process is too; VXReloadCache cannot
// keep every process rebuilding; and a person added to the directory, by `zoza directory import`
// or by this process, is an internal sender from the next message on, while the answer for an
// unchanged directory is not asked for again.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/names/directory.h"
#include "platform/storage/nsf.h"
#include "tests/support/task_process.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;

uint16_t CacheNumber(const TestServer& server) {
  SharedBlock b{};
  EXPECT_TRUE(ReadSharedBlock(server.partition(), &b));
  return b.cacheNumber;
}

// Runs the real zoza tool on the server's data directory; returns its exit code.
int Zoza(const TestServer& server, const std::string& args) {
  std::string command = "'" + std::string(Z_BIN_DIR) + "/zoza' -d '" + server.dir().string() +
                        "' " + args + " > /dev/null 2>&1";
  return std::system(command.c_str());
}

TEST(LiveConfiguration, AnImportOnARunningServerTakesEffectWithEachTasksNextMessage) {
  TestServer server;
  server.SetIni("VXeSigLogLevel", "2");
  server.Person(kSender, "jdoe");
  // The server's own document: every build records its check numbers there.
  server.ServerDoc(kServerName, {});
  ASSERT_EQ(server.Start(), NOERROR);
  EXPECT_EQ(server.Stat("NoConfig"), 0);
  server.Deposit();
  EXPECT_EQ(server.Stat("NoConfig"), 1);
  TaskProcess smtp;
  std::vector<std::string> out;
  ASSERT_TRUE(smtp.Start(server.dir(), "/opt/zodi/nsmtp", "SMTP Server", &out));
  out = smtp.Send("deposit");
  ASSERT_TRUE(Contains(out, "RefreshCache-Cache Loaded:ID=0"));

  // Modified times count hundredths of a second: step past the builds' newest change.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    std::ofstream yaml(server.dir() / "live.yaml");
    yaml << "version: 1\nconfigurations:\n  - ConfigName: DEFAULT\n    SignatureType: Default\n";
  }
  ASSERT_EQ(Zoza(server, "config import '" + (server.dir() / "live.yaml").string() + "'"), 0);

  // The other task's next message sees the change and is signed with the new configuration.
  out = smtp.Send("deposit");
  EXPECT_TRUE(Contains(out, "Changed detected in zoza database forcing cache refresh"));
  EXPECT_TRUE(Contains(out, "RefreshCache-Cache Loaded:ID=0"));
  NOTEID id = 0;
  for (const std::string& line : out) std::sscanf(line.c_str(), "deposited=%u", &id);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(NSFItemGetTextString(server.Message(id).get(), "MAIL_SIG_CONFIGNAME").value_or(""),
            "DEFAULT");
  // So is this task's, and neither asked the other to rebuild: the shared number stays.
  server.ClearLog();
  UniqueNote m = server.Message(server.Deposit());
  EXPECT_EQ(NSFItemGetTextString(m.get(), "MAIL_SIG_CONFIGNAME").value_or(""), "DEFAULT");
  EXPECT_EQ(server.CountLog("RefreshCache-Cache Loaded:ID=0"), 1);
  EXPECT_EQ(CacheNumber(server), 0);
  // The other task recorded the new check numbers; this one found them as they were.
  EXPECT_TRUE(server.Logged("UpdateServerDocCRC-check numbers unchanged, not written"));

  // Once seen, a change rebuilds no more: the next messages use the generation as it is, though
  // the check numbers written after the import changed the server document.
  server.ClearLog();
  server.Deposit();
  EXPECT_FALSE(server.Logged("RefreshCache-Cache Loaded"));
  out = smtp.Send("deposit");
  EXPECT_FALSE(Contains(out, "RefreshCache-Cache Loaded"));
  EXPECT_FALSE(Contains(out, "Changed detected"));
  smtp.Quit();
}

TEST(LiveConfiguration, AConfigurationStoredByThisProcessIsUsedByTheNextMessage) {
  TestServer server;
  server.Person(kSender, "jdoe");
  ASSERT_EQ(server.Start(), NOERROR);
  server.Deposit();
  server.Deposit();
  EXPECT_EQ(server.Stat("NoConfig"), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the build's newest change
  server.Config("DEFAULT", "Default", {});
  UniqueNote m = server.Message(server.Deposit());
  EXPECT_EQ(NSFItemGetTextString(m.get(), "MAIL_SIG_CONFIGNAME").value_or(""), "DEFAULT");
  EXPECT_EQ(server.Stat("NoConfig"), 2);
}

TEST(LiveDirectory, APersonAddedIsAnInternalSenderFromTheNextMessage) {
  TestServer server;
  server.Person(kSender, "jdoe");
  ASSERT_EQ(server.Start(), NOERROR);
  const Items pat = {{"Principal", std::string("CN=Pat Smith/O=Acme")},
                     {"From", std::string("CN=Pat Smith/O=Acme")}};
  server.Deposit(pat);
  // The directory did not change: the answer for the sender is not asked for again.
  const uint64_t lookups = NAMELookupCount();
  server.Deposit(pat);
  EXPECT_EQ(NAMELookupCount(), lookups);
  EXPECT_EQ(server.Stat("NotInternal"), 2);

  {
    std::ofstream ldif(server.dir() / "pat.ldif");
    ldif << "dn: cn=Pat Smith,o=Acme\nobjectClass: inetOrgPerson\ncn: Pat Smith\nsn: Smith\n"
            "uid: psmith\n";
  }
  ASSERT_EQ(Zoza(server, "directory import '" + (server.dir() / "pat.ldif").string() + "'"), 0);
  server.Deposit(pat);
  EXPECT_EQ(server.Stat("NotInternal"), 2) << "imported by another process";
  EXPECT_EQ(server.Stat("NoConfig"), 1);

  const Items ann = {{"Principal", std::string("CN=Ann Lee/O=Acme")},
                     {"From", std::string("CN=Ann Lee/O=Acme")}};
  server.Deposit(ann);
  EXPECT_EQ(server.Stat("NotInternal"), 3);
  server.Person("CN=Ann Lee/O=Acme", "alee");
  server.Deposit(ann);
  EXPECT_EQ(server.Stat("NotInternal"), 3) << "added by this process";
  EXPECT_EQ(server.Stat("NoConfig"), 2);
}

TEST(LiveConfiguration, TheReloadItemIsHonouredOnceInItsSpacing) {
  TestServer server;
  server.SetIni("VXeSigLogLevel", "2");
  server.Person(kSender, "jdoe");
  ASSERT_EQ(server.Start(), NOERROR);
  server.Deposit();
  // A run of messages asking for a reload asks every process once, not once per message.
  for (int i = 0; i < 3; ++i) server.Deposit({{"VXReloadCache", std::string("1")}});
  EXPECT_EQ(CacheNumber(server), 1);
  EXPECT_EQ(server.CountLog("RefreshCache-Cache Loaded:ID=1"), 1);
  EXPECT_EQ(server.CountLog("RefreshCacheEmailCheck-Refresh ignored"), 2);
  // A console request is not limited: it is an administrator's.
  ASSERT_EQ(server.host().RefreshCacheNODB(1), NOERROR);
  server.Deposit();
  EXPECT_EQ(CacheNumber(server), 2);
  EXPECT_TRUE(server.Logged("RefreshCache-Cache Loaded:ID=2"));
}

}  // namespace
}  // namespace zodi::testing
