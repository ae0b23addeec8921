// Limits that keep hostile or runaway formulas from exhausting the stack, memory or time of the
// server process that evaluates them. Constant data; thread-neutral.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::formula {

// Formula text accepted by the compiler (a 1 MB string constant still fits).
inline constexpr size_t kMaxFormulaBytes = 4u << 20;
// Depth of the expression tree: parentheses, nested calls, operator chains. Evaluation recurses
// along it, so this also bounds the evaluator's stack use.
inline constexpr int kMaxExpressionDepth = 200;
// Arguments of one @function call (@If takes 99 condition/value pairs and an else value).
inline constexpr size_t kMaxArguments = 255;
// Elements of one list value.
inline constexpr size_t kMaxListElements = 100000;
// Bytes of text held by one value.
inline constexpr size_t kMaxValueBytes = 16u << 20;
// Work units of one evaluation: one per node evaluated plus one per element or character handled
// by operators and functions that scale with their input.
inline constexpr uint64_t kMaxEvalSteps = 50'000'000;

}  // namespace platform::formula
