/*
 * Exercises the names directory against a names database built in a temporary data directory.
 * SetUp writes the server and domain settings, creates names.nsf, adds four views whose single
 * column formula is the lookup key, and then adds person and group documents through small
 * helpers. Each test reads them back through the lookup calls, the names-list builder or a
 * compiled formula. The groups cover a member written in abbreviated form, a nested group, a
 * wildcard member, a two-group cycle and a group the first person is not in.
 */
#include "platform/names/directory.h"

#include <gtest/gtest.h>

#include "platform/formula/formula.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

// A small names.nsf with the name spaces the directory reads.
class DirectoryTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // The server name written here is the one the later ($Users) lookups pass; a lookup that names
    // a different server is expected to fail with ERR_NAMES_NOT_OPEN.
    dir().Write("notes.ini", "ServerName=CN=Mail1/O=Acme\nDomain=AcmeDom\n");
    ASSERT_EQ(NSFDbCreate("names.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("names.nsf", db_.out()), NOERROR);
    // The key column lists the stored full names, their abbreviated forms, the short name and the
    // mail address, so any of those texts finds the person, ignoring case, as the loop over name
    // forms expects.
    View("($Users)|$Users", "Person",
         "FullName : @Name([Abbreviate]; FullName) : ShortName : InternetAddress");
    View("($VIMPeople)", "Person", "FullName");
    View("($VIMGroups)", "Group", "ListName");
    // Keys members in canonical form, so a member stored abbreviated, as in Sales Team, gets the
    // same key as its canonical name.
    View("($GroupsByMember)", "Group", "@Name([Canonicalize]; Members)");
    Person({"CN=John Doe/OU=Sales/O=Acme", "John Doe", "Johnny"}, "jdoe", "john@acme.com");
    Person({"CN=Alan Nelson/O=Acme"}, "anelson", "alan@acme.com");
    Group("Sales Team", {"John Doe/Sales/Acme", "CN=Someone Else/O=Acme"});
    Group("All Staff", {"Sales Team", "Managers"});
    Group("Everyone In Sales", {"*/OU=Sales/O=Acme"});
    // Loop A and Loop B name each other, so expanding nested groups has to stop at a group already
    // listed; the expected names list holds each of them once.
    Group("Loop A", {"Loop B", "CN=John Doe/OU=Sales/O=Acme"});
    Group("Loop B", {"Loop A"});
    Group("Unrelated", {"CN=Alan Nelson/O=Acme"});
  }
  void TearDown() override {
    db_.reset();
    DataDirTest::TearDown();
  }
  void View(const std::string& title, const std::string& form, const std::string& key) {
    UniqueNote v;
    EXPECT_EQ(NSFNoteCreate(db_.get(), v.out()), NOERROR);
    NSFNoteSetClass(v.get(), NOTE_CLASS_VIEW);
    EXPECT_EQ(NSFItemSetText(v.get(), "$TITLE", title), NOERROR);
    EXPECT_EQ(NSFItemSetText(v.get(), "$Formula", "SELECT Form = \"" + form + "\""), NOERROR);
    EXPECT_EQ(NSFItemSetTextList(v.get(), "$ColumnFormulas", {key}), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(v.get(), 0), NOERROR);
  }
  void Person(const std::vector<std::string>& full, const std::string& short_name,
              const std::string& mail) {
    UniqueNote n;
    EXPECT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "Form", "Person"), NOERROR);
    EXPECT_EQ(NSFItemSetTextList(n.get(), "FullName", full), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "ShortName", short_name), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "InternetAddress", mail), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "MailFile", "mail/" + short_name), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  }
  void Group(const std::string& name, const std::vector<std::string>& members) {
    UniqueNote n;
    EXPECT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "Form", "Group"), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "ListName", name), NOERROR);
    EXPECT_EQ(NSFItemSetTextList(n.get(), "Members", members), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  }
  UniqueDb db_;
};

TEST_F(DirectoryTest, LookupsCoverSeveralNamesSpacesAndItems) {
  const std::string spaces[] = {"($Users)", "($VIMGroups)", "($NoSuchView)"};
  const std::string names[] = {"jdoe", "All Staff", "nobody"};
  const std::string items[] = {"FullName", "Members", "MailFile"};
  NAMES_LOOKUP result;
  ASSERT_EQ(NAMELookup2("", NAME_LOOKUP_EXHAUSTIVE, spaces, names, items, &result), NOERROR);
  std::vector<WORD> counts;
  WORD n = 0;
  const NameMatchSet* first = nullptr;
  for (const NameMatchSet* s = NAMELocateNextName2(result, nullptr, &n); s != nullptr;
       s = NAMELocateNextName2(result, s, &n)) {
    if (first == nullptr) first = s;
    counts.push_back(n);
  }
  // Nine sets come back, one per space and name pair, with the space varying slowest. The only
  // hits are jdoe in ($Users) and All Staff in ($VIMGroups), and the absent view yields empty sets
  // instead of an error.
  EXPECT_EQ(counts, (std::vector<WORD>{1, 0, 0, 0, 1, 0, 0, 0, 0}));

  const NameMatch* m = NAMELocateNextMatch2(*first, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(NAMELocateNextMatch2(*first, m), nullptr);
  char buf[64];
  // After the match come the index into `items` and the value index within that item: FullName
  // holds three values, so value index 3 reports ERR_NAMES_NO_MORE_VALUES.
  ASSERT_EQ(NAMEGetTextItem2(*m, 0, 0, buf, sizeof buf), NOERROR);
  EXPECT_STREQ(buf, "CN=John Doe/OU=Sales/O=Acme");
  ASSERT_EQ(NAMEGetTextItem2(*m, 0, 2, buf, sizeof buf), NOERROR);
  EXPECT_STREQ(buf, "Johnny");
  EXPECT_EQ(NAMEGetTextItem2(*m, 0, 3, buf, sizeof buf), ERR_NAMES_NO_MORE_VALUES);
  EXPECT_EQ(NAMEGetTextItem2(*m, 1, 0, buf, sizeof buf),
            ERR_NAMES_NO_MORE_VALUES);  // a person has no Members
  // A 6-byte buffer holds five bytes and the NUL. The longer MailFile value is cut to "mail/", and
  // the call still returns NOERROR.
  ASSERT_EQ(NAMEGetTextItem2(*m, 2, 0, buf, 6), NOERROR);
  EXPECT_STREQ(buf, "mail/");

  // Every name form of a person finds it in ($Users), in any case.
  for (const char* key :
       {"CN=John Doe/OU=Sales/O=Acme", "john doe/sales/acme", "JOHNNY", "john@acme.com"}) {
    const std::string one[] = {key};
    ASSERT_EQ(
        NAMELookup2("CN=Mail1/O=Acme", 0, std::span(spaces, 1), one, std::span(items, 1), &result),
        NOERROR);
    EXPECT_EQ(result.sets[0].matches.size(), 1u) << key;
  }
  EXPECT_EQ(NAMELookup2("CN=Mail2/O=Acme", 0, spaces, names, items, &result), ERR_NAMES_NOT_OPEN);
}

TEST_F(DirectoryTest, NamesListHoldsNamesWildcardsAndNestedGroupsWithCyclesCut) {
  std::vector<std::string> list;
  ASSERT_EQ(NAMECreateNamesList("CN=John Doe/OU=Sales/O=Acme", &list), NOERROR);
  // Expected order: the name as given, the person's other FullName values, the wildcard entries
  // most specific first, then "*", then groups that name the person directly or by wildcard, then
  // groups that contain those; Loop A appears only once.
  EXPECT_EQ(list, (std::vector<std::string>{"CN=John Doe/OU=Sales/O=Acme", "John Doe", "Johnny",
                                            "*/OU=Sales/O=Acme", "*/O=Acme", "*", "Sales Team",
                                            "Loop A", "Everyone In Sales", "All Staff", "Loop B"}));
  // Any form of the name gives the same list; a stranger gets the forms of the name as written.
  std::vector<std::string> again;
  ASSERT_EQ(NAMECreateNamesList("jdoe", &again), NOERROR);
  EXPECT_EQ(again, list);
  // A name not in the directory gets only what the name itself yields: its canonical form, its
  // common name, its wildcard entries and "*".
  ASSERT_EQ(NAMECreateNamesList("Pat Smith/Acme", &list), NOERROR);
  EXPECT_EQ(list, (std::vector<std::string>{"CN=Pat Smith/O=Acme", "Pat Smith", "*/O=Acme", "*"}));
  ASSERT_EQ(NAMECreateNamesList("CN=Alan Nelson/O=Acme", &list), NOERROR);
  EXPECT_EQ(list.back(), "Unrelated");
  // The second person has no OU, so the wildcard member of Everyone In Sales does not match, and
  // Unrelated ends the list.
  EXPECT_EQ(std::count(list.begin(), list.end(), "Everyone In Sales"), 0);
}

TEST_F(DirectoryTest, FormulasReachTheDirectory) {
  UniqueFormula f;
  ASSERT_EQ(
      NSFFormulaCompileUtf8("@Implode(@NameLookup([NoUpdate]; \"jdoe\"; \"InternetAddress\") : "
                            "@Subset(@UserNamesList; -1); \",\")",
                            f.out(), nullptr),
      NOERROR);
  UniqueCompute c;
  EXPECT_EQ(NSFComputeStart(f.get(), c.out()), NOERROR);
  // The user name must be set before evaluation. @Subset(...; -1) takes the last names-list entry,
  // Loop B, which @Implode joins after the looked-up mail address.
  EXPECT_EQ(NSFComputeSetUserName(c.get(), "CN=John Doe/OU=Sales/O=Acme"), NOERROR);
  FormulaResult r;
  ASSERT_EQ(NSFComputeEvaluate(c.get(), NULLHANDLE, &r, nullptr, nullptr), NOERROR)
      << r.value.error;
  EXPECT_EQ(r.value.text, std::vector<std::string>{"john@acme.com,Loop B"});
}

}  // namespace
}  // namespace platform
