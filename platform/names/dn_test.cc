/*
 * Checks the name functions against expected results: canonical and abbreviated forms, parsed
 * components, equality without regard to case, wildcard matching and generation, address
 * splitting, the bounded LMBCS forms, and inputs that are very long or malformed.
 */
#include "platform/names/dn.h"

#include <gtest/gtest.h>

#include "platform/text/translate.h"

namespace platform {
namespace {

// Each row gives an input with its canonical and abbreviated forms. Labelled input keeps its label
// case, a positional name keeps its inner blanks when abbreviated, and input that does not parse,
// or is empty, comes back unchanged.
TEST(NamesTest, CanonicalAndAbbreviatedForms) {
  struct {
    const char* in;
    const char* canonical;
    const char* abbreviated;
  } cases[] = {
      {"John B Goode/Sales/East/Acme/US", "CN=John B Goode/OU=Sales/OU=East/O=Acme/C=US",
       "John B Goode/Sales/East/Acme/US"},
      {"CN=John B Goode/OU=Sales/OU=East/O=Acme/C=US",
       "CN=John B Goode/OU=Sales/OU=East/O=Acme/C=US", "John B Goode/Sales/East/Acme/US"},
      {"John Doe/Acme", "CN=John Doe/O=Acme", "John Doe/Acme"},
      // Wildcard entries keep their "*" unlabelled.
      {"*/Sales/Acme", "*/OU=Sales/O=Acme", "*/Sales/Acme"},
      {"*/OU=Sales/O=Acme", "*/OU=Sales/O=Acme", "*/Sales/Acme"},
      {"John Doe/Acme/US", "CN=John Doe/O=Acme/C=US", "John Doe/Acme/US"},
      {"John Doe/IBM", "CN=John Doe/O=IBM", "John Doe/IBM"},  // two components: the last is O
      {" John Doe / Sales / Acme ", "CN=John Doe/OU=Sales/O=Acme", "John Doe / Sales / Acme"},
      {"cn=John Doe/o=Acme", "cn=John Doe/o=Acme", "John Doe/Acme"},
      {"CN=John Doe", "CN=John Doe", "John Doe"},
      {"Administrators", "Administrators", "Administrators"},
      {"jane@example.com", "jane@example.com", "jane@example.com"},
      {"John Doe/Sales/Acme@AcmeDom", "CN=John Doe/OU=Sales/O=Acme@AcmeDom",
       "John Doe/Sales/Acme@AcmeDom"},
      {"CN=John Doe/O=Acme@AcmeDom", "CN=John Doe/O=Acme@AcmeDom", "John Doe/Acme@AcmeDom"},
      // Other labels keep the canonical form; names that do not parse are left alone.
      {"CN=John/G=John/O=Acme", "CN=John/G=John/O=Acme", "CN=John/G=John/O=Acme"},
      {"a/1/2/3/4/5/Acme", "a/1/2/3/4/5/Acme", "a/1/2/3/4/5/Acme"},
      {"John//Acme", "John//Acme", "John//Acme"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DNCanonicalize(c.in), c.canonical) << c.in;
    EXPECT_EQ(DNAbbreviate(c.in), c.abbreviated) << c.in;
  }
}

TEST(NamesTest, ComponentsCountUnitsFromTheOrganization) {
  NameParts p;
  ASSERT_TRUE(DNParse("John B Goode/Sales/East/Acme/US", &p));
  EXPECT_EQ(p.cn, "John B Goode");
  // Units are stored from the organization outward, the reverse of their written order.
  EXPECT_EQ(p.ou, (std::vector<std::string>{"East", "Sales"}));
  EXPECT_EQ(p.o, "Acme");
  EXPECT_EQ(p.c, "US");
  EXPECT_TRUE(p.hierarchical);
  EXPECT_FALSE(p.labelled);
  ASSERT_TRUE(DNParse("CN=Jo/OU=4/OU=3/OU=2/OU=1/O=Acme", &p));
  EXPECT_EQ(p.ou, (std::vector<std::string>{"1", "2", "3", "4"}));
  // Five units exceed kMaxOrgUnits, so the parse fails.
  EXPECT_FALSE(DNParse("CN=Jo/OU=5/OU=4/OU=3/OU=2/OU=1/O=Acme", &p));
  EXPECT_FALSE(DNParse("CN=Jo/Sales/O=Acme", &p));  // only the common name may lack its label
  ASSERT_TRUE(DNParse("Administrators", &p));
  EXPECT_FALSE(p.hierarchical);
  EXPECT_EQ(DNToKeyword("CN=John B Goode/OU=Sales/OU=East/O=Acme/C=US"), "US\\Acme\\East\\Sales");
  EXPECT_EQ(DNToKeyword("Administrators"), "");
  EXPECT_EQ(DNHierarchyOnly("CN=John/OU=Sales/O=Acme"), "OU=Sales/O=Acme");
  EXPECT_EQ(DNHierarchyOnly("John/Sales/Acme"), "Sales/Acme");
}

TEST(NamesTest, NamesCompareByCanonicalFormIgnoringCase) {
  EXPECT_TRUE(DNEqual("CN=John Doe/OU=Sales/O=Acme", "john doe/sales/ACME"));
  EXPECT_TRUE(DNEqual("cn=John Doe / o=Acme", "CN=John Doe/O=Acme"));
  // A non-ASCII name compares equal across case through the ICU folding path.
  EXPECT_TRUE(DNEqual("CN=J\xC3\xB6rg/O=Acme", "J\xC3\x96RG/ACME"));
  EXPECT_FALSE(DNEqual("CN=John Doe/O=Acme", "John Doe/Acme2"));
  // A flat name never equals a hierarchical one, because flat names compare by their own text.
  EXPECT_FALSE(DNEqual("John Doe", "CN=John Doe/O=Acme"));
  EXPECT_TRUE(DNEqual("Administrators", "ADMINISTRATORS"));
}

TEST(NamesTest, WildcardsMatchWholeTrailingComponents) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*/Illustration/Production/Acme/US", "Michael Bowling/Illustration/Production/Acme/US",
       true},
      {"*/Illustration/Production/Acme/US", "Alan Nelson/Acme/US", false},
      {"*/OU=Illustration/OU=Production/O=Acme/C=US",
       "CN=Michael Bowling/OU=Illustration/OU=Production/O=Acme/C=US", true},
      {"*/O=Acme", "CN=John Doe/OU=Sales/O=Acme", true},
      {"*/o=acme", "CN=John Doe/OU=Sales/O=Acme", true},
      {"*/Acme", "John Doe/Sales/Acme", true},
      {"*/OU=Mktg/O=Acme", "CN=John Doe/OU=Sales/O=Acme", false},
      {"*/OU=Sales/O=Acme", "CN=John Doe/OU=BigSales/O=Acme", false},  // whole components only
      {"*/O=Acme", "CN=John Doe/O=NotAcme", false},
      {"*/O=Acme", "O=Acme", false},
      {"*", "anybody at all", true},
      {"a*/O=Acme", "CN=a/O=Acme", false},
      {"*/*/O=Acme", "CN=a/OU=b/O=Acme", false},
      {"CN=John Doe/O=Acme", "John Doe/Acme", true},
      {"Sales Team", "sales team", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DNWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
  // Entries come most specific first, with one unit dropped from the left each time, and stop
  // before "*".
  EXPECT_EQ(DNWildcards("CN=John Doe/OU=Sales/O=Acme"),
            (std::vector<std::string>{"*/OU=Sales/O=Acme", "*/O=Acme"}));
  EXPECT_EQ(
      DNWildcards("John/B/A/Acme/US"),
      (std::vector<std::string>{"*/OU=B/OU=A/O=Acme/C=US", "*/OU=A/O=Acme/C=US", "*/O=Acme/C=US"}));
  EXPECT_TRUE(DNWildcards("Administrators").empty());
}

TEST(NamesTest, AddressesSplitIntoUserAndDomain) {
  MailAddress a = ParseMailAddress("John Doe/Sales/Acme@AcmeDom");
  EXPECT_FALSE(a.internet);
  EXPECT_EQ(a.user, "John Doe/Sales/Acme");
  EXPECT_EQ(a.domain, "AcmeDom");

  a = ParseMailAddress("jdoe @ D1 @ D2");
  EXPECT_EQ(a.user, "jdoe");
  EXPECT_EQ(a.domains, (std::vector<std::string>{"D1", "D2"}));
  EXPECT_EQ(a.domain, "D2");

  a = ParseMailAddress("jane@example.com");
  EXPECT_TRUE(a.internet);
  EXPECT_EQ(a.user, "jane");
  EXPECT_EQ(a.domain, "example.com");

  // FindAngle skips the '<' inside the quoted phrase, so only the second '<' starts the address.
  a = ParseMailAddress(R"("Doe, Jane <x>" <jane@example.com>)");
  EXPECT_TRUE(a.internet);
  EXPECT_EQ(a.phrase, "Doe, Jane <x>");
  EXPECT_EQ(a.address, "jane@example.com");
  EXPECT_EQ(a.user, "jane");

  a = ParseMailAddress("Jane <CN=Jane/O=Acme@AcmeDom>");
  EXPECT_FALSE(a.internet);
  EXPECT_EQ(a.phrase, "Jane");
  EXPECT_EQ(a.user, "CN=Jane/O=Acme");
  EXPECT_EQ(a.domain, "AcmeDom");

  a = ParseMailAddress("John Smith@Notes");
  EXPECT_FALSE(a.internet);
  EXPECT_EQ(a.user, "John Smith");
  EXPECT_EQ(a.domain, "Notes");

  a = ParseMailAddress("  jdoe  ");
  EXPECT_FALSE(a.internet);
  EXPECT_EQ(a.user, "jdoe");
  EXPECT_TRUE(a.domain.empty());

  // An unterminated '<' leaves the whole text in place; its host part still has a dot, so the
  // address counts as Internet.
  a = ParseMailAddress("<unterminated@example.com");
  EXPECT_EQ(a.address, "<unterminated@example.com");
  EXPECT_TRUE(a.internet);
}

TEST(NamesTest, BoundedFormsCutAndReportShortBuffers) {
  char buf[64];
  WORD len = 0;
  EXPECT_EQ(DNAbbreviate("CN=John Doe/O=Acme", buf, sizeof buf, &len), NOERROR);
  EXPECT_STREQ(buf, "John Doe/Acme");
  EXPECT_EQ(len, 13);
  EXPECT_EQ(DNCanonicalize("John Doe/Acme", buf, 19, &len), NOERROR);  // 18 bytes and the NUL
  EXPECT_STREQ(buf, "CN=John Doe/O=Acme");
  // Ten bytes of room hold nine bytes of the 18-byte result plus the NUL.
  EXPECT_EQ(DNCanonicalize("John Doe/Acme", buf, 10, &len), ERR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(buf, "CN=John D");
  EXPECT_EQ(len, 9);
  EXPECT_EQ(DNAbbreviate("x", nullptr, 10, &len), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(DNAbbreviate("x", buf, 0, &len), ERR_INVALID_ARGUMENT);

  // LMBCS in and out: a multi-byte character is never cut in half.
  std::string lmbcs = Utf8ToLmbcs("CN=J\xC3\xB6rg/O=Acme");
  ASSERT_EQ(DNAbbreviate(lmbcs, buf, sizeof buf, &len), NOERROR);
  EXPECT_EQ(LmbcsToUtf8(std::string_view(buf, len)), "J\xC3\xB6rg/Acme");
  std::string cjk = Utf8ToLmbcs("CN=J\xE4\xB8\xADg/O=Acme");  // a character of several LMBCS bytes
  // Checks the premise of the next assertion: after "J", a four-byte buffer leaves only two bytes
  // of room, and the character needs more.
  ASSERT_GT(Utf8ToLmbcs("\xE4\xB8\xAD").size(), 2u);
  ASSERT_EQ(DNAbbreviate(cjk, buf, 4, &len), ERR_BUFFER_TOO_SMALL);  // "J", two bytes of room, NUL
  EXPECT_EQ(LmbcsToUtf8(std::string_view(buf, len)), "J");
}

TEST(NamesTest, HostileNamesAreHandled) {
  std::string long_name(100000, 'a');
  EXPECT_EQ(DNCanonicalize(long_name), long_name);
  // Ten thousand slashes give only empty components, so parsing fails and the text comes back
  // unchanged; as a wildcard tail it matches nothing.
  std::string slashes(10000, '/');
  EXPECT_EQ(DNCanonicalize(slashes), slashes);
  EXPECT_FALSE(DNWildcardMatch("*/" + slashes, "CN=a/O=b"));
  std::string ats(10000, '@');
  EXPECT_EQ(ParseMailAddress(ats).domains.size(), 0u);
  // An empty label value and bare '=' components both fail to parse, so each text comes back
  // unchanged.
  EXPECT_EQ(DNAbbreviate("CN=/O=Acme"), "CN=/O=Acme");
  EXPECT_EQ(DNCanonicalize("=/=/="), "=/=/=");
}

}  // namespace
}  // namespace platform
