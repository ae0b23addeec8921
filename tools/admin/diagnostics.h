// Diagnostics of the administration commands: where in which input file something is wrong, in
// which document and item, and what. Library functions return a STATUS and add one Diagnostic
// per problem they found, so that an administrator sees every mistake of a file in one run.
//
// Plain data; a Diagnostics list belongs to one caller.
#pragma once

#include <string>
#include <vector>

namespace zoza::admin {

struct Diagnostic {
  std::string file;      // input file, as the administrator named it; empty when none
  int line = 0;          // 1-based; 0 when not known
  int column = 0;        // 1-based; 0 when not known
  std::string document;  // e.g. `configuration "DEFAULT"`; empty when none
  std::string item;      // item or attribute name; empty when none
  std::string message;

  // "file:line:column: document: item: message", leaving out the parts that are empty.
  std::string Format() const;
};

class Diagnostics {
 public:
  void Add(Diagnostic d) { list_.push_back(std::move(d)); }
  // A problem that concerns no particular place.
  void Add(std::string message) { list_.push_back(Diagnostic{.message = std::move(message)}); }
  bool empty() const { return list_.empty(); }
  size_t size() const { return list_.size(); }
  const std::vector<Diagnostic>& list() const { return list_; }
  // Every diagnostic formatted, one per line.
  std::string Text() const;
  // True when any diagnostic's formatted text contains `needle` (for tests).
  bool Contains(const std::string& needle) const;

 private:
  std::vector<Diagnostic> list_;
};

}  // namespace zoza::admin
