// Everything a command context holds besides Core and the app handle, fresh,
// for tests that run commands through the command table.
#pragma once

#include "board/board_state.h"
#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "cost/cost_state.h"
#include "lib/commands.h"
#include "phone/phone_state.h"
#include "pty/registry.h"
#include "team/team_state.h"
#include "timeline/timeline_state.h"

namespace velmora::test {

struct CommandStates {
  Terms terms;
  Chats chats;
  CostState cost;
  TimelineState timeline;
  TeamState team;
  PhoneState phone;
  BoardState board;

  // A context over these states, with no window to show, zoom or flag.
  CommandContext context(Core& core, AppHandle& app) {
    return CommandContext{core, app, terms, chats, cost, timeline, team, phone, board, [] {}, nullptr, nullptr};
  }
};

}  // namespace velmora::test
