// Agents: design notes that run a formula over documents of their database, found and run by
// name. Only formula agents exist here.
//
// An agent design note (class NOTE_CLASS_FILTER) carries:
//   $TITLE           text: the name, then aliases after "|"
//   $AgentSelection  text, optional: a selection formula; the agent runs on every document for
//                    which it is true (empty or missing: every document)
//   $AgentFormula    text: the body formula, evaluated against each selected document; FIELD
//                    assignments and @DeleteField change the document, which is then saved
//   $AgentEnabled    text, optional: "0" disables the agent (running it fails)
// Output (the text of each evaluation's result, one line per document that produced a non-empty
// text) can be redirected to memory and read back, as a server does for agents it runs for a
// caller.
//
// Thread-safety: an agent handle and its run context belong to one thread at a time; several
// agents may run at once on different threads.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/base/types.h"

namespace platform {

struct AgentObject;
struct AgentRunContextObject;
using HAGENT = AgentObject*;
using HAGENTCTX = AgentRunContextObject*;

enum : WORD { AGENT_REDIR_NONE = 0, AGENT_REDIR_MEMORY = 1 };

// Opens the agent design note `agent_id` of `db`. ERR_AGENT_BAD_DESIGN when it is not an agent or
// its formulas do not compile.
[[nodiscard]] STATUS AgentOpen(DBHANDLE db, NOTEID agent_id, HAGENT* out);
[[nodiscard]] STATUS AgentClose(HAGENT agent);
[[nodiscard]] STATUS AgentCreateRunContext(HAGENT agent, HAGENTCTX* out);
[[nodiscard]] STATUS AgentDestroyRunContext(HAGENTCTX ctx);
[[nodiscard]] STATUS AgentRedirectStdout(HAGENTCTX ctx, WORD redirection);
// Runs the agent over the documents of its database. ERR_AGENT_FAILED when a document could not
// be read or saved, or a formula failed (the output then names the document and the error);
// documents changed before the failure stay changed.
[[nodiscard]] STATUS AgentRun(HAGENT agent, HAGENTCTX ctx);
// The redirected output so far.
[[nodiscard]] STATUS AgentQueryStdoutBuffer(HAGENTCTX ctx, std::string* out);

struct AgentRunSummary {
  DWORD selected = 0;  // documents the agent ran on
  DWORD modified = 0;  // documents it changed and saved
  std::string output;
};
// Finds the agent by name (NIFFindDesignNoteExt, class NOTE_CLASS_FILTER), opens and runs it with
// its output redirected to memory. ERR_AGENT_NOT_FOUND when there is no such agent.
[[nodiscard]] STATUS AgentRunByName(DBHANDLE db, std::string_view name, AgentRunSummary* summary);

}  // namespace platform
