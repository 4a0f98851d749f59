// The shell's own commands: the session list's neighbours that the command
// layer answers itself, the hook panel, the decision ledger, the preferences,
// opening a session in a terminal and the agent CLI status.
#include <mutex>

#include "core/shared_settings.h"
#include "journal/ledger.h"
#include "lib/command_table.h"
#include "shell/cli_status.h"
#include "shell/hook_commands.h"
#include "shell/prefs.h"
#include "shell/start_session.h"

namespace velmora {
namespace {

// Serves the hook and status-line installs and the adding of an account, which may fail. The
// removals return a plain HookStatus and are written out directly.
Result<OJson> status_or_error(Result<HookStatus> r) {
  VELMORA_ASSIGN_OR_RETURN(const HookStatus status, std::move(r));
  return Result<OJson>::Ok(hook_status_to_json(status));
}

Result<OJson> cmd_start_session(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string dir, a.text("dir"));
  return null_or_error(start_session(dir));
}

Result<OJson> cmd_hook_status(CommandContext& ctx, const ArgReader&) {
  return Result<OJson>::Ok(hook_status_to_json(collect_hook_status(ctx.core)));
}

Result<OJson> cmd_install_hooks(CommandContext& ctx, const ArgReader&) {
  return status_or_error(install_hooks_command(ctx.core));
}

Result<OJson> cmd_remove_hooks(CommandContext& ctx, const ArgReader&) {
  return Result<OJson>::Ok(hook_status_to_json(remove_hooks_command(ctx.core)));
}

Result<OJson> cmd_install_statusline(CommandContext& ctx, const ArgReader&) {
  return status_or_error(install_statusline_command(ctx.core));
}

Result<OJson> cmd_remove_statusline(CommandContext& ctx, const ArgReader&) {
  return Result<OJson>::Ok(hook_status_to_json(remove_statusline_command(ctx.core)));
}

Result<OJson> cmd_add_account(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string dir, a.text("dir"));
  return status_or_error(add_account_command(ctx.core, ctx.cost, ctx.app, dir));
}

Result<OJson> cmd_remove_account(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string dir, a.text("dir"));
  return Result<OJson>::Ok(hook_status_to_json(remove_account_command(ctx.core, dir)));
}

Result<OJson> cmd_get_ledger(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string range, a.text("range"));
  const uint64_t since = ledger_range_start(range);
  LedgerStats stats;
  {
    // The lock covers only the counting over the journal's entries; stats is declared outside the
    // block so that the JSON can be written after the release.
    std::lock_guard<std::mutex> lock(ctx.core.journal_mu);
    stats = ledger_stats(ctx.core.journal.entries, since);
  }
  return Result<OJson>::Ok(ledger_json(stats));
}

Result<OJson> cmd_get_prefs(CommandContext& ctx, const ArgReader&) {
  // Works on a copy of the settings, so no lock is held here while the preferences are derived and
  // written.
  return Result<OJson>::Ok(serialize_prefs(prefs_from_settings(settings_copy(ctx.core))));
}

// The cast keeps only the low 32 bits, so the value must already fit: 4294967296 would turn into
// 0. Its one caller reads the argument with a width of 32 for that reason.
std::optional<uint32_t> narrow32(const std::optional<uint64_t>& v) {
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}

// Every argument is read before anything is stored, so one of the wrong type
// changes nothing.
Result<OJson> cmd_set_prefs(CommandContext& ctx, const ArgReader& a) {
  // An argument missing from the call leaves its field empty instead of false or 0, which keeps
  // "not given" apart from "switched off".
  PrefsChange c;
  VELMORA_ASSIGN_OR_RETURN(c.mini, a.opt_boolean("mini"));
  VELMORA_ASSIGN_OR_RETURN(c.always_on_top, a.opt_boolean("alwaysOnTop"));
  VELMORA_ASSIGN_OR_RETURN(c.notify, a.opt_boolean("notify"));
  VELMORA_ASSIGN_OR_RETURN(c.notify_done, a.opt_boolean("notifyDone"));
  VELMORA_ASSIGN_OR_RETURN(c.wait_secs, a.opt_uint("waitSecs", 64));
  VELMORA_ASSIGN_OR_RETURN(c.budget_krw, a.opt_number("budgetKrw"));
  VELMORA_ASSIGN_OR_RETURN(c.poster_auto, a.opt_boolean("posterAuto"));
  VELMORA_ASSIGN_OR_RETURN(c.theme_id, a.opt_text("themeId"));
  VELMORA_ASSIGN_OR_RETURN(c.theme_chosen, a.opt_boolean("themeChosen"));
  // Read into a local first, because opt_uint delivers 64-bit values whatever width it is given,
  // while the field is narrower.
  VELMORA_ASSIGN_OR_RETURN(const std::optional<uint64_t> sleep_idle, a.opt_uint("sleepIdleMin", 32));
  c.sleep_idle_min = narrow32(sleep_idle);
  VELMORA_ASSIGN_OR_RETURN(c.guide_seen, a.opt_boolean("guideSeen"));
  VELMORA_ASSIGN_OR_RETURN(c.quiet_minutes, a.opt_uint("quietMinutes", 64));
  VELMORA_ASSIGN_OR_RETURN(const std::optional<std::vector<uint64_t>> hours, a.opt_uints("quietHours", 16));
  // The width of 16 in the read above guards this element-by-element narrowing; without it 65536
  // would become 0. A missing list leaves quiet_hours unset, while an empty list sets it to an
  // empty one.
  if (hours) c.quiet_hours = std::vector<uint16_t>(hours->begin(), hours->end());
  VELMORA_ASSIGN_OR_RETURN(c.ui_scale, a.opt_number("uiScale"));
  VELMORA_ASSIGN_OR_RETURN(c.motion, a.opt_text("motion"));
  VELMORA_ASSIGN_OR_RETURN(c.look, a.opt_text("look"));
  // Both functions are empty while there is no window, and calling an empty std::function throws,
  // so they have to be tested before use. They belong to the main loop, which is why set_prefs
  // must keep the kMain mode.
  const PrefsWindow window{ctx.apply_ui_scale, ctx.apply_window_flags};
  // The answer is written from what apply_prefs returns, in the same form as get_prefs, so the
  // caller needs no second command to see the result.
  return Result<OJson>::Ok(serialize_prefs(apply_prefs(ctx.core, ctx.cost, ctx.app, c, window)));
}

Result<OJson> cmd_cli_status(CommandContext&, const ArgReader&) { return Result<OJson>::Ok(cli_status()); }

}  // namespace

// The sixteen keys of set_prefs repeat the names its handler reads; a new preference needs its
// read, its field in PrefsChange and its key here.
CommandGroup shell_commands() {
  using M = CommandMode;
  return {
      // Waits up to 1.5 s for a terminal that gives up at once: never on the main loop.
      {"start_session", {M::kAsync, cmd_start_session, {"dir"}}},
      {"hook_status", {M::kMain, cmd_hook_status, {}}},
      {"install_hooks", {M::kMain, cmd_install_hooks, {}}},
      {"remove_hooks", {M::kMain, cmd_remove_hooks, {}}},
      {"install_statusline", {M::kMain, cmd_install_statusline, {}}},
      {"remove_statusline", {M::kMain, cmd_remove_statusline, {}}},
      {"add_account", {M::kMain, cmd_add_account, {"dir"}}},
      {"remove_account", {M::kMain, cmd_remove_account, {"dir"}}},
      {"get_ledger", {M::kMain, cmd_get_ledger, {"range"}}},
      {"get_prefs", {M::kMain, cmd_get_prefs, {}}},
      {"set_prefs",
       {M::kMain,
        cmd_set_prefs,
        {"mini", "alwaysOnTop", "notify", "notifyDone", "waitSecs", "budgetKrw", "posterAuto", "themeId",
         "themeChosen", "sleepIdleMin", "guideSeen", "quietMinutes", "quietHours", "uiScale", "motion", "look"}}},
      {"cli_status", {M::kAsync, cmd_cli_status, {}}},
  };
}

}  // namespace velmora
