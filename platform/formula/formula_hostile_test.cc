// Hostile and runaway formulas: every one ends in a STATUS or an error value, quickly, without
// a crash. Also: one compiled formula evaluated from several threads at once.
#include <chrono>
#include <random>
#include <thread>

#include "platform/formula/formula_limits.h"
#include "platform/formula/formula_test_util.h"

namespace platform::formula_testing {
namespace {

using Clock = std::chrono::steady_clock;

// Six shapes of 100000-deep nesting are built: parentheses, repeated unary minus, repeated '!',
// nested @If calls, a chain of '+', and chained subscripts. The compiler must refuse each with
// ERR_FORMULA_LIMIT, and a failure prints only the first 20 characters.
TEST(FormulaHostileTest, DeepNestingIsRefusedByTheCompiler) {
  const size_t n = 100000;
  const std::string nested[] = {
      std::string(n, '(') + "1" + std::string(n, ')'),
      std::string(n, '-') + "1",
      std::string(n, '!') + "1",
      [&] {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += "@If(1;";
        // The @If calls are never closed, yet ERR_FORMULA_LIMIT is expected, so the depth limit
        // must be reported rather than the missing ')'.
        return s + "1";
      }(),
      [&] {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += "1+";
        return s + "1";
      }(),
      [&] {
        std::string s = "x";
        for (size_t i = 0; i < n; ++i) s += "[1]";
        return s;
      }(),
  };
  for (const std::string& f : nested) {
    Outcome r = Evaluate(f);
    EXPECT_EQ(r.compile, ERR_FORMULA_LIMIT) << f.substr(0, 20);
  }
  // Nesting within the limit still works.
  int ok = formula::kMaxExpressionDepth / 2;
  EXPECT_EQ(Eval(std::string(ok, '(') + "7" + std::string(ok, ')')), "7");
  EXPECT_EQ(Eval(std::string(ok, '-') + "7"), ok % 2 ? "-7" : "7");
}

// Every prefix of the base formula only has to return. Then 3000 mutants are made from a fixed
// seed, each with one to four random replacements, deletions or insertions. Any mutant that is
// refused must report an offset inside its text and a non-empty message.
TEST(FormulaHostileTest, EveryPrefixAndMutationOfAFormulaIsHandled) {
  const std::string base =
      R"(REM {x}; DEFAULT D := "a"; t := @Explode("a,b;c" + {x\}y}; ",;"); )"
      R"(SELECT @If(@Contains(t; "b") & !(t = "z"); @Subset(t; -1)[1] + @Text(3:4 *+ 1); [6/30/97]) != "" | @Matches(D; "{a-z}*"))";
  ASSERT_EQ(Evaluate(base).compile, NOERROR) << Evaluate(base).error.text;
  for (size_t cut = 0; cut <= base.size(); ++cut) Evaluate(base.substr(0, cut));
  std::mt19937 rng(12345);
  // sizeof alphabet - 1 leaves out the terminating NUL, so the index picks only among the 24
  // visible characters.
  const char alphabet[] = "()[]{};:=!&|+-*/\"@\\ aZ19";
  for (int i = 0; i < 3000; ++i) {
    std::string f = base;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // f is never empty here, because it starts from the long base text and loses at most four
      // characters, so the modulo is never by zero.
      size_t pos = rng() % f.size();
      switch (rng() % 3) {
        case 0:
          f[pos] = alphabet[rng() % (sizeof alphabet - 1)];
          break;
        case 1:
          f.erase(pos, 1);
          break;
        default:
          f.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]);
          break;
      }
    }
    Outcome r = Evaluate(f);
    if (r.compile != NOERROR) {
      EXPECT_LE(r.error.offset, f.size()) << f;
      EXPECT_FALSE(r.error.text.empty()) << f;
    }
  }
}

TEST(FormulaHostileTest, HugeListsHitTheElementLimit) {
  auto start = Clock::now();
  // Ten elements permuted five times would grow to 100, 1000 and on up to 1000000 elements. The
  // run must stop with ERR_FORMULA_LIMIT and a TYPE_ERROR result whose message names the element
  // limit.
  Outcome r = Evaluate("l := 1:2:3:4:5:6:7:8:9:10; l *+ l *+ l *+ l *+ l *+ l");
  EXPECT_EQ(r.status, ERR_FORMULA_LIMIT);
  EXPECT_EQ(r.result.type, TYPE_ERROR);
  EXPECT_NE(r.result.value.error.find("element limit"), std::string::npos);

  // A quoted run of 1048576 commas given to @Explode must also be stopped at the limit, and the
  // one timer covers both cases within 10 seconds.
  std::string commas = std::string("\"").append(1 << 20, ',').append("\"");
  r = Evaluate("@Elements(@Explode(" + commas + "; \",\"; 1))");
  EXPECT_EQ(r.status, ERR_FORMULA_LIMIT);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(FormulaHostileTest, AMegabyteStringIsOrdinaryData) {
  std::string big = std::string("\"").append(1 << 20, 'a').append("\"");
  auto start = Clock::now();
  // 1 << 20 is 1048576. Uppercasing and appending "b" gives 1048577, and the all-'a' text holds no
  // "ab" and matches no pattern that ends in 'b'.
  EXPECT_EQ(Eval("@Length(" + big + ")"), "1048576");
  EXPECT_EQ(Eval("@Length(@UpperCase(" + big + ") + \"b\")"), "1048577");
  EXPECT_EQ(Eval("@Contains(" + big + "; \"ab\")"), "0");
  EXPECT_EQ(Eval("@Matches(" + big + "; \"*a*a*b\")"), "0");
  // Growth past the size limit is stopped, not attempted.
  Outcome r = Evaluate("@ReplaceSubstring(" + big + "; \"a\"; \"" + std::string(40, 'b') + "\")");
  EXPECT_EQ(r.status, ERR_FORMULA_LIMIT);
  // So is work past the step limit: matching the text against itself as a pattern.
  r = Evaluate("s := " + big + "; @Matches(s; s + \"*\")");
  EXPECT_EQ(r.status, ERR_FORMULA_LIMIT);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

TEST(FormulaHostileTest, OversizedTextAndErrorsNeverCrash) {
  std::string huge(formula::kMaxFormulaBytes + 1, ' ');
  huge += "1";
  EXPECT_EQ(Evaluate(huge).compile, ERR_FORMULA_LIMIT);
  EXPECT_EQ(Eval("1 / 0"), "error: Division by zero");
  EXPECT_EQ(Eval("@Subset(1/0; 1)"), "error: Division by zero");
  EXPECT_EQ(Eval("@Round(1; 0)"), "error: @Round: the rounding factor must not be 0");
  EXPECT_EQ(Eval("@Char(1E300)"), "error: @Char: the code must be between 0 and 255");
  EXPECT_EQ(Eval("@Date(1E300; 1; 1)"), R"("")");
  EXPECT_EQ(Eval("[1/1/9999] + 1E11"), "error: Time or date is out of range");
  EXPECT_EQ(Eval("@Adjust([1/1/2000]; 1E30; 0; 0; 0; 0; 0)"),
            "error: Time or date is out of range");
  EXPECT_EQ(Eval("@Word(\"a\"; \"\"; -9E18)"), R"("")");
  EXPECT_EQ(Eval("@Middle(\"abc\"; -5; -9E18)"), R"("")");
}

// Four threads each start their own computation from the one compiled formula and evaluate it 300
// times. Sorting "c":"b":"a" and joining with "-" gives "a-b-c", followed by the element count 3.
// Mismatches go into an atomic shared by all threads and are checked once, after every join.
TEST(FormulaHostileTest, OneFormulaEvaluatedFromManyThreads) {
  UniqueFormula f;
  ASSERT_EQ(NSFFormulaCompileUtf8(
                R"(x := @Explode("c b a"); @Implode(@Sort(x); "-") + @Text(@Elements(x)))", f.out(),
                nullptr),
            NOERROR);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      UniqueCompute c;
      if (NSFComputeStart(f.get(), c.out()) != NOERROR) {
        ++wrong;
        return;
      }
      for (int i = 0; i < 300; ++i) {
        FormulaResult r;
        if (NSFComputeEvaluate(c.get(), NULLHANDLE, &r, nullptr, nullptr) != NOERROR ||
            Show(r.value) != R"("a-b-c3")") {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace platform::formula_testing
