// Database designs: the views, forms, agents and profiles of a database, read from the design
// templates kept as data in tools/designs/*.yaml (compiled into the program), and written into a
// database as design notes.
//
// A view note carries $TITLE, $Formula, $ColumnFormulas and $ColumnSort; a form note $TITLE; an
// agent note $TITLE, $AgentSelection and $AgentFormula (see platform/agent/agent.h).
//
// Plain data and free functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/types.h"
#include "tools/admin/diagnostics.h"

namespace zoza::admin {

struct ViewDesign {
  std::string title;  // "Name|alias|..."
  std::string selection;
  std::vector<std::string> columns;
  std::vector<std::string> sort;  // per column, may be shorter than columns
};

struct FormDesign {
  std::string title;
};

struct AgentDesign {
  std::string title;
  std::string selection;
  std::string formula;
};

struct ProfileDesign {
  std::string name;
  std::vector<std::pair<std::string, std::string>> items;  // text items
};

struct DatabaseDesign {
  std::string title;
  std::string template_name;
  std::vector<ViewDesign> views;
  std::vector<FormDesign> forms;
  std::vector<AgentDesign> agents;
  std::vector<ProfileDesign> profiles;
};

// The design template compiled into the program under `name` ("zoza", "names"); empty when there
// is none.
std::string_view BuiltinDesignSource(std::string_view name);

// Parses a design template. ERR_ADMIN_SYNTAX / ERR_ADMIN_CONTENT with diagnostics naming
// `source_name`, the line and the element.
platform::STATUS ParseDesign(std::string_view yaml, std::string_view source_name,
                             DatabaseDesign* out, Diagnostics* diags);

// Writes the design into an open database: the database title and template name, one design note
// per view, form and agent (a note with the same first title is replaced, so running it again
// changes nothing), and the profiles (created with their items when missing; existing profiles
// are left as they are, since administrators fill them).
platform::STATUS ApplyDesign(platform::DBHANDLE db, const DatabaseDesign& design);

// First component of a "Name|alias" title.
std::string_view TitleName(std::string_view title);

}  // namespace zoza::admin
