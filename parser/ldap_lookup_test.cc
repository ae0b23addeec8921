// `!ldap` against a real slapd: values of single- and multi-valued attributes and of values with
// line breaks, the first of two matching entries, one bind per configuration per message, filter
// values from the message escaped, a dead or frozen server costing one bounded wait per message,
// and the bind password never in a log line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "parser/expand_test_fixture.h"
#include "parser/ldap_lookup.h"
#include "platform/base/secret.h"
#include "platform/base/settings.h"
#include "platform/testing/slapd.h"

namespace parser {
namespace {
using namespace platform;
using namespace std::chrono_literals;
using testing::kHtml;
using testing::kPlain;
using Clock = std::chrono::steady_clock;

using platform::testing::kSlapdReaderDn;
// Distinctive, so that a log line holding it is found whatever surrounds it.
constexpr char kReaderPassword[] = "Rd-7qZ!pw-never-logged";

std::string Directory() {
  return platform::testing::SlapdReaderEntry(kReaderPassword) +
         "dn: ou=people,dc=example,dc=com\n"
         "objectClass: organizationalUnit\n"
         "ou: people\n\n"
         "dn: uid=jdoe,ou=people,dc=example,dc=com\n"
         "objectClass: inetOrgPerson\n"
         "uid: jdoe\n"
         "cn: Jane Doe\n"
         "sn: Doe\n"
         "title: Head of <Sales> & Marketing\n"
         "mail: jane.doe@acme.example\n"
         "telephoneNumber: +1 555 0100\n"
         "telephoneNumber: +1 555 0199\n"
         // "Main St 1\r\nSpringfield\nUSA": a CR LF and a lone LF.
         "postalAddress:: TWFpbiBTdCAxDQpTcHJpbmdmaWVsZApVU0E=\n\n"
         "dn: uid=amueller,ou=people,dc=example,dc=com\n"
         "objectClass: inetOrgPerson\n"
         "uid: amueller\n"
         "cn: Anna M\xC3\xBCller\n"
         "sn: Smith\n"
         "mail: odd(one)*@acme.example\n\n"
         "dn: uid=bsmith,ou=people,dc=example,dc=com\n"
         "objectClass: inetOrgPerson\n"
         "uid: bsmith\n"
         "cn: Bob Smith\n"
         "sn: Smith\n";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LdapLookupTest : public testing::ExpandTest {
 protected:
  void SetUp() override {
    ExpandTest::SetUp();
    if (platform::testing::SlapdPath().empty()) GTEST_SKIP() << "slapd is not installed";
    std::string key, error;
    ASSERT_EQ(SECGenerateKey(&key), NOERROR);
    ASSERT_EQ(OSSetEnvironmentVariable(kSecretKeyVariable, key), NOERROR);
    slapd_ = std::make_unique<platform::testing::Slapd>();
    if (Tls()) {
      ASSERT_TRUE(slapd_->EnableTls(&error)) << error;
    }
    ASSERT_TRUE(slapd_->Start(Directory(), &error)) << error;
    ASSERT_EQ(NSFDbOpen("zoza.nsf", zoza_.out()), NOERROR);
    Config("corp", slapd_->host(), slapd_->port(), kReaderPassword);
  }
  virtual bool Tls() const { return false; }
  void TearDown() override {
    zoza_.reset();
    slapd_.reset();
    ExpandTest::TearDown();
  }
  // An LDAP configuration document as the configuration import writes it (password protected).
  void Config(const std::string& key, const std::string& host, int port,
              const std::string& password, const std::string& security = "",
              const std::string& ca_file = "") {
    UniqueNote n;
    ASSERT_EQ(NSFNoteCreate(zoza_.get(), n.out()), NOERROR);
    std::string stored;
    ASSERT_EQ(SECProtectText(password, "LDAPPassword", &stored), NOERROR);
    for (auto [item, value] : {std::pair<const char*, std::string>{"Form", "LDAPConfig"},
                               {"LDAPKey", key},
                               {"LDAPServer", host},
                               {"LDAPUser", kSlapdReaderDn},
                               {"LDAPPassword", stored},
                               {"LDAPBase", "ou=people,dc=example,dc=com"},
                               {"LDAPSecurity", security},
                               {"LDAPCACertFile", ca_file}}) {
      EXPECT_EQ(NSFItemSetText(n.get(), item, value), NOERROR);
    }
    if (port != 0) {
      EXPECT_EQ(NSFItemSetNumber(n.get(), "LDAPPort", port), NOERROR);
    }
    ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  }
  // The template expanded with `lookup` (the message's LDAP holder), as UTF-8; the level-1 lines
  // written meanwhile in *log.
  std::string Run(const std::string& utf8, TextFormat format, LDAPLookup* lookup,
                  zodi::TemplateContext* context = nullptr, std::string* log = nullptr) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    ::testing::internal::CaptureStdout();
    FINDCOMMAND(context, message_.get(), text, format, nullptr, lookup);
    std::string logged = ::testing::internal::GetCapturedStdout();
    if (log != nullptr) *log = logged;
    std::string out;
    return text.toUTF8String(out);
  }
  static std::string Ldap(const std::string& config, const std::string& attrib,
                          const std::string& key, const std::string& more = "") {
    return "(!ldap config=\"" + config + "\" ldapattrib=\"" + attrib + "\" key=\"" + key + "\"" +
           more + "!)";
  }

  std::unique_ptr<platform::testing::Slapd> slapd_;
  UniqueDb zoza_;
};

TEST_F(LdapLookupTest, ValuesComeFromTheFirstEntryJoinedByTheSeparatorAndOneBindServesTheMessage) {
  struct Case {
    std::string tpl;
    TextFormat format;
    std::string expanded;
  } cases[] = {
      {Ldap("corp", "cn", "(uid=jdoe)"), kPlain, "Jane Doe"},
      {Ldap("corp", "cn", "(uid=amueller)"), kPlain, "Anna M\xC3\xBCller"},
      // Multi-valued: CR LF by default, in HTML too; "crlf" is <br> in HTML.
      {Ldap("corp", "telephoneNumber", "(uid=jdoe)"), kHtml, "+1 555 0100\r\n+1 555 0199"},
      {Ldap("corp", "telephoneNumber", "(uid=jdoe)", " list=\"crlf\""), kHtml,
       "+1 555 0100<br>+1 555 0199"},
      {Ldap("corp", "telephoneNumber", "(uid=jdoe)", " list=\", \""), kPlain,
       "+1 555 0100, +1 555 0199"},
      // Line breaks inside a value become the separator.
      {Ldap("corp", "postalAddress", "(uid=jdoe)", " list=\" / \""), kPlain,
       "Main St 1 / Springfield / USA"},
      {Ldap("corp", "postalAddress", "(uid=jdoe)", " list=\"crlf\""), kHtml,
       "Main St 1<br>Springfield<br>USA"},
      // Results are data: escaped in HTML, never run as commands.
      {Ldap("corp", "title", "(uid=jdoe)"), kHtml, "Head of &lt;Sales&gt; &amp; Marketing"},
      // The administrator's own filter syntax stays as written.
      {Ldap("corp", "uid", "(&(sn=Doe)(|(uid=jdoe)(uid=nobody)))"), kPlain, "jdoe"},
      // Nothing matches, an attribute the entry lacks: the empty text.
      {Ldap("corp", "cn", "(uid=nobody)"), kPlain, ""},
      {Ldap("corp", "mobile", "(uid=jdoe)"), kPlain, ""},
  };
  LDAPLookup lookup;
  for (const Case& c : cases) {
    EXPECT_EQ(Run("<" + c.tpl + ">", c.format, &lookup), "<" + c.expanded + ">") << c.tpl;
  }
  EXPECT_EQ(lookup.connectionCount(), 1u);
  EXPECT_EQ(lookup.binds(), 1) << "one bind per configuration per message";

  // Two entries match: the first one's value, and a warning.
  std::string log;
  const std::string smith = Run(Ldap("corp", "uid", "(sn=Smith)"), kPlain, &lookup, nullptr, &log);
  EXPECT_TRUE(smith == "amueller" || smith == "bsmith") << smith;
  EXPECT_NE(
      log.find("DoLDAPLookup-more that one result returned - using 1st one only -(sn=Smith) " +
               slapd_->host() + ":" + std::to_string(slapd_->port())),
      std::string::npos)
      << log;
}

TEST_F(LdapLookupTest, TheMessagesContextHoldsTheConnectionsAndNamesAreComparedExactly) {
  // "CORP" is a second connection (names compared exactly) to the same document (found without
  // case); another configuration name with no document fails on its own.
  zodi::TemplateContext context;
  std::string log;
  const std::string tpl =
      Ldap("corp", "cn", "(uid=jdoe)") + "|" + Ldap("corp", "sn", "(uid=jdoe)") + "|" +
      Ldap("CORP", "mail", "(uid=jdoe)") + "|" + Ldap("nowhere", "cn", "(uid=jdoe)");
  EXPECT_EQ(Run(tpl, kPlain, nullptr, &context, &log), "Jane Doe|Doe|jane.doe@acme.example|");
  EXPECT_EQ(context.ldap->connectionCount(), 3u);
  EXPECT_EQ(context.ldap->binds(), 2);
  EXPECT_NE(log.find("GetLDAPConfig-LDAPKEY 'nowhere' NOT FOUND."), std::string::npos) << log;

  // Without any holder the command still runs, with a connection of its own.
  EXPECT_EQ(Run(Ldap("corp", "sn", "(uid=jdoe)"), kPlain, nullptr), "Doe");
}

TEST_F(LdapLookupTest, MessageDataInTheFilterIsEscapedAndNeverChoosesTheConfiguration) {
  const std::string by_from = Ldap("corp", "uid", "(mail=(!field name=\"From\"!))");
  struct Case {
    std::string from;
    std::string expanded;
  } cases[] = {
      {"jane.doe@acme.example", "jdoe"},
      // Unescaped, "*" would match every entry with a mail, and the parentheses would end the
      // filter early: escaped, they are characters of an address.
      {"*", ""},
      {"*)(uid=*", ""},
      {"odd(one)*@acme.example", "amueller"},
      {"x\\2a", ""},
  };
  for (const Case& c : cases) {
    Set("From", c.from);
    LDAPLookup lookup;
    EXPECT_EQ(Run(by_from, kPlain, &lookup), c.expanded) << c.from;
  }
  // A user-defined command's text is the administrator's, so it is filter syntax.
  EXPECT_EQ(LdapFilterOf(u"(cn=a*(b)", LiteralSpans()), "(cn=a*(b)");
  LiteralSpans data;
  data.Add(4, 8);
  EXPECT_EQ(LdapFilterOf(u"(cn=a*(\\)", data), "(cn=a\\2a\\28\\5c)");

  // The configuration name may not come from the message.
  Set("Subject", "corp");
  LDAPLookup lookup;
  EXPECT_EQ(Run(Ldap("(!field name=\"Subject\"!)", "cn", "(uid=jdoe)"), kPlain, &lookup), "");
  EXPECT_EQ(lookup.connectionCount(), 0u);
}

TEST_F(LdapLookupTest, ADeadOrFrozenServerCostsTheMessageOneBoundedWait) {
  LdapOptions quick;
  // Two waits would take 4 s at least: the bound below leaves the rest of a second wait for a
  // loaded machine or a sanitizer build.
  quick.network_timeout = 2s;
  quick.operation_timeout = 2s;
  // A second configuration on the same server must not wait again either.
  Config("corp2", slapd_->host(), slapd_->port(), kReaderPassword);
  const std::string tpl = Ldap("corp", "cn", "(uid=jdoe)") + Ldap("corp", "sn", "(uid=jdoe)") +
                          Ldap("corp", "mail", "(uid=jdoe)") + Ldap("corp2", "cn", "(uid=jdoe)");
  const std::string where = slapd_->host() + ":" + std::to_string(slapd_->port());

  {
    // Frozen after the bind: one command of the message waits (the last one runs first: the
    // bind of corp2), the others, on corp's bound connection too, do not.
    LDAPLookup lookup(quick);
    EXPECT_EQ(Run(Ldap("corp", "uid", "(uid=jdoe)"), kPlain, &lookup), "jdoe");
    slapd_->Pause();
    std::string log;
    const auto start = Clock::now();
    EXPECT_EQ(Run(tpl, kPlain, &lookup, nullptr, &log), "");
    EXPECT_LT(Clock::now() - start, 3900ms) << "more than one wait for a frozen server\n" << log;
    EXPECT_EQ(Count(log, "no answer from the server"), 1u) << log;
    EXPECT_NE(log.find("HOST:" + where), std::string::npos) << log;
    slapd_->Resume();
  }
  slapd_->Pause();
  {
    LDAPLookup lookup(quick);
    std::string log;
    const auto start = Clock::now();
    EXPECT_EQ(Run(tpl, kPlain, &lookup, nullptr, &log), "");
    const auto waited = Clock::now() - start;
    EXPECT_LT(waited, 3900ms) << "more than one wait for a frozen server\n" << log;
    EXPECT_EQ(Count(log, "no answer from the server"), 1u) << log;
    EXPECT_NE(log.find("LDAPConnection::BindToServer-Bind failed - Error:'"), std::string::npos)
        << log;
    EXPECT_NE(log.find("HOST:" + where), std::string::npos) << log;
    EXPECT_EQ(log.find(kReaderPassword), std::string::npos) << log;
  }
  slapd_->Resume();
  slapd_->Kill();
  {
    LDAPLookup lookup(quick);
    std::string log;
    EXPECT_EQ(Run(tpl, kPlain, &lookup, nullptr, &log), "");
    EXPECT_NE(log.find("LDAPConnection::BindToServer-Connection failed - " + where),
              std::string::npos)
        << log;
    EXPECT_EQ(Count(log, "Connection failed - Error"), 1u)
        << "the server was tried more than once\n"
        << log;
    EXPECT_EQ(log.find(kReaderPassword), std::string::npos) << log;
  }
}

TEST_F(LdapLookupTest, ARefusedBindIsLoggedWithoutThePasswordAndNotRetriedInTheMessage) {
  Config("wrong", slapd_->host(), slapd_->port(), "Wr0ng-pw-never-logged");
  LDAPLookup lookup;
  std::string log;
  EXPECT_EQ(Run(Ldap("wrong", "cn", "(uid=jdoe)") + Ldap("wrong", "sn", "(uid=jdoe)") +
                    Ldap("corp", "sn", "(uid=jdoe)"),
                kPlain, &lookup, nullptr, &log),
            "Doe");
  EXPECT_EQ(lookup.binds(), 2) << "the refused bind is not tried again in the message";
  EXPECT_NE(
      log.find("LDAPConnection::BindToServer-Bind failed - Error:'Invalid credentials' HOST:" +
               slapd_->host() + ":" + std::to_string(slapd_->port())),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("Wr0ng-pw"), std::string::npos) << log;
  EXPECT_EQ(log.find(kReaderPassword), std::string::npos) << log;

  // StartTLS asked of a server that offers no TLS: refused, and not sent in clear instead.
  Config("notls", slapd_->host(), slapd_->port(), kReaderPassword, "starttls");
  EXPECT_EQ(Run(Ldap("notls", "cn", "(uid=jdoe)"), kPlain, &lookup, nullptr, &log), "");
  EXPECT_NE(log.find("The server refused StartTLS"), std::string::npos) << log;
  EXPECT_EQ(lookup.binds(), 2);

  // A password stored in clear by hand is refused by nothing, but one that was protected with
  // another server's key does not open: logged, without the value.
  std::string other_key, stored;
  ASSERT_EQ(SECGenerateKey(&other_key), NOERROR);
  ASSERT_EQ(SECProtectTextWithKey(other_key, "x", "LDAPPassword", &stored), NOERROR);
  UniqueNote n;
  ASSERT_EQ(NSFNoteCreate(zoza_.get(), n.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(n.get(), "Form", "LDAPConfig"), NOERROR);
  EXPECT_EQ(NSFItemSetText(n.get(), "LDAPKey", "foreign"), NOERROR);
  EXPECT_EQ(NSFItemSetText(n.get(), "LDAPPassword", stored), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  EXPECT_EQ(Run(Ldap("foreign", "cn", "(uid=jdoe)"), kPlain, &lookup, nullptr, &log), "");
  EXPECT_NE(log.find("GetLDAPConfig-LDAPPassword of 'foreign' cannot be opened"), std::string::npos)
      << log;
}

class LdapTlsTest : public LdapLookupTest {
 protected:
  bool Tls() const override { return true; }
};

TEST_F(LdapTlsTest, TheConfigurationChoosesTheTransportAndACertificateThatDoesNotVerifyFails) {
  const std::string host = slapd_->host();
  const std::string ca = slapd_->ca_file().string();
  struct Case {
    std::string security;
    int port;
    std::string ca_file;
    std::string expanded;
    std::string logged;  // a part of the log lines
  } cases[] = {
      {"ldaps", slapd_->tls_port(), ca, "Jane Doe", ""},
      {"LDAPS", slapd_->tls_port(), ca, "Jane Doe", ""},
      {"starttls", slapd_->port(), ca, "Jane Doe", ""},
      // The system's authorities do not know the test authority: no silent plain LDAP instead.
      {"ldaps", slapd_->tls_port(), "", "",
       "Connection failed - Error:'TLS handshake failed: the server's certificate does not verify "
       "against the system's trusted authorities or does not name '" +
           host + "'"},
      {"starttls", slapd_->port(), "", "", "TLS handshake failed"},
      // TLS asked of the plain port: the handshake fails.
      {"ldaps", slapd_->port(), ca, "", "TLS handshake failed"},
      {"tls", slapd_->tls_port(), ca, "", "GetLDAPConfig-LDAPSecurity 'tls' of 'c6' unknown"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "c" + std::to_string(n++);
    Config(name, host, c.port, kReaderPassword, c.security, c.ca_file);
    LDAPLookup lookup;
    std::string log;
    EXPECT_EQ(Run(Ldap(name, "cn", "(uid=jdoe)"), kPlain, &lookup, nullptr, &log), c.expanded)
        << c.security << " " << c.ca_file << "\n"
        << log;
    if (!c.logged.empty()) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_EQ(log.find(kReaderPassword), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace parser
