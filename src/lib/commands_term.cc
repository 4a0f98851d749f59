// The terminal commands: open, list, snapshot, write, resize, hang up and
// close the app's own terminals.
#include "core/claude_dir_cache.h"
#include "lib/command_table.h"
#include "proc/agent_cli.h"
#include "pty/terminal.h"
#include "session/terminal_input.h"

namespace velmora {
namespace {

// Passes finders instead of paths already found, so a lookup happens when one of the two is called
// and not while this struct is built.
TermTools terminal_tools() {
  return TermTools{[] { return find_claude_cli(); }, [] { return find_codex_cli("codex"); }};
}

Result<OJson> cmd_term_open(CommandContext& ctx, const ArgReader& a) {
  TermOpenRequest r;
  VELMORA_ASSIGN_OR_RETURN(r.cwd, a.text("cwd"));
  VELMORA_ASSIGN_OR_RETURN(r.kind, a.text("kind"));
  VELMORA_ASSIGN_OR_RETURN(r.resume, a.opt_text("resume"));
  // The sizes are read straight into the request, so a value that fails to read ends the command
  // before a terminal is spawned.
  VELMORA_ASSIGN_OR_RETURN(r.cols, a.uint("cols", 16));
  VELMORA_ASSIGN_OR_RETURN(r.rows, a.uint("rows", 16));
  VELMORA_ASSIGN_OR_RETURN(const std::optional<std::string> account, a.opt_text("account"));
  // An absent account, an empty one and the label "기본" (default) all skip the search and leave
  // account_dir as the request was built.
  if (account && !account->empty() && *account != "기본") {
    for (const ClaudeDir& d : claude_dirs(ctx.core)) {
      // Labels are compared exactly and the first match wins: of two directories sharing a label,
      // the one earlier in claude_dirs is used.
      if (d.label == *account) {
        r.account_dir = d.dir;
        break;
      }
    }
  }
  VELMORA_ASSIGN_OR_RETURN(const TermInfo info, spawn_terminal(ctx.terms, ctx.app, terminal_tools(), r));
  return Result<OJson>::Ok(term_info_json(info));
}

Result<OJson> cmd_term_list(CommandContext& ctx, const ArgReader&) {
  // Starts as an array so that no terminals gives [] and not null.
  OJson list = OJson::array();
  for (const TermInfo& t : list_terminals(ctx.terms)) list.push_back(term_info_json(t));
  return Result<OJson>::Ok(std::move(list));
}

Result<OJson> cmd_term_snapshot(CommandContext& ctx, const ArgReader& a) {
  // The width of 32 matches the uint32_t the id is cast to below; the two belong together here and
  // in the other commands that take an id.
  VELMORA_ASSIGN_OR_RETURN(const uint64_t id, a.uint("id", 32));
  auto snap = term_snapshot(ctx.terms, static_cast<uint32_t>(id));
  // No snapshot for this id is answered with null, not with an error.
  return Result<OJson>::Ok(snap ? OJson(std::move(*snap)) : OJson(nullptr));
}

Result<OJson> cmd_term_write(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const uint64_t id, a.uint("id", 32));
  VELMORA_ASSIGN_OR_RETURN(const std::string data, a.text("data"));
  return null_or_error(write_to_terminal(ctx.terms, static_cast<uint32_t>(id), data));
}

Result<OJson> cmd_term_resize(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const uint64_t id, a.uint("id", 32));
  VELMORA_ASSIGN_OR_RETURN(const uint64_t cols, a.uint("cols", 16));
  VELMORA_ASSIGN_OR_RETURN(const uint64_t rows, a.uint("rows", 16));
  // Only the id is narrowed; the sizes go on as the 64-bit values they were read into.
  return null_or_error(term_resize(ctx.terms, static_cast<uint32_t>(id), cols, rows));
}

Result<OJson> cmd_term_kill(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const uint64_t id, a.uint("id", 32));
  return null_or_error(term_kill(ctx.terms, static_cast<uint32_t>(id)));
}

Result<OJson> cmd_term_close(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const uint64_t id, a.uint("id", 32));
  // term_close reports nothing back, so once the id has been read the answer is null, whereas
  // cmd_term_kill passes on an error.
  term_close(ctx.terms, ctx.app, static_cast<uint32_t>(id));
  return Result<OJson>::Ok(nullptr);
}

}  // namespace

CommandGroup term_commands() {
  using M = CommandMode;
  // Opening and writing go to the worker pool, so a slow spawn or write does not hold up the main
  // loop. The other rows take their turn on that loop.
  return {
      {"term_open", {M::kAsync, cmd_term_open, {"cwd", "kind", "resume", "cols", "rows", "account"}}},
      {"term_list", {M::kMain, cmd_term_list, {}}},
      {"term_snapshot", {M::kMain, cmd_term_snapshot, {"id"}}},
      {"term_write", {M::kAsync, cmd_term_write, {"id", "data"}}},
      {"term_resize", {M::kMain, cmd_term_resize, {"id", "cols", "rows"}}},
      {"term_kill", {M::kMain, cmd_term_kill, {"id"}}},
      {"term_close", {M::kMain, cmd_term_close, {"id"}}},
  };
}

}  // namespace velmora
