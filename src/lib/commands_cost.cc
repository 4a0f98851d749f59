// The cost and usage-limit commands: the last cost summary and the usage
// windows per account, both copies of what the cost worker and the
// status-line feed published.
#include "cost/cost_worker.h"
#include "lib/commands.h"
#include "lib/command_table.h"

namespace velmora {
namespace {

Result<OJson> cmd_get_vault(AppContext& ctx, const ArgReader&) { return Result<OJson>::Ok(get_vault(ctx.core)); }

}  // namespace

CommandGroup cost_commands() {
  using M = CommandMode;
  return {
      {"get_vault", {M::kMain, cmd_get_vault, {}}},
  };
}

}  // namespace velmora
