// The pieces the command table is made of. Each area of the app keeps its
// commands in a group of its own (one file per area under src/lib/), and the
// table is the union of the groups listed in commands.cc; a name given twice
// is a programming error caught when the table is first built.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/args.h"
#include "lib/commands.h"

namespace velmora {

using CommandWork = std::function<Result<OJson>(CommandContext&, const ArgReader&)>;
using CommandTextWork = std::function<Result<std::string>(CommandContext&, const ArgReader&)>;

struct CommandEntry {
  CommandMode mode;
  CommandWork work;
  // The argument keys the work reads, as the UI's contract lists them.
  std::vector<std::string> keys;
  // Set when the value is JSON text already (the state snapshot).
  CommandTextWork text_work = nullptr;
};

using CommandGroup = std::vector<std::pair<std::string, CommandEntry>>;

// Null on success: the answer of the commands whose work has no value.
Result<OJson> null_or_error(Status s);

// The groups. Add an area's group here and to the list in commands.cc.
CommandGroup gate_commands();
CommandGroup hist_commands();
CommandGroup chat_commands();
CommandGroup upd_commands();
CommandGroup cost_commands();
CommandGroup shell_commands();
CommandGroup term_commands();
CommandGroup team_commands();
CommandGroup phone_commands();
CommandGroup board_commands();
CommandGroup workshop_commands();

}  // namespace velmora
