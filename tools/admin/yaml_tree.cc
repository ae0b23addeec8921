/*
 * Parses YAML through libyaml's event interface into a flat vector of records, each listing its
 * children by index, and hands out Nodes that are only a tree pointer and an index. Parse keeps a
 * stack of open collections and a map of anchors: each new node is appended and attached to the
 * innermost open collection, an alias attaches an index already stored, and the first document end
 * stops the walk. A Node reads the record at its index, so it holds only while its Tree lives and
 * is not parsed again.
 */
#include "tools/admin/yaml_tree.h"

#include <yaml.h>

#include <unordered_map>

namespace zoza::admin::yaml {
namespace {

const std::string& Empty() {
  // Allocated and never destroyed, so the reference returned for a missing node stays valid even
  // during static destruction.
  static const std::string* e = new std::string();
  return *e;
}

bool IsNullText(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

Mark MarkOf(const yaml_mark_t& m) {
  return Mark{static_cast<int>(m.line), static_cast<int>(m.column)};
}

// Where a byte offset lies, for errors that libyaml reports by offset only (bad encoding).
Mark MarkAtOffset(std::string_view text, size_t offset) {
  Mark m;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++m.line;
      m.column = 0;
    } else {
      ++m.column;
    }
  }
  return m;
}

std::string TagOf(const yaml_char_t* tag, bool plain) {
  if (tag != nullptr) return reinterpret_cast<const char*>(tag);
  // Collections pass plain as true, so an untagged mapping or sequence also reads "?".
  return plain ? "?" : "!";
}

class Parser {
 public:
  // ok_ records whether libyaml set up the parser, so the destructor frees only a parser that was
  // set up.
  Parser() { ok_ = yaml_parser_initialize(&p_) != 0; }
  ~Parser() {
    if (ok_) yaml_parser_delete(&p_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  bool ok() const { return ok_; }
  yaml_parser_t* get() { return &p_; }

 private:
  yaml_parser_t p_;
  bool ok_ = false;
};

}  // namespace

bool Tree::Parse(std::string_view text, SyntaxError* error) {
  // Cleared first, so a reused Tree keeps no earlier nodes; fail clears again, which leaves Root()
  // a default Node after an error.
  records_.clear();
  Parser parser;
  if (!parser.ok()) {
    *error = SyntaxError{{}, "out of memory"};
    return false;
  }
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  struct Open {
    uint32_t index;
    std::string anchor;
  };
  std::vector<Open> open;
  std::unordered_map<std::string, uint32_t> anchors;
  auto fail = [&](Mark at, std::string message) {
    *error = SyntaxError{at, std::move(message)};
    records_.clear();
    return false;
  };
  // Adds a node to the collection being read (the first node is the root).
  auto attach = [&](uint32_t index) {
    // Only the first node meets an empty stack, which makes it record 0, the root.
    if (!open.empty()) records_[open.back().index].children.push_back(index);
  };
  auto add = [&](Kind kind, const yaml_event_t& e, std::string tag) {
    Record r;
    r.kind = kind;
    r.mark = MarkOf(e.start_mark);
    r.tag = std::move(tag);
    records_.push_back(std::move(r));
    uint32_t index = static_cast<uint32_t>(records_.size() - 1);
    attach(index);
    return index;
  };
  auto anchor_of = [](const yaml_char_t* a) {
    return a == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(a));
  };

  for (;;) {
    yaml_event_t e;
    if (!yaml_parser_parse(parser.get(), &e)) {
      const yaml_parser_t& p = *parser.get();
      std::string message = p.problem != nullptr ? p.problem : "not well-formed YAML";
      if (p.context != nullptr) message += std::string(" ") + p.context;
      // Encoding errors come from libyaml's reader with a byte offset only; other errors carry a
      // line and a column.
      Mark at = p.error == YAML_READER_ERROR ? MarkAtOffset(text, p.problem_offset)
                                             : MarkOf(p.problem_mark);
      return fail(at, message);
    }
    // The event owns libyaml memory; it is released on every path out of this iteration.
    struct Release {
      yaml_event_t* e;
      ~Release() { yaml_event_delete(e); }
    } release{&e};
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        // An empty stream ends before any node, so one default record, a null, becomes the root;
        // "" therefore reads as null.
        if (records_.empty()) records_.push_back(Record{});
        return true;
      case YAML_ALIAS_EVENT: {
        auto it = anchors.find(anchor_of(e.data.alias.anchor));
        if (it == anchors.end())
          return fail(MarkOf(e.start_mark), "unknown anchor *" + anchor_of(e.data.alias.anchor));
        // The node is shared, not copied: "- &one {k: v}" followed by "- *one" puts the same
        // record index into the list twice.
        attach(it->second);  // never the root: an anchor comes before its alias
        break;
      }
      case YAML_SCALAR_EVENT: {
        const auto& s = e.data.scalar;
        const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
        std::string value(reinterpret_cast<const char*>(s.value), s.length);
        // Only an untagged plain scalar can be null: 'null' stays text, and so does a tagged "!env
        // ~".
        const bool null = s.tag == nullptr && plain && IsNullText(value);
        uint32_t index = add(null ? Kind::kNull : Kind::kScalar, e, TagOf(s.tag, plain));
        if (!null) records_[index].text = std::move(value);
        // A scalar is complete at once, so its anchor counts from here; a later anchor of the same
        // name replaces it.
        if (std::string a = anchor_of(s.anchor); !a.empty()) anchors[a] = index;
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // The open stack measures nesting: with kMaxDepth collections open, the next start fails,
        // so 100 "[" fail at the 65th.
        if (open.size() >= static_cast<size_t>(kMaxDepth))
          return fail(MarkOf(e.start_mark),
                      "collections nested more than " + std::to_string(kMaxDepth) + " deep");
        const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        const yaml_char_t* tag = seq ? e.data.sequence_start.tag : e.data.mapping_start.tag;
        const yaml_char_t* anchor =
            seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
        uint32_t index = add(seq ? Kind::kSequence : Kind::kMap, e, TagOf(tag, true));
        open.push_back(Open{index, anchor_of(anchor)});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        // The anchor counts from here on: an alias inside its own node would make a cycle.
        if (!open.back().anchor.empty()) anchors[open.back().anchor] = open.back().index;
        open.pop_back();
        break;
      default:
        break;
    }
  }
}

bool Node::IsNull() const {
  return tree_ != nullptr && tree_->records_[index_].kind == Tree::Kind::kNull;
}
bool Node::IsScalar() const {
  return tree_ != nullptr && tree_->records_[index_].kind == Tree::Kind::kScalar;
}
bool Node::IsMap() const {
  return tree_ != nullptr && tree_->records_[index_].kind == Tree::Kind::kMap;
}
bool Node::IsSequence() const {
  return tree_ != nullptr && tree_->records_[index_].kind == Tree::Kind::kSequence;
}
const std::string& Node::Scalar() const {
  return tree_ != nullptr ? tree_->records_[index_].text : Empty();
}
const std::string& Node::Tag() const {
  return tree_ != nullptr ? tree_->records_[index_].tag : Empty();
}
Mark Node::Mark() const {
  return tree_ != nullptr ? tree_->records_[index_].mark : yaml::Mark{};
}

std::vector<std::pair<Node, Node>> Node::Entries() const {
  std::vector<std::pair<Node, Node>> out;
  if (!IsMap()) return out;
  const std::vector<uint32_t>& c = tree_->records_[index_].children;
  // Keys and values alternate among the children, so pair i is children 2i and 2i+1; an unpaired
  // last child is skipped.
  out.reserve(c.size() / 2);
  for (size_t i = 0; i + 1 < c.size(); i += 2)
    out.emplace_back(Node(tree_, c[i]), Node(tree_, c[i + 1]));
  return out;
}

std::vector<Node> Node::Items() const {
  std::vector<Node> out;
  if (!IsSequence()) return out;
  for (uint32_t i : tree_->records_[index_].children) out.push_back(Node(tree_, i));
  return out;
}

}  // namespace zoza::admin::yaml
