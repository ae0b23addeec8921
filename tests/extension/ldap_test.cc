// `!ldap` through the hook path, in the extension library loaded as the server loads it, against
// a real slapd: the filter formula asks the directory for the sender's entry by the address of
// the message, so the filter's verdict shows what the lookup gave; the bind password, stored
// protected as the configuration import stores it, is in no log line.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/secret.h"
#include "platform/storage/nsf.h"
#include "platform/testing/slapd.h"
#include "tests/support/test_server.h"

namespace zodi::testing {
namespace {
using namespace platform;

constexpr char kPassword[] = "hook-path-Pw-never-logged";

TEST(LdapThroughTheHook, TheFilterSeesTheDirectorysValueForTheSendersAddress) {
  if (platform::testing::SlapdPath().empty()) GTEST_SKIP() << "slapd is not installed";
  platform::testing::Slapd slapd;
  std::string error;
  ASSERT_TRUE(slapd.Start(platform::testing::SlapdReaderEntry(kPassword) +
                              "dn: uid=jdoe,dc=example,dc=com\n"
                              "objectClass: inetOrgPerson\n"
                              "uid: jdoe\n"
                              "cn: John Doe\n"
                              "sn: Doe\n"
                              "title: Buyer\n"
                              "mail: jdoe@acme.com\n",
                          &error))
      << error;

  TestServer server;
  std::string key, stored;
  ASSERT_EQ(SECGenerateKey(&key), NOERROR);
  server.SetIni(std::string(kSecretKeyVariable), key);
  server.InitPlatform();
  ASSERT_EQ(SECProtectText(kPassword, "LDAPPassword", &stored), NOERROR);
  {
    UniqueDb zoza;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", zoza.out()), NOERROR);
    ASSERT_EQ(AddLdapConfig(zoza.get(), "corp", slapd.host(), slapd.port(), stored), NOERROR);
  }
  server.Person(kSender, "jdoe");
  // The title of the entry whose mail is the message's From: messages from a buyer pass.
  server.ServerDoc("*", {{"FilterFormula",
                          std::string("\"(!ldap config=\"corp\" ldapattrib=\"title\" "
                                      "key=\"(mail=(!field name=\"From\"!))\"!)\" = \"Buyer\"")}});
  ASSERT_EQ(server.Start(), NOERROR);
  server.Deposit({{"From", std::string("jdoe@acme.com")}});
  EXPECT_EQ(server.Stat("GlobalFilter"), 0);
  // Another sender, and one whose address would match every entry unescaped: filtered out.
  server.Deposit({{"From", std::string("someone@acme.com")}});
  EXPECT_EQ(server.Stat("GlobalFilter"), 1);
  server.Deposit({{"From", std::string("*")}});
  EXPECT_EQ(server.Stat("GlobalFilter"), 2);

  // A dead server: mail keeps flowing, the failure is logged with host and port.
  slapd.Kill();
  server.Deposit({{"From", std::string("jdoe@acme.com")}});
  EXPECT_EQ(server.Stat("GlobalFilter"), 3);
  EXPECT_TRUE(server.Logged("LDAPConnection::BindToServer-Connection failed - " + slapd.host() +
                            ":" + std::to_string(slapd.port())));
  for (const std::string& line : server.Log()) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zodi::testing
