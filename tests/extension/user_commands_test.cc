// User-defined template commands through the hook path: a command's text is read once per
// generation of the signature cache, so a change to it shows after the next reload and not
// before. The filter formula uses the command, so the filter's verdict shows which text ran.
#include <gtest/gtest.h>

#include "platform/storage/nsf.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;

TEST(UserCommandsThroughTheHook, ACommandsTextIsReadOncePerCacheGeneration) {
  TestServer server;
  server.InitPlatform();
  server.Person(kSender, "jdoe");
  server.ServerDoc("*", {{"FilterFormula", std::string("\"(!Gate!)\" = \"open\"")}});
  const NOTEID gate = server.Add("zoza.nsf", {{"Form", std::string("Command")},
                                              {"Key", std::string("Gate")},
                                              {"Command", std::string("open")}});
  ASSERT_EQ(server.Start(), NOERROR);
  server.Deposit();
  EXPECT_EQ(server.Stat("GlobalFilter"), 0);
  {
    UniqueDb zoza;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", zoza.out()), NOERROR);
    UniqueNote doc;
    ASSERT_EQ(NSFNoteOpen(zoza.get(), gate, 0, doc.out()), NOERROR);
    ASSERT_EQ(NSFItemSetText(doc.get(), "Command", "closed"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
  }
  // The generation still holds "open".
  server.Deposit();
  EXPECT_EQ(server.Stat("GlobalFilter"), 0);
  // A new generation reads the command again.
  server.Deposit({{"VXReloadCache", std::string("1")}});
  EXPECT_EQ(server.Stat("GlobalFilter"), 1);
  server.Deposit();
  EXPECT_EQ(server.Stat("GlobalFilter"), 2);
}

}  // namespace
}  // namespace zodi::testing
