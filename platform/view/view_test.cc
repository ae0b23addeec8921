/*
 * Tests the view index end to end through the note and collection calls. It covers design-name
 * lookup, form gating of selection formulas, case-insensitive keys kept in arrival order,
 * list-valued keys, descending times, batched reads, response hierarchies, reindexing after design
 * changes, @DbLookup and @DbColumn, and the stored column byte format. The ViewTest fixture gives
 * each test a fresh v.nsf. MakeView and Doc save design and data notes, and views are read right
 * after each NSFNoteUpdate, so every save must already have updated the index. Lookup and ReadAll
 * open the collection anew on each call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include "platform/formula/formula_value.h"
#include "platform/ods/values.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"
#include "platform/time/timedate.h"
#include "platform/view/nif.h"
#include "platform/view/view_index.h"

namespace platform {
namespace {

class ViewTest : public testing::DataDirTest {
 protected:
  // Each test creates its own v.nsf in the data directory the base class prepares, so note IDs and
  // entries never carry over between tests.
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(NSFDbCreate("v.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("v.nsf", db_.out()), NOERROR);
  }
  void TearDown() override {
    // Closes the database before the base class tears down its data directory.
    db_.reset();
    DataDirTest::TearDown();
  }
  // Builds a view design note: the title with `|`-separated aliases, the selection formula, one
  // formula per column, and optional per-column sort words such as "descending".
  NOTEID MakeView(const std::string& title, const std::string& selection,
                  const std::vector<std::string>& columns,
                  const std::vector<std::string>& sort = {}) {
    UniqueNote v;
    EXPECT_EQ(NSFNoteCreate(db_.get(), v.out()), NOERROR);
    NSFNoteSetClass(v.get(), NOTE_CLASS_VIEW);
    EXPECT_EQ(NSFItemSetText(v.get(), "$TITLE", title), NOERROR);
    EXPECT_EQ(NSFItemSetText(v.get(), "$Formula", selection), NOERROR);
    EXPECT_EQ(NSFItemSetTextList(v.get(), "$ColumnFormulas", columns), NOERROR);
    if (!sort.empty()) {
      EXPECT_EQ(NSFItemSetTextList(v.get(), "$ColumnSort", sort), NOERROR);
    }
    // The view takes effect on this save, and documents saved earlier are indexed too, as a later
    // test checks.
    EXPECT_EQ(NSFNoteUpdate(v.get(), 0), NOERROR);
    return NSFNoteGetId(v.get());
  }
  // Saves a document with the given text items, as a response to `parent` when that is nonzero,
  // and returns its note ID.
  NOTEID Doc(const std::vector<std::pair<std::string, std::string>>& texts, NOTEID parent = 0) {
    UniqueNote n;
    EXPECT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
    for (const auto& [k, v] : texts) EXPECT_EQ(NSFItemSetText(n.get(), k, v), NOERROR);
    if (parent != 0) {
      EXPECT_EQ(NSFNoteMakeResponse(n.get(), parent), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
    return NSFNoteGetId(n.get());
  }
  // Note IDs of the entries matching `key`, in view order (empty when none).
  std::vector<NOTEID> Lookup(const std::string& view, const std::string& key) {
    // Uses first-equal, case-insensitive find without partial matching, so "Sale" never matches
    // "Sales".
    NOTEID vid = 0;
    EXPECT_EQ(NIFFindView(db_.get(), view, &vid), NOERROR);
    UniqueCollection c;
    EXPECT_EQ(NIFOpenCollection(db_.get(), vid, c.out()), NOERROR);
    COLLECTIONPOSITION pos;
    DWORD n = 0;
    std::vector<NOTEID> out;
    // A failed find, such as an unknown key, yields an empty list rather than a test failure.
    if (NIFFindByName(c.get(), key, FIND_CASE_INSENSITIVE | FIND_FIRST_EQUAL, &pos, &n) ==
        NOERROR) {
      std::vector<ViewEntry> entries;
      WORD signal = 0;
      EXPECT_EQ(NIFReadEntries(c.get(), &pos, n, READ_MASK_NOTEID, &entries, &signal), NOERROR);
      for (const ViewEntry& e : entries) out.push_back(e.note_id);
    }
    return out;
  }
  // Reads every entry in batches of kNifMaxEntries until the signal drops SIGNAL_MORE_TO_DO or a
  // batch comes back empty.
  std::vector<ViewEntry> ReadAll(const std::string& view, DWORD mask = READ_MASK_NOTEID) {
    NOTEID vid = 0;
    EXPECT_EQ(NIFFindView(db_.get(), view, &vid), NOERROR);
    UniqueCollection c;
    EXPECT_EQ(NIFOpenCollection(db_.get(), vid, c.out()), NOERROR);
    COLLECTIONPOSITION pos;
    std::vector<ViewEntry> all, batch;
    WORD signal = SIGNAL_MORE_TO_DO;
    while (signal & SIGNAL_MORE_TO_DO) {
      EXPECT_EQ(NIFReadEntries(c.get(), &pos, kNifMaxEntries, mask, &batch, &signal), NOERROR);
      all.insert(all.end(), batch.begin(), batch.end());
      if (batch.empty()) break;
    }
    return all;
  }
  UniqueDb db_;
};

// Returns the first text of a stored item value. For a value that does not read as a text list, it
// returns the bytes after the 2-byte type word as raw text.
std::string Text(const std::vector<BYTE>& value) {
  std::vector<std::string_view> entries;
  if (value.size() < 2 || ReadTextList(value, true, &entries) != NOERROR) {
    return value.size() >= 2 ? std::string(value.begin() + 2, value.end()) : "";
  }
  return entries.empty() ? "" : std::string(entries[0]);
}

// Every title and alias is found case-insensitively, and a parenthesised name also matches its
// bare form and the other way round.
TEST_F(ViewTest, DesignNotesAreFoundByTitleOrAlias) {
  NOTEID v =
      MakeView("Server Configuration|ServerConfig", "SELECT Form = \"Server\"", {"ServerName"});
  NOTEID u = MakeView("($Users)|$Users", "SELECT Form = \"Person\"", {"FullName"});
  NOTEID found = 0;
  for (const char* name : {"ServerConfig", "serverconfig", "Server Configuration"}) {
    EXPECT_EQ(
        NIFFindDesignNoteExt(db_.get(), name, NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &found),
        NOERROR);
    EXPECT_EQ(found, v) << name;
  }
  for (const char* name : {"$Users", "($Users)", "($users)"}) {
    EXPECT_EQ(NIFFindView(db_.get(), name, &found), NOERROR) << name;
    EXPECT_EQ(found, u);
  }
  // The name as given wins over its other form; among equal names the oldest view.
  NOTEID paren = MakeView("(Contacts)", "SELECT Form = \"Person\"", {"FullName"});
  NOTEID bare = MakeView("Contacts", "SELECT Form = \"Person\"", {"FullName"});
  (void)MakeView("contacts", "SELECT Form = \"Person\"", {"FullName"});
  // "Contacts" prefers the bare view over the older "(Contacts)". "CONTACTS" finds bare, the
  // oldest of the two case-equal bare names.
  for (auto [name, want] :
       {std::pair{"Contacts", bare}, {"(Contacts)", paren}, {"CONTACTS", bare}}) {
    EXPECT_EQ(NIFFindView(db_.get(), name, &found), NOERROR) << name;
    EXPECT_EQ(found, want) << name;
  }
  EXPECT_EQ(NIFFindView(db_.get(), "Missing", &found), ERR_VIEW_NOT_FOUND);
  // The class must match, so a view's alias looked up as a form finds nothing.
  EXPECT_EQ(NIFFindDesignNoteExt(db_.get(), "ServerConfig", NOTE_CLASS_FORM, "", &found),
            ERR_VIEW_NOT_FOUND);
  HCOLLECTION c = nullptr;
  NOTEID doc = Doc({{"Form", "Server"}});
  // A document's note ID cannot be opened as a collection.
  EXPECT_EQ(NIFOpenCollection(db_.get(), doc, &c), ERR_VIEW_NOT_FOUND);
}

// Each case pairs a formula with the gate it must yield, empty when every document must be
// evaluated. Spacing and keyword case may vary, but the comparison must be a plain `=` against a
// non-empty quoted name.
TEST(ViewFormGateTest, OnlySelectionsThatNeedTheFormAreGated) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT Form = \"Person\"", "Person"},
      {"  select  form=\"Person\"  ", "Person"},
      {"SELECT Form = \"UserLog\" & ProcStage = \"1\"", "UserLog"},
      {"SELECT Form = \"UserLog\" & @IsAvailable(X) & !@IsAvailable(Y)", "UserLog"},
      // A later | binds after the &: documents of any form may pass.
      {"SELECT Form = \"MailModifier\" | @AllDescendants", "MailModifier"},
      {"SELECT Form = \"M\" | @allchildren()", "M"},
      {"SELECT Form = \"M\" | @AllDescendants & X = \"1\"", ""},
      {"SELECT Form = \"M\" | @AllDescendantsX", ""},
      {"SELECT Form = \"A\" & X = \"1\" | Y = \"2\"", ""},
      {"SELECT Form = \"A\" : \"B\"", ""},
      {"SELECT Form != \"A\"", ""},
      {"SELECT Form =! \"A\"", ""},
      {"SELECT Form *= \"A\"", ""},
      {"SELECT FormX = \"A\"", ""},
      {"SELECT Form = {A}", ""},
      {"SELECT Form = \"A\\\"B\"", ""},
      {"SELECT Form = \"\"", ""},
      {"SELECT Form = \"A\"; SELECT @True", ""},
      {"SELECT @IsMember(Form; \"A\" : \"B\")", ""},
      {"SELECT @All", ""},
      {"Form = \"A\"", ""},
  };
  for (const auto& [formula, gate] : cases) {
    EXPECT_EQ(view::FormGateOf(formula), gate) << formula;
  }
}

// Gating must not change results. A Form list passes if any value is equal, the comparison is
// case-sensitive, and in the open view the trailing `|` lets k5 in whatever its form.
TEST_F(ViewTest, GatedViewsSelectWhatTheirFormulaSelects) {
  MakeView("Gated", "SELECT Form = \"Person\" & Kind = \"x\"", {"Key"});
  MakeView("Open", "SELECT Form = \"Person\" & Kind = \"x\" | Key = \"k5\"", {"Key"});
  auto doc = [&](const std::string& key, const std::vector<std::string>& form) {
    UniqueNote n;
    EXPECT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
    if (!form.empty()) {
      EXPECT_EQ(NSFItemSetTextList(n.get(), "Form", form), NOERROR);
    }
    EXPECT_EQ(NSFItemSetText(n.get(), "Key", key), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "Kind", "x"), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  };
  doc("k1", {"Person"});
  doc("k2", {"Group", "Person"});  // a list: any entry may match
  doc("k3", {"person"});           // equality is case-sensitive
  doc("k4", {});                   // no Form
  doc("k5", {"Group"});
  // Sets of first-column texts compare independently of entry order.
  std::set<std::string> gated, open;
  for (const ViewEntry& e : ReadAll("Gated", READ_MASK_SUMMARYVALUES))
    gated.insert(Text(e.columns.at(0)));
  for (const ViewEntry& e : ReadAll("Open", READ_MASK_SUMMARYVALUES))
    open.insert(Text(e.columns.at(0)));
  EXPECT_EQ(gated, (std::set<std::string>{"k1", "k2"}));
  EXPECT_EQ(open, (std::set<std::string>{"k1", "k2", "k5"}));
}

// Entries are keyed by ConfigName. A lookup returns every case variant in the order the documents
// were saved, and the document of another form is left out.
TEST_F(ViewTest, KeyLookupsAreCaseInsensitiveAndEqualKeysKeepArrivalOrder) {
  MakeView("Configs", "SELECT Form = \"Config\"", {"ConfigName", "SortNumber"});
  NOTEID a = Doc({{"Form", "Config"}, {"ConfigName", "Sales"}});
  NOTEID b = Doc({{"Form", "Config"}, {"ConfigName", "DEFAULT"}});
  NOTEID c = Doc({{"Form", "Config"}, {"ConfigName", "sales"}});
  Doc({{"Form", "Other"}, {"ConfigName", "Sales"}});
  NOTEID d = Doc({{"Form", "Config"}, {"ConfigName", "SALES"}});
  EXPECT_EQ(Lookup("Configs", "sAlEs"), (std::vector<NOTEID>{a, c, d}));
  EXPECT_EQ(Lookup("Configs", "default"), std::vector<NOTEID>{b});
  // Neither a prefix nor the empty key matches.
  EXPECT_TRUE(Lookup("Configs", "Sale").empty());
  EXPECT_TRUE(Lookup("Configs", "").empty());

  // Re-saving a document with the same key keeps its place; a new key moves it.
  {
    UniqueNote n;
    EXPECT_EQ(NSFNoteOpen(db_.get(), a, 0, n.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "Other", "x"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  }
  // a keeps its place ahead of c and d, because its key did not change.
  EXPECT_EQ(Lookup("Configs", "sales"), (std::vector<NOTEID>{a, c, d}));
  {
    UniqueNote n;
    EXPECT_EQ(NSFNoteOpen(db_.get(), c, 0, n.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "ConfigName", "Marketing"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  }
  // c has left the sales run and now stands alone under its new key.
  EXPECT_EQ(Lookup("Configs", "sales"), (std::vector<NOTEID>{a, d}));
  EXPECT_EQ(Lookup("Configs", "marketing"), std::vector<NOTEID>{c});
  {
    UniqueNote n;
    EXPECT_EQ(NSFNoteOpen(db_.get(), a, 0, n.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "Form", "Retired"), NOERROR);  // leaves the view
    ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  }
  // Leaving by form change and leaving by deletion both remove entries, which empties the sales
  // run.
  ASSERT_EQ(NSFNoteDelete(db_.get(), d, 0), NOERROR);
  EXPECT_TRUE(Lookup("Configs", "sales").empty());

  // Entries come in key order, with their column values.
  std::vector<ViewEntry> all = ReadAll("Configs", READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES);
  // Only b (DEFAULT) and c (Marketing) remain, in case-folded text order.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(Text(all[0].columns[0]), "DEFAULT");
  EXPECT_EQ(Text(all[1].columns[0]), "Marketing");
}

// A column yielding a list makes one entry per value. So both FullName values, ShortName and
// InternetAddress each find the same document, in any case.
TEST_F(ViewTest, ListKeysMakeOneEntryPerValueAndDescendingTimesSortNewestFirst) {
  MakeView("($Users)", "SELECT Form = \"Person\"", {"FullName : ShortName : InternetAddress"});
  MakeView("UpdatedConfig", "SELECT Form != \"\"", {"@Modified"}, {"descending"});
  UniqueNote p;
  EXPECT_EQ(NSFNoteCreate(db_.get(), p.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(p.get(), "Form", "Person"), NOERROR);
  EXPECT_EQ(NSFItemSetTextList(p.get(), "FullName", {"CN=Jane Doe/O=Acme", "Jane Doe"}), NOERROR);
  EXPECT_EQ(NSFItemSetText(p.get(), "ShortName", "jdoe"), NOERROR);
  EXPECT_EQ(NSFItemSetText(p.get(), "InternetAddress", "jane@acme.com"), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(p.get(), 0), NOERROR);
  NOTEID id = NSFNoteGetId(p.get());
  for (const char* key : {"cn=jane doe/o=acme", "JANE DOE", "jdoe", "Jane@Acme.com"}) {
    EXPECT_EQ(Lookup("$Users", key), std::vector<NOTEID>{id}) << key;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a later modified time
  NOTEID later = Doc({{"Form", "Config"}});
  std::vector<ViewEntry> updated =
      ReadAll("UpdatedConfig", READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES);
  // At least the Person document and the later Config document are present.
  ASSERT_GE(updated.size(), 2u);
  EXPECT_EQ(updated[0].note_id, later);
  TIMEDATE first, second;
  // subspan(2) skips the item's type word before the TIMEDATE is read.
  ASSERT_EQ(ReadTimeDate(std::span<const BYTE>(updated[0].columns[0]).subspan(2), &first), NOERROR);
  ASSERT_EQ(ReadTimeDate(std::span<const BYTE>(updated[1].columns[0]).subspan(2), &second),
            NOERROR);
  // Sorted descending, so the first time is not earlier than the second.
  EXPECT_GE(TimeDateCompare(first, second), 0);
}

// 17000 documents exceed one batch. The first read must stop at the byte limit and signal more to
// come, and the rest must arrive with no repeats.
TEST_F(ViewTest, LargeViewsAreReadInBatchesWithMoreToCome) {
  MakeView("All", "SELECT Form = \"D\"", {"@Text(N)"});
  constexpr int kDocs = 17000;  // more than one batch of note IDs
  for (int i = 0; i < kDocs; ++i) {
    UniqueNote n;
    EXPECT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "Form", "D"), NOERROR);
    EXPECT_EQ(NSFItemSetNumber(n.get(), "N", i), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  }
  NOTEID vid = 0;
  ASSERT_EQ(NIFFindView(db_.get(), "All", &vid), NOERROR);
  UniqueCollection c;
  ASSERT_EQ(NIFOpenCollection(db_.get(), vid, c.out()), NOERROR);
  DWORD count = 0;
  ASSERT_EQ(NIFGetEntryCount(c.get(), &count), NOERROR);
  EXPECT_EQ(count, static_cast<DWORD>(kDocs));
  COLLECTIONPOSITION pos;
  std::vector<ViewEntry> batch;
  WORD signal = 0;
  ASSERT_EQ(NIFReadEntries(c.get(), &pos, kNifMaxEntries, READ_MASK_NOTEID, &batch, &signal),
            NOERROR);
  // The expected count is the batch byte limit divided by four bytes per note ID, which must be
  // below kDocs for a second batch to exist.
  EXPECT_EQ(batch.size(), kNifBatchBytes / 4);  // one 64 KB batch of note IDs
  EXPECT_TRUE(signal & SIGNAL_MORE_TO_DO);
  std::set<NOTEID> seen;
  for (const ViewEntry& e : batch) seen.insert(e.note_id);
  while (signal & SIGNAL_MORE_TO_DO) {
    ASSERT_EQ(NIFReadEntries(c.get(), &pos, kNifMaxEntries, READ_MASK_NOTEID, &batch, &signal),
              NOERROR);
    // A duplicate note ID across batches makes insert return false.
    for (const ViewEntry& e : batch) EXPECT_TRUE(seen.insert(e.note_id).second);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kDocs));
  // A read past the end returns an empty batch without error.
  ASSERT_EQ(NIFReadEntries(c.get(), &pos, 10, READ_MASK_NOTEID, &batch, &signal), NOERROR);
  EXPECT_TRUE(batch.empty());
}

// Config has the response Sub1, which has its own response Sub2, while Orphan has no parent. The
// views are made after the documents, so these entries also come from indexing existing notes.
TEST_F(ViewTest, ResponsesJoinViewsThatAskForThem) {
  NOTEID config = Doc({{"Form", "Config"}, {"Name", "Main"}});
  NOTEID sub = Doc({{"Form", "SubSig"}, {"Name", "Sub1"}}, config);
  NOTEID subsub = Doc({{"Form", "SubSig"}, {"Name", "Sub2"}}, sub);
  Doc({{"Form", "SubSig"}, {"Name", "Orphan"}});
  MakeView("WithLinks", "SELECT Form = \"Config\" | @AllDescendants", {"Name"});
  MakeView("Children", "SELECT Form = \"Config\" | @AllChildren", {"Name"});
  MakeView("Plain", "SELECT Form = \"Config\"", {"Name"});
  EXPECT_EQ(Lookup("WithLinks", "Sub2"), std::vector<NOTEID>{subsub});
  // @AllDescendants adds Sub1 and Sub2 to Config, @AllChildren adds only Sub1, and Plain holds
  // Config alone.
  EXPECT_EQ(ReadAll("WithLinks").size(), 3u);
  EXPECT_EQ(ReadAll("Children").size(), 2u);
  EXPECT_EQ(ReadAll("Plain").size(), 1u);
  // A parent leaving the view takes its responses with it; coming back brings them again.
  UniqueNote n;
  EXPECT_EQ(NSFNoteOpen(db_.get(), config, 0, n.out()), NOERROR);
  EXPECT_EQ(NSFItemSetText(n.get(), "Form", "Draft"), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  EXPECT_TRUE(ReadAll("WithLinks").empty());
  // The same open note is saved again, and switching back to Config brings in both responses
  // again.
  EXPECT_EQ(NSFItemSetText(n.get(), "Form", "Config"), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  EXPECT_EQ(ReadAll("WithLinks").size(), 3u);
}

// Covers views made after their documents, reindexing after a column edit, a selection that does
// not compile, a column with a FIELD assignment, and deleting a view note.
TEST_F(ViewTest, ViewsCreatedOrChangedLaterIndexExistingDocumentsAndBadFormulasSelectNothing) {
  NOTEID a = Doc({{"Form", "Rule"}, {"RuleName", "Big"}});
  NOTEID vid = MakeView("Rules", "SELECT Form = \"Rule\"", {"RuleName"});
  EXPECT_EQ(Lookup("Rules", "big"), std::vector<NOTEID>{a});
  {
    UniqueNote v;
    EXPECT_EQ(NSFNoteOpen(db_.get(), vid, 0, v.out()), NOERROR);
    EXPECT_EQ(NSFItemSetTextList(v.get(), "$ColumnFormulas", {"@UpperCase(RuleName) + \"!\""}),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(v.get(), 0), NOERROR);
  }
  // The key BIG! can only come from re-evaluating the existing entry with the new column formula.
  EXPECT_EQ(Lookup("Rules", "BIG!"), std::vector<NOTEID>{a});
  MakeView("Broken", "SELECT Form = (", {"RuleName"});
  MakeView("Writes", "SELECT Form = \"Rule\"", {"FIELD Touched := 1; RuleName"});
  // This document is saved after Broken and Writes exist, so both views are updated by its save as
  // well.
  EXPECT_EQ(Doc({{"Form", "Rule"}, {"RuleName", "Small"}}) != 0, true);
  EXPECT_TRUE(ReadAll("Broken").empty());
  // A column that would change the documents it indexes is refused; the document stays as stored.
  std::vector<ViewEntry> writes = ReadAll("Writes", READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES);
  ASSERT_FALSE(writes.empty());
  // Every Writes entry stores an empty first column value.
  for (const ViewEntry& e : writes) EXPECT_TRUE(e.columns[0].empty());
  UniqueNote untouched;
  ASSERT_EQ(NSFNoteOpen(db_.get(), a, 0, untouched.out()), NOERROR);
  // The FIELD assignment must not reach the stored note.
  EXPECT_FALSE(NSFItemIsPresent(untouched.get(), "Touched"));
  ASSERT_EQ(NSFNoteDelete(db_.get(), vid, 0), NOERROR);
  NOTEID found = 0;
  // Deleting the view note also removes its name from lookup.
  EXPECT_EQ(NIFFindView(db_.get(), "Rules", &found), ERR_VIEW_NOT_FOUND);
}

}  // namespace
}  // namespace platform

#include "platform/formula/formula.h"

namespace platform {
namespace {

// Evaluates a formula against nothing and returns its text result ("<error>" on failure).
std::string Eval(const std::string& text) {
  // Compiles and evaluates the formula with no document (NULLHANDLE), returning compile and
  // evaluation errors in angle brackets so that EXPECT_EQ shows them.
  UniqueFormula f;
  CompileError err;
  if (NSFFormulaCompileUtf8(text, f.out(), &err) != NOERROR) return "<compile: " + err.text + ">";
  UniqueCompute c;
  EXPECT_EQ(NSFComputeStart(f.get(), c.out()), NOERROR);
  FormulaResult r;
  if (NSFComputeEvaluate(c.get(), NULLHANDLE, &r, nullptr, nullptr) != NOERROR)
    return "<error: " + r.value.error + ">";
  std::string out;
  // Numbers are truncated to int and joined with `:` like text lists, so 1 and 2 give "1:2".
  if (r.value.is_number()) {
    for (size_t i = 0; i < r.value.number.size(); ++i)
      out += (i ? ":" : "") + std::to_string(static_cast<int>(r.value.number[i]));
    return out;
  }
  for (size_t i = 0; i < r.value.text.size(); ++i) out += (i ? ":" : "") + r.value.text[i];
  return out;
}

// Checks that @DbLookup returns every matching document's field or column value and @DbColumn a
// column of all entries in view order. A missing key is an error unless [FAILSILENT] is given, and
// a missing database is an error.
TEST_F(ViewTest, FormulaLookupsReadViews) {
  MakeView("Metadata", "SELECT Form = \"Meta\"", {"MetaName", "MetaList"});
  Doc({{"Form", "Meta"}, {"MetaName", "OtherDomains"}, {"MetaList", "acme.de"}});
  Doc({{"Form", "Meta"}, {"MetaName", "OtherDomains"}, {"MetaList", "acme.fr"}});
  Doc({{"Form", "Meta"}, {"MetaName", "TextOnly"}, {"MetaList", "@pager"}});
  EXPECT_EQ(Eval("@DbLookup(\"\":\"NoCache\"; \"\":\"v.nsf\"; \"Metadata\"; \"otherdomains\"; "
                 "\"MetaList\")"),
            "acme.de:acme.fr");
  // A numeric fifth argument reads view column 2 instead of a field.
  EXPECT_EQ(Eval("@DbLookup(\"\"; \"\":\"v.nsf\"; \"Metadata\"; \"TextOnly\"; 2)"), "@pager");
  // OtherDomains appears twice, once per document, before TextOnly in key order.
  EXPECT_EQ(Eval("@DbColumn(\"\"; \"\":\"v.nsf\"; \"Metadata\"; 1)"),
            "OtherDomains:OtherDomains:TextOnly");
  EXPECT_EQ(Eval("@IsError(@DbLookup(\"\"; \"\":\"v.nsf\"; \"Metadata\"; \"none\"; 1))"), "1");
  EXPECT_EQ(Eval("@DbLookup(\"\"; \"\":\"v.nsf\"; \"Metadata\"; \"none\"; 1; [FAILSILENT])"), "");
  // missing.nsf cannot be opened, so evaluation fails.
  EXPECT_NE(Eval("@DbLookup(\"\"; \"\":\"missing.nsf\"; \"Metadata\"; \"x\"; 1)").find("<error"),
            std::string::npos);
  // Values of different types from several documents come back as texts.
  Doc({{"Form", "Meta"}, {"MetaName", "Mixed"}, {"MetaList", "first"}});
  {
    UniqueNote n;
    EXPECT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "Form", "Meta"), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "MetaName", "Mixed"), NOERROR);
    TIMEDATE when;
    ASSERT_EQ(ConvertTextToTIMEDATE("2026-12-12", &when), NOERROR);
    EXPECT_EQ(NSFItemSetTime(n.get(), "MetaList", when), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
  }
  // The text and the time from two documents merge into one text list, with the time in its text
  // form.
  EXPECT_EQ(Eval("@DbLookup(\"\"; \"\":\"v.nsf\"; \"Metadata\"; \"Mixed\"; \"MetaList\")"),
            "first:2026-12-12");
}

}  // namespace
}  // namespace platform

#include "platform/view/view_index.h"

namespace platform::view {
namespace {

// The column values of view entries are stored in database files: their form is pinned.
TEST(ViewColumnsTest, StoredColumnValuesKeepTheirByteFormat) {
  // One three-byte column and one empty column. The stored bytes are the count 2 (u16 LE), the
  // length 3 (u32 LE) and the three bytes, then the length 0.
  const std::vector<std::vector<BYTE>> columns = {{0x00, 0x05, 'a'}, {}};
  const std::vector<BYTE> stored = {2, 0, 3, 0, 0, 0, 0x00, 0x05, 'a', 0, 0, 0, 0};
  EXPECT_EQ(EncodeColumns(columns), stored);
  std::vector<std::vector<BYTE>> back;
  ASSERT_EQ(DecodeColumns(stored, &back), NOERROR);
  EXPECT_EQ(back, columns);
  std::vector<BYTE> longer = stored;
  longer.push_back(0x7F);  // bytes after the last column are ignored
  ASSERT_EQ(DecodeColumns(longer, &back), NOERROR);
  EXPECT_EQ(back, columns);
  // Every shorter prefix is corrupt, from cut 0 with no count at all up to a final length missing
  // its last byte.
  for (size_t cut = 0; cut < stored.size(); ++cut) {
    EXPECT_EQ(DecodeColumns(std::span<const BYTE>(stored).first(cut), &back), ERR_VIEW_CORRUPT)
        << cut;
  }
}

}  // namespace
}  // namespace platform::view
