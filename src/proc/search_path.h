// The PATH that children get and that bare program names are looked up on.
// A desktop app inherits a thin PATH; the app's start asks the user's login
// shell for the real one (lib/path_repair.h) on a thread of its own while its
// servers already listen, and only what starts a child waits for the answer:
// until the repair has ended, search_path() and current_environment()
// (proc/spawn.h) wait for it, at most the repair's own time limit. The
// process's environment itself is never rewritten while threads run.
// Without a repair under way (the tests, the command-line modes) it is the
// process's own PATH, at once. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Marks a repair as under way; from now on the calls below wait for its end.
void begin_path_repair();

// Ends the repair with its value, or none (the inherited PATH stays), and
// wakes every waiter.
void end_path_repair(std::optional<std::string> repaired);

// The repaired value once the repair has ended; none while no repair ran or
// it yielded nothing. Waits while a repair is under way.
std::optional<std::string> repaired_search_path();

// The PATH for children and lookups: the repaired value, else the process's
// own PATH; none when neither is set. Waits while a repair is under way.
std::optional<std::string> search_path();

// The absolute folders of search_path(), in order (relative entries, which
// would depend on the current folder, are left out).
std::vector<std::string> search_path_dirs();

}  // namespace velmora
