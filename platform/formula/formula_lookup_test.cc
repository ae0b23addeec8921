// @DbLookup, @DbColumn, @NameLookup and @UserNamesList through providers registered the way the
// view and directory modules register theirs.
#include <map>

#include "platform/formula/formula_test_util.h"

namespace platform::formula_testing {
namespace {

// A view keyed by its first column, holding one text per entry; records the last request.
class FakeViews : public FormulaViewProvider {
 public:
  // Only the first text of the request key is used. With partial_match an entry key must start
  // with it (rfind at position 0); otherwise it must equal it. So "ann" partially matches "ann"
  // and "anna", giving "Sales":"Legal" in multimap key order.
  STATUS DbLookup(const FormulaViewRequest& req, FormulaValue* out) override {
    last = req;
    // Every view name other than "People" is reported as missing, which the @IsError case relies
    // on.
    if (req.view != "People") return ERR_VIEW_NOT_FOUND;
    std::vector<std::string> hits;
    for (const auto& [key, value] : entries) {
      bool match = req.partial_match ? key.rfind(req.key.text[0], 0) == 0 : key == req.key.text[0];
      if (match) hits.push_back(req.return_document_unique_id ? "UNID-" + key : value);
    }
    // The tests expect no hit to show as "Entry not found in index", or as "" with [FAILSILENT].
    if (hits.empty()) return ERR_VIEW_KEY_NOT_FOUND;
    *out = FormulaValue::TextList(hits);
    return NOERROR;
  }
  // Ignores the requested column and returns every key in multimap order, so the column-1 call
  // sees "ann":"anna":"bob".
  STATUS DbColumn(const FormulaViewRequest& req, FormulaValue* out) override {
    last = req;
    std::vector<std::string> keys;
    for (const auto& e : entries) keys.push_back(e.first);
    *out = FormulaValue::TextList(keys);
    return NOERROR;
  }
  std::multimap<std::string, std::string> entries{
      {"ann", "Sales"}, {"anna", "Legal"}, {"bob", "IT"}};
  // Copy of the last request, read by the tests to check how formula arguments were mapped onto
  // request fields.
  FormulaViewRequest last;
};

class FakeDirectory : public FormulaDirectoryProvider {
 public:
  // Puts the given user first, so the test can see which name the evaluator passed in.
  STATUS UserNamesList(const std::string& user, std::vector<std::string>* out) override {
    *out = {user, "*", "Sales Team"};
    return NOERROR;
  }
  STATUS NameLookup(const std::string& user, const std::string& item, bool,
                    FormulaValue* out) override {
    // Only user "jdoe" with item "FullName" is found, and the exhaustive flag is ignored. Anything
    // else returns ERR_NAME_NOT_FOUND, which the test expects to come back as "".
    if (user != "jdoe" || item != "FullName") return ERR_NAME_NOT_FOUND;
    *out = FormulaValue::TextList({"CN=John Doe/O=Acme", "John Doe"});
    return NOERROR;
  }
};

class LookupTest : public NoteTest {
 protected:
  // The view and directory modules register the real providers when the library loads; each test
  // starts without any and the real ones come back afterwards.
  void SetUp() override {
    NoteTest::SetUp();
    saved_views_ = GetFormulaViewProvider();
    saved_directory_ = GetFormulaDirectoryProvider();
    SetFormulaViewProvider(nullptr);
    SetFormulaDirectoryProvider(nullptr);
  }
  void TearDown() override {
    // Restores the saved providers before the base class tears down, reversing the order of SetUp.
    SetFormulaViewProvider(saved_views_);
    SetFormulaDirectoryProvider(saved_directory_);
    NoteTest::TearDown();
  }

 private:
  std::shared_ptr<FormulaViewProvider> saved_views_;
  std::shared_ptr<FormulaDirectoryProvider> saved_directory_;
};

TEST_F(LookupTest, WithoutProvidersTheFunctionsSaySoAsErrors) {
  EXPECT_EQ(EvalOnNote(R"(@DbLookup(""; ""; "People"; "ann"; 2))"),
            "error: @DbLookup is not available: no view service is registered");
  EXPECT_EQ(EvalOnNote(R"(@DbColumn(""; ""; "People"; 1))"),
            "error: @DbColumn is not available: no view service is registered");
  EXPECT_EQ(EvalOnNote("@UserNamesList"),
            "error: @UserNamesList is not available: no directory is registered");
  EXPECT_EQ(EvalOnNote(R"(@NameLookup([NoUpdate]; "jdoe"; "FullName"))"),
            "error: @NameLookup is not available: no directory is registered");
}

TEST_F(LookupTest, DbLookupPassesTheRequestAndMapsMisses) {
  auto views = std::make_shared<FakeViews>();
  SetFormulaViewProvider(views);
  // "Srv/Acme":"names.nsf" is a two-element list expected to split into server and database, and
  // "":"NoCache" is expected to set no_cache. current_db should be the test note's database.
  EXPECT_EQ(
      EvalOnNote(R"(@DbLookup("":"NoCache"; "Srv/Acme":"names.nsf"; "People"; "ann"; "Dept"))"),
      R"("Sales")");
  EXPECT_EQ(views->last.server, "Srv/Acme");
  EXPECT_EQ(views->last.database, "names.nsf");
  EXPECT_EQ(views->last.field, "Dept");
  EXPECT_TRUE(views->last.no_cache);
  EXPECT_EQ(views->last.current_db, db_.get());

  // A number in the fifth argument selects a column instead of a field, and an empty database
  // argument leaves database empty.
  EXPECT_EQ(EvalOnNote(R"(@DbLookup(""; ""; "People"; "ann"; 2; [PARTIALMATCH]))"),
            R"("Sales":"Legal")");
  EXPECT_EQ(views->last.column, 2);
  EXPECT_TRUE(views->last.database.empty());
  EXPECT_EQ(EvalOnNote(R"(@DbLookup(""; ""; "People"; "bob"; 1; [RETURNDOCUMENTUNIQUEID]))"),
            R"("UNID-bob")");

  EXPECT_EQ(EvalOnNote(R"(@DbLookup(""; ""; "People"; "zed"; 2))"),
            "error: Entry not found in index");
  EXPECT_EQ(EvalOnNote(R"(@DbLookup(""; ""; "People"; "zed"; 2; [FAILSILENT]))"), R"("")");
  // A missing view must give an error value, checked through @IsError rather than by its text.
  EXPECT_EQ(EvalOnNote(R"(@IsError(@DbLookup(""; ""; "Nope"; "ann"; 2)))"), "1");
  // A class of "ODBC" must yield an error value rather than a lookup result.
  EXPECT_EQ(EvalOnNote(R"(@DbLookup("ODBC"; ""; "People"; "ann"; 2))"),
            "error: @DbLookup: only Notes databases can be read");
  EXPECT_EQ(EvalOnNote(R"(@DbColumn(""; ""; "People"; 1))"), R"("ann":"anna":"bob")");
}

TEST_F(LookupTest, DirectoryFunctionsUseTheRunningUser) {
  SetFormulaDirectoryProvider(std::make_shared<FakeDirectory>());
  dir().Write("notes.ini", "ServerName=Mail1/Acme\n");
  // With ServerName=Mail1/Acme in notes.ini, the user handed to the directory is expected in
  // canonical form, "CN=Mail1/O=Acme".
  EXPECT_EQ(EvalOnNote("@UserNamesList"), R"("CN=Mail1/O=Acme":"*":"Sales Team")");
  EXPECT_EQ(EvalOnNote(R"(@NameLookup([Exhaustive]; "jdoe"; "FullName"))"),
            R"("CN=John Doe/O=Acme":"John Doe")");
  EXPECT_EQ(EvalOnNote(R"(@NameLookup([NoUpdate]; "nobody"; "FullName"))"), R"("")");
}

}  // namespace
}  // namespace platform::formula_testing
