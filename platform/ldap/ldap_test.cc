#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/base/base64.h"
#include "platform/base/status.h"
#include "platform/ldap/ldap_client.h"
#include "platform/testing/slapd.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr char kUserPassword[] = "jdoe-pa55word";
// Binary with NUL bytes inside and at the end; the lengths (19, 23) also reach both padding cases
// of the LDIF base64 that carries them.
const std::string kPhoto = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\r\n\x00\x80\xFF\xD9\x00"s;
const std::string kTwoLines = "First line\r\nsecond line";

// ou=people with four people: jdoe has single, multi-valued, multi-line and binary values; the
// three Smiths share sn=Smith, and asmith has no mail; zmuller's names are not ASCII.
std::string Directory() {
  return "dn: ou=people,dc=example,dc=com\n"
         "objectClass: organizationalUnit\n"
         "ou: people\n"
         "\n"
         "dn: uid=jdoe,ou=people,dc=example,dc=com\n"
         "objectClass: inetOrgPerson\n"
         "uid: jdoe\n"
         "cn: John Doe\n"
         "sn: Doe\n"
         "mail: john.doe@example.com\n"
         "telephoneNumber: +1 555 0100\n"
         "telephoneNumber: +1 555 0199\n"
         "telephoneNumber: +1 555 0142\n"
         "userPassword: " +
         std::string(kUserPassword) +
         "\n"
         "description:: " +
         Base64Encode(kTwoLines) +
         "\n"
         "jpegPhoto:: " +
         Base64Encode(kPhoto) +
         "\n"
         "\n"
         "dn: uid=jsmith,ou=people,dc=example,dc=com\n"
         "objectClass: inetOrgPerson\n"
         "uid: jsmith\n"
         "cn: Jane Smith\n"
         "sn: Smith\n"
         "mail: jane.smith@example.com\n"
         "\n"
         "dn: uid=asmith,ou=people,dc=example,dc=com\n"
         "objectClass: inetOrgPerson\n"
         "uid: asmith\n"
         "cn: Adam Smith\n"
         "sn: Smith\n"
         "\n"
         "dn: uid=bsmith,ou=people,dc=example,dc=com\n"
         "objectClass: inetOrgPerson\n"
         "uid: bsmith\n"
         "cn: Bob Smith\n"
         "sn: Smith\n"
         "mail: bob.smith@example.com\n"
         "\n"
         "dn: uid=zmuller,ou=people,dc=example,dc=com\n"
         "objectClass: inetOrgPerson\n"
         "uid: zmuller\n"
         "cn: Zo\xC3\xAB M\xC3\xBCller\n"
         "sn: M\xC3\xBCller\n"
         "displayName: \xE3\x83\x9F\xE3\x83\xA5\xE3\x83\xA9\xE3\x83\xBC \xF0\x9F\x99\x82\n";
}

// A loopback port that is bound but not listening, held for the object's life so that nothing
// else can start listening on it: a connection attempt is refused at once.
class DeadPort {
 public:
  DeadPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~DeadPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(LdapFilterEscapeTest, EscapesOnlyTheFilterSpecialBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"john.doe@example.com", "john.doe@example.com"},
      {"*", "\\2a"},
      {"a(b)c", "a\\28b\\29c"},
      {"back\\slash", "back\\5cslash"},
      {"\\2a", "\\5c2a"},  // an escape already present is escaped again, not trusted
      {std::string("nul\0end", 7), "nul\\00end"},
      {"*)(uid=*", "\\2a\\29\\28uid=\\2a"},
      {"Zo\xC3\xAB \xF0\x9F\x99\x82", "Zo\xC3\xAB \xF0\x9F\x99\x82"},  // UTF-8 stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(LdapEscapeFilterValue(c.in), c.out) << c.in;
}

TEST(LdapConnectionTest, RefusesAddressesThatAreNotOneHostBeforeConnecting) {
  struct Case {
    std::string host;
    int port;
  } cases[] = {
      {"", 389},
      {"   ", 389},
      {"ldap://example.com", 389},
      {"example.com/dc=x", 389},
      {"example.com?cn", 389},
      {"host one", 389},
      {"a,b", 389},
      {"h%41", 389},
      {"example.com:389", 389},
      {"[::1", 389},
      {"[example.com]", 389},
      {"-leading", 389},
      {std::string("ex\0ample.com", 12), 389},
      {"127.0.0.1", -1},
      {"127.0.0.1", 65536},
  };
  for (const Case& c : cases) {
    LdapConnection conn;
    EXPECT_EQ(conn.Open(c.host, c.port), ERR_LDAP_BAD_ADDRESS) << c.host << " " << c.port;
    EXPECT_FALSE(conn.is_open());
    EXPECT_FALSE(conn.error_text().empty());
  }
}

TEST(LdapConnectionTest, NothingListeningIsAConnectionFailure) {
  DeadPort dead;
  ASSERT_NE(dead.port(), 0);
  // Every accepted spelling of a loopback host reaches the network and fails there.
  for (const char* host : {"127.0.0.1", " 127.0.0.1\t", "localhost", "::1", "[::1]"}) {
    LdapConnection conn;
    LdapOptions options;
    options.network_timeout = 3s;
    const auto start = Clock::now();
    EXPECT_EQ(conn.Open(host, dead.port(), options), ERR_LDAP_CONNECT) << host;
    EXPECT_LT(Clock::now() - start, 5s) << host;
    EXPECT_FALSE(conn.is_open());
    EXPECT_FALSE(conn.error_text().empty()) << host;
    LdapSearchResult result;
    EXPECT_EQ(conn.Search("dc=example,dc=com", "(uid=jdoe)", "mail", &result), ERR_LDAP_NOT_OPEN);
  }
}

// The harness itself: a directory that does not load is reported with the loader's message, and
// a server is stopped and its folder removed when the harness goes.
TEST(SlapdHarnessTest, ReportsFailuresAndCleansUp) {
  if (testing::SlapdPath().empty()) GTEST_SKIP() << "slapd is not installed";
  std::filesystem::path folder;
  {
    testing::Slapd bad;
    std::string error;
    EXPECT_FALSE(
        bad.Start("dn: cn=stray,dc=elsewhere,dc=org\nobjectClass: person\ncn: stray\n"
                  "sn: stray\n",
                  &error));
    EXPECT_FALSE(bad.running());
    EXPECT_NE(error.find("loading the directory failed"), std::string::npos) << error;
    EXPECT_NE(error.find("dc=elsewhere"), std::string::npos) << error;
  }
  pid_t pid = 0;
  {
    testing::Slapd good;
    std::string error;
    ASSERT_TRUE(good.Start("", &error)) << error;
    pid = good.pid();
    folder = good.dir();
    EXPECT_TRUE(std::filesystem::exists(folder / "slapd.conf"));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped
}

class LdapClientTest : public testing::SlapdTest {
 protected:
  std::string Ldif() const override { return Directory(); }

  // A connection to the test server, bound as its administrator.
  void OpenAsAdmin(LdapConnection* conn, const LdapOptions& options = {}) {
    ASSERT_EQ(conn->Open(slapd().host(), slapd().port(), options), NOERROR) << conn->error_text();
    ASSERT_EQ(conn->SimpleBind(testing::kSlapdAdminDn, slapd().admin_password()), NOERROR)
        << conn->error_text();
  }

  static std::vector<std::string> ValuesOf(const LdapEntry& entry, const std::string& attribute) {
    std::vector<std::string> values;
    EXPECT_EQ(entry.Values(attribute, &values), NOERROR) << attribute;
    return values;
  }
};

TEST_F(LdapClientTest, BindOutcomesAndNoPasswordInErrorTexts) {
  struct Case {
    std::string name, password;
    STATUS expected;
  } cases[] = {
      {testing::kSlapdAdminDn, slapd().admin_password(), NOERROR},
      {"uid=jdoe,ou=people,dc=example,dc=com", kUserPassword, NOERROR},
      {"", "", NOERROR},  // anonymous
      {testing::kSlapdAdminDn, "Wr0ng-Secret-Value", ERR_LDAP_INVALID_CREDENTIALS},
      {"uid=jdoe,ou=people,dc=example,dc=com", "Wr0ng-Secret-Value", ERR_LDAP_INVALID_CREDENTIALS},
      {"uid=nobody,ou=people,dc=example,dc=com", "Wr0ng-Secret-Value",
       ERR_LDAP_INVALID_CREDENTIALS},
      {"this is not a DN", "Wr0ng-Secret-Value", ERR_LDAP_BIND},
      // A name without a password is an unauthenticated bind, which the server refuses rather than
      // treating it as anonymous.
      {testing::kSlapdAdminDn, "", ERR_LDAP_BIND},
  };
  for (const Case& c : cases) {
    LdapConnection conn;
    ASSERT_EQ(conn.Open(slapd().host(), slapd().port()), NOERROR) << conn.error_text();
    EXPECT_EQ(conn.SimpleBind(c.name, c.password), c.expected) << c.name;
    if (c.expected == NOERROR) {
      EXPECT_EQ(conn.error_text(), "");
      continue;
    }
    EXPECT_NE(conn.result_code(), 0) << c.name;
    EXPECT_FALSE(conn.error_text().empty()) << c.name;
    EXPECT_EQ(conn.error_text().find("Wr0ng"), std::string::npos) << conn.error_text();
    EXPECT_FALSE(conn.lost());
    // A refused bind leaves the connection usable: the right password still gets in.
    EXPECT_EQ(conn.SimpleBind(testing::kSlapdAdminDn, slapd().admin_password()), NOERROR);
  }
}

TEST_F(LdapClientTest, SearchFindsOneEntryWithTheAskedAttribute) {
  LdapConnection conn;
  OpenAsAdmin(&conn);
  LdapSearchResult result;
  ASSERT_EQ(conn.Search(testing::kSlapdSuffix, "(uid=jdoe)", "mail", &result), NOERROR)
      << conn.error_text();
  EXPECT_EQ(result.EntryCount(), 1);
  EXPECT_FALSE(result.truncated());
  LdapEntry entry = result.FirstEntry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry.Dn(), "uid=jdoe,ou=people,dc=example,dc=com");
  std::string first;
  ASSERT_EQ(entry.FirstAttribute(&first), NOERROR);
  EXPECT_EQ(first, "mail");  // only the attribute asked for comes back
  EXPECT_EQ(ValuesOf(entry, first), std::vector<std::string>{"john.doe@example.com"});
  std::vector<std::string> none;
  EXPECT_EQ(entry.Values("telephoneNumber", &none), ERR_LDAP_NO_VALUES);
  EXPECT_FALSE(entry.Next());
}

TEST_F(LdapClientTest, ValuesComeBackByteForByteAndInOrder) {
  LdapConnection conn;
  OpenAsAdmin(&conn);
  struct Case {
    const char* filter;
    const char* attribute;
    std::vector<std::string> values;
  } cases[] = {
      {"(uid=jdoe)", "telephoneNumber", {"+1 555 0100", "+1 555 0199", "+1 555 0142"}},
      {"(uid=jdoe)", "description", {kTwoLines}},
      {"(uid=jdoe)", "jpegPhoto", {kPhoto}},
      {"(uid=zmuller)", "cn", {"Zo\xC3\xAB M\xC3\xBCller"}},
      {"(uid=zmuller)",
       "displayName",
       {"\xE3\x83\x9F\xE3\x83\xA5\xE3\x83\xA9\xE3\x83\xBC \xF0\x9F\x99\x82"}},
      // A filter value that is not ASCII is matched as UTF-8 by the server.
      {"(sn=M\xC3\xBCller)", "uid", {"zmuller"}},
  };
  for (const Case& c : cases) {
    LdapSearchResult result;
    ASSERT_EQ(conn.Search(testing::kSlapdSuffix, c.filter, c.attribute, &result), NOERROR)
        << c.filter << " " << conn.error_text();
    LdapEntry entry = result.FirstEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(ValuesOf(entry, c.attribute), c.values) << c.attribute;
  }
}

TEST_F(LdapClientTest, NoMatchSeveralMatchesAndEntriesWithoutTheAttribute) {
  LdapConnection conn;
  OpenAsAdmin(&conn);
  LdapSearchResult result;
  EXPECT_EQ(conn.Search(testing::kSlapdSuffix, "(uid=nobody)", "mail", &result),
            ERR_LDAP_NO_RESULT);
  EXPECT_EQ(conn.error_text(), "");
  EXPECT_EQ(result.EntryCount(), 0);
  EXPECT_FALSE(result.FirstEntry());

  ASSERT_EQ(conn.Search(testing::kSlapdSuffix, "(sn=Smith)", "mail", &result), NOERROR);
  EXPECT_EQ(result.EntryCount(), 3);
  std::set<std::string> dns;
  int without_mail = 0;
  for (LdapEntry e = result.FirstEntry(); e; e = e.Next()) {
    dns.insert(e.Dn());
    std::string first;
    if (e.Dn().starts_with("uid=asmith,")) {
      // The entry matches but has no value of the asked attribute: it comes back empty.
      EXPECT_EQ(e.FirstAttribute(&first), ERR_LDAP_NO_VALUES);
      EXPECT_EQ(first, "");
      ++without_mail;
    } else {
      EXPECT_EQ(e.FirstAttribute(&first), NOERROR);
      EXPECT_EQ(first, "mail");
    }
  }
  EXPECT_EQ(dns, (std::set<std::string>{"uid=jsmith,ou=people,dc=example,dc=com",
                                        "uid=asmith,ou=people,dc=example,dc=com",
                                        "uid=bsmith,ou=people,dc=example,dc=com"}));
  EXPECT_EQ(without_mail, 1);

  // Asking for two is enough to know that a filter is ambiguous.
  LdapConnection limited;
  LdapOptions two;
  two.size_limit = 2;
  OpenAsAdmin(&limited, two);
  ASSERT_EQ(limited.Search(testing::kSlapdSuffix, "(sn=Smith)", "mail", &result), NOERROR)
      << limited.error_text();
  EXPECT_EQ(result.EntryCount(), 2);
  EXPECT_TRUE(result.truncated());
}

TEST_F(LdapClientTest, SearchErrorsCarryTheServerTextAndKeepTheConnection) {
  LdapConnection conn;
  OpenAsAdmin(&conn);
  struct Case {
    const char* base;
    const char* filter;
    STATUS expected;
    const char* text;
  } cases[] = {
      {testing::kSlapdSuffix, "(uid=jdoe", ERR_LDAP_FILTER, "filter"},
      {testing::kSlapdSuffix, "uid=jdoe)(", ERR_LDAP_FILTER, "filter"},
      {testing::kSlapdSuffix, "", ERR_LDAP_FILTER, "filter"},
      {"ou=nowhere,dc=example,dc=com", "(uid=jdoe)", ERR_LDAP_NO_SUCH_OBJECT, "No such object"},
      {"not a DN", "(uid=jdoe)", ERR_LDAP_SEARCH, "DN"},
  };
  for (const Case& c : cases) {
    LdapSearchResult result;
    EXPECT_EQ(conn.Search(c.base, c.filter, "mail", &result), c.expected) << c.filter;
    EXPECT_NE(conn.error_text().find(c.text), std::string::npos) << conn.error_text();
    EXPECT_FALSE(result.FirstEntry());
    EXPECT_FALSE(conn.lost());
    EXPECT_EQ(conn.Search(testing::kSlapdSuffix, "(uid=jdoe)", "mail", &result), NOERROR);
    EXPECT_EQ(conn.error_text(), "");
  }

  // A filter refused before anything is sent must not carry the server's message about the
  // previous request.
  LdapSearchResult result;
  EXPECT_EQ(conn.Search("not a DN", "(uid=jdoe)", "mail", &result), ERR_LDAP_SEARCH);
  EXPECT_EQ(conn.Search(testing::kSlapdSuffix, "(uid=jdoe", "mail", &result), ERR_LDAP_FILTER);
  EXPECT_EQ(conn.error_text().find("DN"), std::string::npos) << conn.error_text();
}

TEST_F(LdapClientTest, EscapedValuesMatchLiterally) {
  LdapConnection conn;
  OpenAsAdmin(&conn);
  LdapSearchResult result;
  // Pasted as is, "*" is a wildcard and a crafted value widens the filter to everyone.
  EXPECT_EQ(conn.Search(testing::kSlapdSuffix, "(uid=j*)", "uid", &result), NOERROR);
  EXPECT_EQ(result.EntryCount(), 2);
  for (const char* value : {"j*", "*)(uid=*"}) {
    std::string filter = "(uid=" + LdapEscapeFilterValue(value) + ")";
    EXPECT_EQ(conn.Search(testing::kSlapdSuffix, filter, "uid", &result), ERR_LDAP_NO_RESULT)
        << filter << " " << conn.error_text();
  }
}

TEST_F(LdapClientTest, ResultStaysReadableAfterTheConnectionIsGone) {
  LdapSearchResult result;
  {
    LdapConnection conn;
    OpenAsAdmin(&conn);
    ASSERT_EQ(conn.Search(testing::kSlapdSuffix, "(uid=jdoe)", "telephoneNumber", &result),
              NOERROR);
    conn.Unbind();
    EXPECT_FALSE(conn.is_open());
    EXPECT_EQ(conn.SimpleBind(testing::kSlapdAdminDn, slapd().admin_password()), ERR_LDAP_NOT_OPEN);
  }
  EXPECT_EQ(ValuesOf(result.FirstEntry(), "telephoneNumber").size(), 3u);
  result.Free();
  EXPECT_FALSE(result.FirstEntry());
}

TEST_F(LdapClientTest, KilledServerFailsTheNextCallAtOnce) {
  LdapConnection conn;
  LdapOptions options;
  options.operation_timeout = 20s;  // a wait this long would show as a failure of the time check
  OpenAsAdmin(&conn, options);
  slapd().Kill();

  LdapSearchResult result;
  auto start = Clock::now();
  EXPECT_EQ(conn.Search(testing::kSlapdSuffix, "(uid=jdoe)", "mail", &result),
            ERR_LDAP_SERVER_DOWN);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(conn.lost());
  EXPECT_FALSE(conn.error_text().empty());
  // Later calls fail without touching the network; writing to the closed socket would otherwise
  // raise SIGPIPE and end this process.
  start = Clock::now();
  EXPECT_EQ(conn.Search(testing::kSlapdSuffix, "(uid=jdoe)", "mail", &result),
            ERR_LDAP_SERVER_DOWN);
  EXPECT_EQ(conn.SimpleBind(testing::kSlapdAdminDn, slapd().admin_password()),
            ERR_LDAP_SERVER_DOWN);
  EXPECT_NE(conn.error_text().find("lost"), std::string::npos) << conn.error_text();
  EXPECT_LT(Clock::now() - start, 1s);
  conn.Unbind();

  // Nothing listens any more.
  EXPECT_EQ(conn.Open(slapd().host(), slapd().port(), options), ERR_LDAP_CONNECT);
}

TEST_F(LdapClientTest, ServerThatStopsAnsweringTimesOut) {
  LdapOptions options;
  options.operation_timeout = 300ms;
  for (bool pause_before_bind : {true, false}) {
    SCOPED_TRACE(pause_before_bind ? "paused before the bind" : "paused before the search");
    LdapConnection conn;
    // A stopped server's kernel still accepts the connection; only the answers stop.
    ASSERT_EQ(conn.Open(slapd().host(), slapd().port(), options), NOERROR);
    if (pause_before_bind) slapd().Pause();
    const auto start = Clock::now();
    STATUS status = conn.SimpleBind(testing::kSlapdAdminDn, slapd().admin_password());
    if (!pause_before_bind) {
      ASSERT_EQ(status, NOERROR);
      slapd().Pause();
      LdapSearchResult result;
      status = conn.Search(testing::kSlapdSuffix, "(uid=jdoe)", "mail", &result);
      EXPECT_FALSE(result.FirstEntry());
    }
    const auto waited = Clock::now() - start;
    EXPECT_EQ(status, ERR_LDAP_TIMEOUT) << conn.error_text();
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(conn.lost());

    LdapSearchResult result;
    const auto again = Clock::now();
    EXPECT_EQ(conn.Search(testing::kSlapdSuffix, "(uid=jdoe)", "mail", &result),
              ERR_LDAP_SERVER_DOWN);
    EXPECT_LT(Clock::now() - again, 250ms);
    slapd().Resume();
  }
}

TEST_F(LdapClientTest, ClosingAConnectionTheServerResetIsSafe) {
  LdapConnection conn;
  LdapOptions options;
  options.operation_timeout = 200ms;
  OpenAsAdmin(&conn, options);
  slapd().Pause();
  LdapSearchResult result;
  EXPECT_EQ(conn.Search(testing::kSlapdSuffix, "(uid=jdoe)", "mail", &result), ERR_LDAP_TIMEOUT);
  // The search and its abandon lie unread in the frozen server's socket, so killing the server
  // resets the connection instead of closing it; the unbind is then written into a reset socket.
  slapd().Kill();
  conn.Unbind();
  EXPECT_FALSE(conn.is_open());
}

}  // namespace
}  // namespace platform
