/*
 * Turns an agent design note into an object holding its name, enabled flag and compiled formulas.
 * It runs that object over a database's documents through a separate run context that collects
 * output lines and counts. AgentRun evaluates the selection and the body for each document and
 * saves the ones that changed. AgentRunByName chains find, open, context creation, redirection,
 * run and release, and both handle types are checked by their magic field before use.
 */
#include "platform/agent/agent.h"

#include <memory>

#include "platform/formula/formula.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/view/nif.h"

namespace platform {

struct AgentObject {
  static constexpr DWORD kMagic = 0x5A41474Eu;  // "ZAGN"
  DWORD magic = kMagic;
  DBHANDLE db = NULLHANDLE;
  std::string name;
  bool enabled = true;
  UniqueFormula selection;  // null: every document
  UniqueFormula body;
};

struct AgentRunContextObject {
  static constexpr DWORD kMagic = 0x5A414358u;  // "ZACX"
  DWORD magic = kMagic;
  WORD redirection = AGENT_REDIR_NONE;
  std::string output;
  DWORD selected = 0;
  DWORD modified = 0;
};

namespace {

// Returns null unless the handle is non-null and carries its type's magic, which the close
// functions clear.
AgentObject* CheckAgent(HAGENT h) {
  return h != nullptr && h->magic == AgentObject::kMagic ? h : nullptr;
}
AgentRunContextObject* CheckCtx(HAGENTCTX h) {
  return h != nullptr && h->magic == AgentRunContextObject::kMagic ? h : nullptr;
}

// Runs `f` against `note`; *matches gets its truth, *modified whether it changed the note.
STATUS Run(FORMULAHANDLE f, NOTEHANDLE note, FormulaResult* result, bool* matches, bool* modified) {
  // UniqueCompute releases the compute context on every return path.
  UniqueCompute c;
  STATUS st = NSFComputeStart(f, c.out());
  if (st != NOERROR) return st;
  return NSFComputeEvaluate(c.get(), note, result, matches, modified);
}

// Lines are kept only with memory redirection and dropped under any other setting; each kept line
// ends with a newline.
void Emit(AgentRunContextObject* ctx, const std::string& line) {
  if (ctx->redirection == AGENT_REDIR_MEMORY) {
    ctx->output += line;
    ctx->output += '\n';
  }
}

}  // namespace

STATUS AgentOpen(DBHANDLE db, NOTEID agent_id, HAGENT* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  *out = nullptr;
  UniqueNote design;
  STATUS st = NSFNoteOpen(db, agent_id, 0, design.out());
  if (st != NOERROR) return st == ERR_NOTE_NOT_FOUND ? ERR_AGENT_NOT_FOUND : st;
  if (NSFNoteGetClass(design.get()) != NOTE_CLASS_FILTER) return ERR_AGENT_BAD_DESIGN;
  auto agent = std::make_unique<AgentObject>();
  agent->db = db;
  std::string title = NSFItemGetTextString(design.get(), "$TITLE").value_or("");
  // The name is the title before the first "|": "ProcessStage1|Stage1" gives "ProcessStage1"; with
  // no "|", find returns npos and the whole title is kept.
  agent->name = title.substr(0, title.find('|'));
  // Only exactly "0" disables; a missing item counts as enabled.
  agent->enabled = NSFItemGetTextString(design.get(), "$AgentEnabled").value_or("1") != "0";
  std::string selection = NSFItemGetTextString(design.get(), "$AgentSelection").value_or("");
  std::string body = NSFItemGetTextString(design.get(), "$AgentFormula").value_or("");
  if (body.empty()) return ERR_AGENT_BAD_DESIGN;
  // An empty selection leaves selection null, and AgentRun then takes every document.
  if (!selection.empty() &&
      NSFFormulaCompile(selection, agent->selection.out(), nullptr) != NOERROR) {
    return ERR_AGENT_BAD_DESIGN;
  }
  if (NSFFormulaCompile(body, agent->body.out(), nullptr) != NOERROR) return ERR_AGENT_BAD_DESIGN;
  *out = agent.release();
  return NOERROR;
}

STATUS AgentClose(HAGENT h) {
  AgentObject* agent = CheckAgent(h);
  if (agent == nullptr) return ERR_INVALID_HANDLE;
  agent->magic = 0;
  delete agent;
  return NOERROR;
}

STATUS AgentCreateRunContext(HAGENT h, HAGENTCTX* out) {
  if (CheckAgent(h) == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  *out = new AgentRunContextObject();
  return NOERROR;
}

STATUS AgentDestroyRunContext(HAGENTCTX h) {
  AgentRunContextObject* ctx = CheckCtx(h);
  if (ctx == nullptr) return ERR_INVALID_HANDLE;
  ctx->magic = 0;
  delete ctx;
  return NOERROR;
}

STATUS AgentRedirectStdout(HAGENTCTX h, WORD redirection) {
  AgentRunContextObject* ctx = CheckCtx(h);
  if (ctx == nullptr) return ERR_INVALID_HANDLE;
  ctx->redirection = redirection;
  return NOERROR;
}

STATUS AgentQueryStdoutBuffer(HAGENTCTX h, std::string* out) {
  AgentRunContextObject* ctx = CheckCtx(h);
  if (ctx == nullptr || out == nullptr) return ERR_INVALID_HANDLE;
  *out = ctx->output;
  return NOERROR;
}

STATUS AgentRun(HAGENT h, HAGENTCTX c) {
  AgentObject* agent = CheckAgent(h);
  AgentRunContextObject* ctx = CheckCtx(c);
  if (agent == nullptr || ctx == nullptr) return ERR_INVALID_HANDLE;
  // A disabled agent touches no document and reports ERR_AGENT_FAILED with one output line.
  if (!agent->enabled) {
    Emit(ctx, "Agent '" + agent->name + "' is disabled");
    return ERR_AGENT_FAILED;
  }
  std::vector<NOTEID> ids;
  // The ID list is taken once up front; a failure to list it is returned as is, not as
  // ERR_AGENT_FAILED.
  STATUS st = NSFDbGetNoteIds(agent->db, NOTE_CLASS_DOCUMENT, &ids);
  if (st != NOERROR) return st;
  STATUS result = NOERROR;
  for (NOTEID id : ids) {
    UniqueNote note;
    if ((st = NSFNoteOpen(agent->db, id, 0, note.out())) != NOERROR) {
      if (st == ERR_NOTE_NOT_FOUND) continue;  // deleted while the agent ran
      Emit(ctx, "Document " + std::to_string(id) + ": " + std::string(StatusText(st)));
      result = ERR_AGENT_FAILED;
      continue;
    }
    // A selection that fails to evaluate or yields false skips the document silently and does not
    // count it.
    if (agent->selection) {
      FormulaResult r;
      bool matches = false;
      if (Run(agent->selection.get(), note.get(), &r, &matches, nullptr) != NOERROR || !matches)
        continue;
    }
    // Counted before the body runs, so a document whose body fails still counts as selected.
    ++ctx->selected;
    FormulaResult r;
    bool modified = false;
    st = Run(agent->body.get(), note.get(), &r, nullptr, &modified);
    // A failure is logged and remembered, but the loop goes on, so later documents still run.
    if (st != NOERROR) {
      Emit(ctx, "Document " + std::to_string(id) + ": " +
                    (r.type == TYPE_ERROR ? r.value.error : std::string(StatusText(st))));
      result = ERR_AGENT_FAILED;
      continue;
    }
    // A single empty text produces no line, and a list is joined with ";", so ["a","b"] emits
    // "a;b"; non-text results emit nothing.
    if (r.value.is_text() && !(r.value.text.size() == 1 && r.value.text[0].empty())) {
      std::string line;
      for (size_t i = 0; i < r.value.text.size(); ++i) line += (i ? ";" : "") + r.value.text[i];
      Emit(ctx, line);
    }
    if (modified) {
      if ((st = NSFNoteUpdate(note.get(), 0)) != NOERROR) {
        Emit(ctx, "Document " + std::to_string(id) + " not saved: " + std::string(StatusText(st)));
        result = ERR_AGENT_FAILED;
        continue;
      }
      // Only documents that were saved count as modified.
      ++ctx->modified;
    }
  }
  return result;
}

STATUS AgentRunByName(DBHANDLE db, std::string_view name, AgentRunSummary* summary) {
  NOTEID id = 0;
  STATUS st = NIFFindDesignNoteExt(db, name, NOTE_CLASS_FILTER, "", &id);
  if (st != NOERROR) return st == ERR_VIEW_NOT_FOUND ? ERR_AGENT_NOT_FOUND : st;
  HAGENT agent = nullptr;
  if ((st = AgentOpen(db, id, &agent)) != NOERROR) return st;
  HAGENTCTX ctx = nullptr;
  if ((st = AgentCreateRunContext(agent, &ctx)) != NOERROR) {
    (void)AgentClose(agent);  // the agent was opened here: closing it cannot fail
    return st;
  }
  st = AgentRedirectStdout(ctx, AGENT_REDIR_MEMORY);
  if (st == NOERROR) st = AgentRun(agent, ctx);
  // The summary is filled from the context even when redirection or the run failed, so a failing
  // run still returns its messages and counts.
  if (summary != nullptr) {
    summary->selected = ctx->selected;
    summary->modified = ctx->modified;
    summary->output = ctx->output;
  }
  (void)AgentDestroyRunContext(ctx);  // both made here: releasing them cannot fail
  (void)AgentClose(agent);
  return st;
}

}  // namespace platform
