// MarkerAutomaton: a fixed set of exact, case-sensitive strings ("markers") found in one pass over
// UTF-16 text, however many there are (Aho-Corasick). The text is fed one code unit at a time;
// after each step the automaton tells the length of the longest marker that ends there.
//
// Layout: the characters that occur in markers are numbered (ASCII by a table, the others by a
// sorted list); every other character is class 0, which leads back to the root. States are
// numbered breadth first, so the shallow states, where a scan over text without markers spends
// nearly all of its steps, come first: those get a full row of transitions (one load per step),
// as many as fit in kDenseCells. The deeper states keep their trie edges sorted by class and
// fall back along their failure links until they reach a state with a row, so a step costs O(1)
// amortised and the tables stay small however long the markers are.
//
// Each marker belongs to one of kGroups groups; the lengths are kept per group, so that a search
// can leave groups out (markers that apply only to some texts) without a second automaton.
//
// Thread-safety: immutable once built; any number of threads may step through one automaton,
// each with its own State.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emailmime {

class MarkerAutomaton {
 public:
  using State = uint32_t;
  static constexpr int kGroups = 3;
  struct Marker {
    std::u16string text;
    int group = 0;  // 0 .. kGroups - 1
  };

  // How many transitions the rows of the shallow states hold at most, all rows together.
  static constexpr size_t kDenseCells = size_t{1} << 15;

  MarkerAutomaton() : MarkerAutomaton(std::vector<Marker>{}) {}
  // Empty markers are left out: they would match everywhere. `dense_cells` bounds the rows of
  // the shallow states (tests lower it to check the edges against the rows).
  explicit MarkerAutomaton(const std::vector<Marker>& markers, size_t dense_cells = kDenseCells);

  static constexpr State kStart = 0;
  State Step(State s, char16_t c) const {
    return StepClass(s, c < 128 ? ascii_class_[c] : OtherClass(c));
  }
  // The length of the longest marker ending in state s (0: none) among the groups whose bit
  // (1 << group) is set in `groups`.
  int32_t Longest(State s, uint32_t groups) const {
    if ((accepts_[s] & groups) == 0) return 0;  // most states end no marker
    int32_t n = 0;
    for (int g = 0; g < kGroups; ++g)
      if ((groups >> g & 1) != 0 && longest_[s][g] > n) n = longest_[s][g];
    return n;
  }
  // Whether some marker, of any group, ends in state s.
  bool Ends(State s) const { return accepts_[s] != 0; }
  int32_t max_length() const { return max_length_; }

  // Whether s is the start state or a state right below it (the first character of a marker).
  // From such a state, a character leads deeper only when it and the one before it open a marker
  // (OpeningPairs); otherwise the next state is Step(kStart, c). A caller can so step over text in
  // which no such pair occurs without the automaton, and know the state at the end.
  bool Shallow(State s) const { return s < shallow_end_; }
  // The first two characters of every marker of two or more.
  std::vector<std::pair<char16_t, char16_t>> OpeningPairs() const;

 private:
  uint32_t OtherClass(char16_t c) const;
  State StepClass(State s, uint32_t k) const {
    if (s < dense_states_) return dense_[s * classes_ + k];
    return SparseStep(s, k);
  }
  State SparseStep(State s, uint32_t k) const;

  uint32_t ascii_class_[128] = {};
  std::vector<char16_t> other_chars_;  // sorted; class = index + first_other_class_
  uint32_t first_other_class_ = 0;
  uint32_t classes_ = 1;
  std::vector<char16_t> class_char_;  // per class but 0, its character
  State dense_states_ = 1;            // states [0, dense_states_) have a row in dense_
  std::vector<State> dense_;          // per dense state, its transition for every class
  std::vector<uint32_t> edge_begin_;  // per state: its edges are [edge_begin_[s], [s + 1])
  std::vector<uint32_t> edge_class_;
  std::vector<State> edge_target_;
  std::vector<State> fail_;
  std::vector<std::array<int32_t, kGroups>> longest_;  // per state and group
  std::vector<uint8_t> accepts_;  // per state: bit g set when longest_[s][g] != 0
  State shallow_end_ = 1;         // breadth-first: the start state, then its children
  int32_t max_length_ = 0;
};

}  // namespace emailmime
