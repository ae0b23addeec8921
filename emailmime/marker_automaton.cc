#include "emailmime/marker_automaton.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <span>

namespace emailmime {

MarkerAutomaton::MarkerAutomaton(const std::vector<Marker>& markers, size_t dense_cells) {
  // Character classes, in code unit order. A bit per code unit finds them in one pass: sorting
  // every character of some hundred markers cost more than the rest of the classes together.
  std::vector<uint64_t> seen(65536 / 64, 0);
  for (const Marker& m : markers)
    for (char16_t c : m.text) seen[c >> 6] |= uint64_t{1} << (c & 63);
  std::vector<char16_t> chars;
  for (size_t w = 0; w < seen.size(); ++w)
    for (uint64_t bits = seen[w]; bits != 0; bits &= bits - 1)
      chars.push_back(static_cast<char16_t>(w << 6 | static_cast<size_t>(std::countr_zero(bits))));
  for (char16_t c : chars) {
    if (c < 128) {
      ascii_class_[c] = classes_++;
    } else {
      other_chars_.push_back(c);
    }
  }
  first_other_class_ = classes_;
  classes_ += static_cast<uint32_t>(other_chars_.size());
  auto class_of = [this](char16_t c) { return c < 128 ? ascii_class_[c] : OtherClass(c); };
  class_char_.assign(classes_, 0);
  for (char16_t c : chars) class_char_[class_of(c)] = c;

  // The trie, built from the markers in sorted order: a marker shares with every earlier one at
  // most the prefix it shares with the one just before it, so the states of that prefix are
  // taken over from the previous marker's path and the rest are new. Each state's children are
  // then made in class order, and no state needs a container of its own (building the automata
  // runs once per process start of a mail pipe).
  std::vector<std::pair<std::vector<uint32_t>, const Marker*>> sorted;
  sorted.reserve(markers.size());
  for (const Marker& m : markers) {
    if (m.text.empty()) continue;
    std::vector<uint32_t> key;
    key.reserve(m.text.size());
    for (char16_t c : m.text) key.push_back(class_of(c));
    sorted.emplace_back(std::move(key), &m);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  struct Edge {
    State parent;
    uint32_t k;
    State child;
  };
  std::vector<Edge> edges;
  std::vector<std::array<int32_t, kGroups>> longest(1);
  std::vector<State> path{kStart};  // path[d]: the state after the previous marker's first d
  const std::vector<uint32_t>* prev = nullptr;
  for (const auto& [key, m] : sorted) {
    size_t common = 0;
    if (prev != nullptr)
      while (common < key.size() && common < prev->size() && key[common] == (*prev)[common])
        ++common;
    path.resize(common + 1);
    for (size_t d = common; d < key.size(); ++d) {
      const State child = static_cast<State>(longest.size());
      longest.push_back({});
      edges.push_back({path[d], key[d], child});
      path.push_back(child);
    }
    const int32_t n = static_cast<int32_t>(m->text.size());
    int32_t& out = longest[path[key.size()]][std::clamp(m->group, 0, kGroups - 1)];
    out = std::max(out, n);
    max_length_ = std::max(max_length_, n);
    prev = &key;
  }
  // Children per state, in class order.
  const size_t n = longest.size();
  std::vector<uint32_t> kids_begin(n + 1, 0);
  for (const Edge& e : edges) ++kids_begin[e.parent + 1];
  for (size_t s = 0; s < n; ++s) kids_begin[s + 1] += kids_begin[s];
  std::vector<std::pair<uint32_t, State>> kids(edges.size());
  {
    std::vector<uint32_t> fill(kids_begin.begin(), kids_begin.end() - 1);
    for (const Edge& e : edges) kids[fill[e.parent]++] = {e.k, e.child};
  }
  auto children = [&](State s) {
    return std::span<const std::pair<uint32_t, State>>(kids.data() + kids_begin[s],
                                                       kids_begin[s + 1] - kids_begin[s]);
  };

  // Breadth-first numbering: a state's failure state and its parent come before it.
  std::vector<State> order{kStart};
  order.reserve(n);
  for (size_t i = 0; i < order.size(); ++i)
    for (const auto& [k, t] : children(order[i])) order.push_back(t);
  std::vector<State> id(n);
  for (size_t i = 0; i < n; ++i) id[order[i]] = static_cast<State>(i);

  // Flat edges, in the new numbering.
  edge_begin_.assign(n + 1, 0);
  longest_.assign(n, {});
  for (size_t s = 0; s < n; ++s) {
    edge_begin_[s] = static_cast<uint32_t>(edge_class_.size());
    for (const auto& [k, t] : children(order[s])) {
      edge_class_.push_back(k);
      edge_target_.push_back(id[t]);
    }
    longest_[s] = longest[order[s]];
  }
  edge_begin_[n] = static_cast<uint32_t>(edge_class_.size());
  shallow_end_ = 1 + edge_begin_[1];  // the start state's children are numbered right after it

  // Failure links and rows in that order, in one pass. A child t of s by class k fails to where
  // the automaton steps from s's failure state by k; that state and every state on its failure
  // chain are shallower than t, so their links, and the rows of the dense ones, are made by
  // then, and the step costs what a step over text costs (walking the failure chain with a
  // search of the edges at each state cost a million instructions at each process start). A row
  // is a state's trie edges over its failure state's row (for the root: over itself). Each state
  // also reports the markers its failure state reports.
  dense_states_ = static_cast<State>(std::clamp<size_t>(dense_cells / classes_, 1, n));
  dense_.assign(static_cast<size_t>(dense_states_) * classes_, kStart);
  fail_.assign(n, kStart);
  for (State s = 0; s < n; ++s) {
    if (s < dense_states_) {
      State* row = &dense_[static_cast<size_t>(s) * classes_];
      if (s != kStart) {
        const State* fail_row = &dense_[static_cast<size_t>(fail_[s]) * classes_];
        std::copy(fail_row, fail_row + classes_, row);
      }
      for (uint32_t e = edge_begin_[s]; e < edge_begin_[s + 1]; ++e)
        row[edge_class_[e]] = edge_target_[e];
    }
    for (uint32_t e = edge_begin_[s]; e < edge_begin_[s + 1]; ++e) {
      const State t = edge_target_[e];
      if (s != kStart) fail_[t] = StepClass(fail_[s], edge_class_[e]);
      for (int g = 0; g < kGroups; ++g)
        longest_[t][g] = std::max(longest_[t][g], longest_[fail_[t]][g]);
    }
  }
  accepts_.assign(n, 0);
  for (size_t s = 0; s < n; ++s)
    for (int g = 0; g < kGroups; ++g)
      if (longest_[s][g] != 0) accepts_[s] |= static_cast<uint8_t>(1u << g);
}

std::vector<std::pair<char16_t, char16_t>> MarkerAutomaton::OpeningPairs() const {
  std::vector<std::pair<char16_t, char16_t>> out;
  for (uint32_t e = edge_begin_[kStart]; e < edge_begin_[kStart + 1]; ++e) {
    const State first = edge_target_[e];
    for (uint32_t e2 = edge_begin_[first]; e2 < edge_begin_[first + 1]; ++e2)
      out.emplace_back(class_char_[edge_class_[e]], class_char_[edge_class_[e2]]);
  }
  return out;
}

uint32_t MarkerAutomaton::OtherClass(char16_t c) const {
  auto it = std::lower_bound(other_chars_.begin(), other_chars_.end(), c);
  if (it == other_chars_.end() || *it != c) return 0;
  return first_other_class_ + static_cast<uint32_t>(it - other_chars_.begin());
}

MarkerAutomaton::State MarkerAutomaton::SparseStep(State s, uint32_t k) const {
  if (k == 0) return kStart;
  while (s >= dense_states_) {
    const auto begin = edge_class_.begin() + edge_begin_[s];
    const auto end = edge_class_.begin() + edge_begin_[s + 1];
    const auto it = std::lower_bound(begin, end, k);
    if (it != end && *it == k) return edge_target_[it - edge_class_.begin()];
    s = fail_[s];
  }
  return dense_[static_cast<size_t>(s) * classes_ + k];
}

}  // namespace emailmime
