// User-defined template commands through the hook path: a command's text is kept by its
// generation of the signature cache, and a change to it shows with the next message, which sees
// the change and builds a new generation. The filter formula uses the command, so the filter's
// verdict shows which text ran.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/storage/nsf.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;

TEST(UserCommandsThroughTheHook, AChangedCommandTextShowsWithTheNextMessage) {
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
  // Modified times count hundredths of a second: step past the first build's newest change.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    UniqueDb zoza;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", zoza.out()), NOERROR);
    UniqueNote doc;
    ASSERT_EQ(NSFNoteOpen(zoza.get(), gate, 0, doc.out()), NOERROR);
    ASSERT_EQ(NSFItemSetText(doc.get(), "Command", "closed"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
  }
  // A new generation reads the command again.
  server.Deposit();
  EXPECT_EQ(server.Stat("GlobalFilter"), 1);
  server.Deposit();
  EXPECT_EQ(server.Stat("GlobalFilter"), 2);
}

}  // namespace
}  // namespace zodi::testing
