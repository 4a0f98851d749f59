// The cost and usage-limit commands: the last cost summary and the usage
// windows per account, both copies of what the cost worker and the
// status-line feed published, and the wake-up that asks for a fresh pass.
#include "cost/cost_worker.h"
#include "cost/limits_feed.h"
#include "lib/commands.h"
#include "lib/command_table.h"

namespace velmora {
namespace {

Result<OJson> cmd_get_vault(CommandContext& ctx, const ArgReader&) { return Result<OJson>::Ok(get_vault(ctx.cost)); }

Result<OJson> cmd_get_limits(CommandContext& ctx, const ArgReader&) { return Result<OJson>::Ok(get_limits(ctx.cost)); }

// The pass and its "rozid://vault" follow from the worker; a worker not yet
// started (or ended) is no error.
Result<OJson> cmd_refresh_vault(CommandContext& ctx, const ArgReader&) {
  wake_vault(ctx.cost);
  return Result<OJson>::Ok(nullptr);
}

}  // namespace

CommandGroup cost_commands() {
  using M = CommandMode;
  return {
      {"get_vault", {M::kMain, cmd_get_vault, {}}},
      {"get_limits", {M::kMain, cmd_get_limits, {}}},
      {"refresh_vault", {M::kMain, cmd_refresh_vault, {}}},
  };
}

}  // namespace velmora
