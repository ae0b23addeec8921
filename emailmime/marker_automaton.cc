#include "emailmime/marker_automaton.h"

#include <algorithm>
#include <deque>
#include <map>

namespace emailmime {

MarkerAutomaton::MarkerAutomaton(const std::vector<Marker>& markers) {
  // Character classes.
  std::vector<char16_t> chars;
  for (const Marker& m : markers) chars.insert(chars.end(), m.text.begin(), m.text.end());
  std::sort(chars.begin(), chars.end());
  chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
  for (char16_t c : chars) {
    if (c < 128) {
      ascii_class_[c] = classes_++;
    } else {
      other_chars_.push_back(c);
    }
  }
  first_other_class_ = classes_;
  classes_ += static_cast<uint32_t>(other_chars_.size());

  // The trie, with ordered edges while it is built.
  std::vector<std::map<uint32_t, State>> trie(1);
  longest_.assign(1, {});
  for (const Marker& m : markers) {
    if (m.text.empty()) continue;
    State s = kStart;
    for (char16_t c : m.text) {
      const uint32_t k = ClassOf(c);
      auto it = trie[s].find(k);
      if (it == trie[s].end()) {
        trie.emplace_back();
        longest_.push_back({});
        it = trie[s].emplace(k, static_cast<State>(trie.size() - 1)).first;
      }
      s = it->second;
    }
    const int32_t n = static_cast<int32_t>(m.text.size());
    int32_t& out = longest_[s][std::clamp(m.group, 0, kGroups - 1)];
    out = std::max(out, n);
    max_length_ = std::max(max_length_, n);
  }

  // Flat edges.
  edge_begin_.assign(trie.size() + 1, 0);
  for (size_t s = 0; s < trie.size(); ++s) {
    edge_begin_[s] = static_cast<uint32_t>(edge_class_.size());
    for (const auto& [k, t] : trie[s]) {
      edge_class_.push_back(k);
      edge_target_.push_back(t);
    }
  }
  edge_begin_[trie.size()] = static_cast<uint32_t>(edge_class_.size());

  // Failure links breadth first; each state also reports the markers its failure state reports.
  fail_.assign(trie.size(), kStart);
  root_.assign(classes_, kStart);
  std::deque<State> queue;
  for (const auto& [k, t] : trie[kStart]) {
    root_[k] = t;
    queue.push_back(t);
  }
  while (!queue.empty()) {
    const State s = queue.front();
    queue.pop_front();
    for (const auto& [k, t] : trie[s]) {
      // s is never the root here, so its failure state is a shorter suffix than s itself.
      for (State f = fail_[s];; f = fail_[f]) {
        auto it = trie[f].find(k);
        if (it != trie[f].end()) {
          fail_[t] = it->second;
          break;
        }
        if (f == kStart) break;
      }
      for (int g = 0; g < kGroups; ++g)
        longest_[t][g] = std::max(longest_[t][g], longest_[fail_[t]][g]);
      queue.push_back(t);
    }
  }
}

uint32_t MarkerAutomaton::ClassOf(char16_t c) const {
  if (c < 128) return ascii_class_[c];
  auto it = std::lower_bound(other_chars_.begin(), other_chars_.end(), c);
  if (it == other_chars_.end() || *it != c) return 0;
  return first_other_class_ + static_cast<uint32_t>(it - other_chars_.begin());
}

MarkerAutomaton::State MarkerAutomaton::Step(State s, char16_t c) const {
  const uint32_t k = ClassOf(c);
  if (k == 0) return kStart;
  while (s != kStart) {
    const auto begin = edge_class_.begin() + edge_begin_[s];
    const auto end = edge_class_.begin() + edge_begin_[s + 1];
    const auto it = std::lower_bound(begin, end, k);
    if (it != end && *it == k) return edge_target_[it - edge_class_.begin()];
    s = fail_[s];
  }
  return root_[k];
}

}  // namespace emailmime
