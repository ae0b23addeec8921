/*
 * Tests agents end to end on a fresh database per test. MakeAgent stores an agent design note and
 * Doc stores a document with Form and UserName; each test runs agents by name and checks the
 * summary and the saved documents.
 */
#include "platform/agent/agent.h"

#include <gtest/gtest.h>

#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

class AgentTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(NSFDbCreate("zoza.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("zoza.nsf", db_.out()), NOERROR);
  }
  void TearDown() override {
    // Closes the database before the base fixture's own teardown.
    db_.reset();
    DataDirTest::TearDown();
  }
  // An empty selection or a null enabled leaves that item out, so AgentOpen's defaults are
  // exercised.
  void MakeAgent(const std::string& title, const std::string& selection, const std::string& body,
                 const char* enabled = nullptr) {
    UniqueNote a;
    EXPECT_EQ(NSFNoteCreate(db_.get(), a.out()), NOERROR);
    NSFNoteSetClass(a.get(), NOTE_CLASS_FILTER);
    EXPECT_EQ(NSFItemSetText(a.get(), "$TITLE", title), NOERROR);
    if (!selection.empty()) {
      EXPECT_EQ(NSFItemSetText(a.get(), "$AgentSelection", selection), NOERROR);
    }
    EXPECT_EQ(NSFItemSetText(a.get(), "$AgentFormula", body), NOERROR);
    if (enabled != nullptr) {
      EXPECT_EQ(NSFItemSetText(a.get(), "$AgentEnabled", enabled), NOERROR);
    }
    ASSERT_EQ(NSFNoteUpdate(a.get(), 0), NOERROR);
  }
  NOTEID Doc(const std::string& form, const std::string& user) {
    UniqueNote n;
    EXPECT_EQ(NSFNoteCreate(db_.get(), n.out()), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "Form", form), NOERROR);
    EXPECT_EQ(NSFItemSetText(n.get(), "UserName", user), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(n.get(), 0), NOERROR);
    return NSFNoteGetId(n.get());
  }
  UniqueDb db_;
};

TEST_F(AgentTest, RunsByNameOverSelectedDocumentsAndSavesTheirChanges) {
  MakeAgent("ProcessStage1|Stage1", "SELECT Form = \"UserLog\"",
            "FIELD BBProcessed := \"Y\"; \"processed \" + UserName");
  NOTEID a = Doc("UserLog", "Jane");
  NOTEID b = Doc("UserLog", "Joe");
  NOTEID c = Doc("Config", "Nobody");
  AgentRunSummary summary;
  // The lower-case name finds "ProcessStage1", and the Config document is not selected.
  ASSERT_EQ(AgentRunByName(db_.get(), "processstage1", &summary), NOERROR);
  EXPECT_EQ(summary.selected, 2u);
  EXPECT_EQ(summary.modified, 2u);
  EXPECT_EQ(summary.output, "processed Jane\nprocessed Joe\n");
  for (NOTEID id : {a, b, c}) {
    UniqueNote n;
    EXPECT_EQ(NSFNoteOpen(db_.get(), id, 0, n.out()), NOERROR);
    // Only the selected documents carry the item that the body assigned.
    EXPECT_EQ(NSFItemGetTextString(n.get(), "BBProcessed").has_value(), id != c);
  }
  EXPECT_EQ(AgentRunByName(db_.get(), "Stage1", &summary), NOERROR);  // by alias
}

TEST_F(AgentTest, MissingBrokenDisabledAndFailingAgentsGiveClearStatus) {
  AgentRunSummary summary;
  EXPECT_EQ(AgentRunByName(db_.get(), "DeleteBBLocal", &summary), ERR_AGENT_NOT_FOUND);
  // The unbalanced formula fails to compile, which AgentOpen reports as ERR_AGENT_BAD_DESIGN.
  MakeAgent("Broken", "", "FIELD X := (");
  EXPECT_EQ(AgentRunByName(db_.get(), "Broken", &summary), ERR_AGENT_BAD_DESIGN);
  MakeAgent("Off", "", "FIELD X := 1", "0");
  EXPECT_EQ(AgentRunByName(db_.get(), "Off", &summary), ERR_AGENT_FAILED);
  // Without a document the failing body would never be evaluated, and the run would succeed.
  Doc("UserLog", "Jane");
  MakeAgent("Fails", "", "@Error");
  EXPECT_EQ(AgentRunByName(db_.get(), "Fails", &summary), ERR_AGENT_FAILED);
  // The summary carries the failure message although the run failed.
  EXPECT_FALSE(summary.output.empty());
}

}  // namespace
}  // namespace platform
