// The cost and usage-limit commands: the last cost summary and the usage
// windows per account, both copies of what the cost worker and the
// status-line feed published.
#include "cost/cost_worker.h"
#include "cost/limits_feed.h"
#include "lib/commands.h"
#include "lib/command_table.h"

namespace velmora {
namespace {

Result<OJson> cmd_get_vault(CommandContext& ctx, const ArgReader&) { return Result<OJson>::Ok(get_vault(ctx.cost)); }

Result<OJson> cmd_get_limits(CommandContext& ctx, const ArgReader&) { return Result<OJson>::Ok(get_limits(ctx.cost)); }

}  // namespace

CommandGroup cost_commands() {
  using M = CommandMode;
  return {
      {"get_vault", {M::kMain, cmd_get_vault, {}}},
      {"get_limits", {M::kMain, cmd_get_limits, {}}},
  };
}

}  // namespace velmora
