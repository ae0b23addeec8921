// Test support for the formula tests: compile-and-evaluate in one call, a printable form of
// results, and a fixture with a real note in a database of a fresh data directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/formula/formula.h"
#include "platform/storage/nsf.h"
#include "platform/testing/temp_dir.h"

namespace platform::formula_testing {

struct Outcome {
  STATUS compile = NOERROR;
  CompileError error;
  STATUS status = NOERROR;
  FormulaResult result;
  bool matches = false;
  bool modified = false;
};

inline Outcome Evaluate(std::string_view utf8, NOTEHANDLE note = NULLHANDLE) {
  Outcome r;
  UniqueFormula f;
  r.compile = NSFFormulaCompileUtf8(utf8, f.out(), &r.error);
  if (r.compile != NOERROR) return r;
  UniqueCompute c;
  EXPECT_EQ(NSFComputeStart(f.get(), c.out()), NOERROR);
  r.status = NSFComputeEvaluate(c.get(), note, &r.result, &r.matches, &r.modified);
  return r;
}

// Texts quoted and numbers plain, joined by ':'; "error: <message>" for an error value and
// "compile: <message>" when the formula did not compile.
inline std::string Show(const FormulaValue& v) {
  std::string s;
  auto sep = [&] {
    if (!s.empty()) s += ":";
  };
  switch (v.type) {
    case FormulaType::kText:
      for (const std::string& t : v.text) {
        sep();
        s += "\"" + t + "\"";
      }
      break;
    case FormulaType::kNumber:
      for (double d : v.number) {
        sep();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", d);
        s += buf;
      }
      break;
    case FormulaType::kTime:
      for (const TIMEDATE& t : v.time) {
        sep();
        s += "time(" + std::to_string(t.Innards[1]) + "," + std::to_string(t.Innards[0]) + ")";
      }
      break;
    case FormulaType::kError:
      s = "error: " + v.error;
      break;
  }
  return s;
}

inline std::string Show(const Outcome& r) {
  if (r.compile != NOERROR) return "compile: " + r.error.text;
  return Show(r.result.value);
}

inline std::string Eval(std::string_view utf8, NOTEHANDLE note = NULLHANDLE) {
  return Show(Evaluate(utf8, note));
}

// A data directory with one database and one (stored) note D:
// Form="Memo", Subject="Q3 [nosign] report", SendTo="CN=John
// Doe/OU=Sales/O=Acme":"jane@example.com", Count=3; no Dept item.
class NoteTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(NSFDbCreate("test.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("test.nsf", db_.out()), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db_.get(), note_.out()), NOERROR);
    ASSERT_EQ(NSFItemSetText(note_.get(), "Form", "Memo"), NOERROR);
    ASSERT_EQ(NSFItemSetText(note_.get(), "Subject", "Q3 [nosign] report"), NOERROR);
    ASSERT_EQ(NSFItemSetTextList(note_.get(), "SendTo",
                                 {"CN=John Doe/OU=Sales/O=Acme", "jane@example.com"}),
              NOERROR);
    ASSERT_EQ(NSFItemSetNumber(note_.get(), "Count", 3), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note_.get(), 0), NOERROR);
  }
  void TearDown() override {
    note_.reset();
    db_.reset();
    DataDirTest::TearDown();
  }
  NOTEHANDLE note() const { return note_.get(); }
  std::string EvalOnNote(std::string_view utf8) { return Eval(utf8, note()); }

  UniqueDb db_;
  UniqueNote note_;
};

// Table tests: each formula's printed result (Eval) against the expected text.
struct Case {
  const char* formula;
  const char* expected;
};

inline void ExpectAll(std::initializer_list<Case> cases, NOTEHANDLE note = NULLHANDLE) {
  for (const Case& c : cases) EXPECT_EQ(Eval(c.formula, note), c.expected) << c.formula;
}

inline const std::string kTypeError = std::string("error: ") + std::string(kErrIncorrectType);

}  // namespace platform::formula_testing
