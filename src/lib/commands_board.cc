// The repository board's command: the repositories of the recent sessions
// and one of them in detail.
#include "board/board.h"
#include "lib/command_table.h"

namespace velmora {
namespace {

Result<OJson> cmd_get_board(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::optional<std::string> root, a.opt_text("root"));
  VELMORA_ASSIGN_OR_RETURN(const bool force, a.boolean("force"));
  return Result<OJson>::Ok(board_overview_json(scan_board(ctx.core, ctx.timeline, ctx.board, root, force)));
}

}  // namespace

CommandGroup board_commands() {
  using M = CommandMode;
  return {
      {"get_board", {M::kAsyncWaiting, cmd_get_board, {"root", "force"}}},
  };
}

}  // namespace velmora
