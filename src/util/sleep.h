// The one sleep of the long-lived loops that tests drive on a fake clock (the
// batch notification's wait, the away watcher's tick), behind a replaceable
// sleeper so a test can release a sleeping thread at once.
#pragma once

#include <cstdint>
#include <functional>

namespace velmora {

class StopSignal;

using Sleeper = std::function<void(int64_t ms)>;

// Sleeps `ms` milliseconds on the installed sleeper (the real one by default).
// Any thread; never call it with a lock held.
void sleep_ms(int64_t ms);

// The same for a worker's loop: sleeps `ms` unless `stop` comes first (on the
// real sleeper a stop cuts the sleep short); true when the loop should go on.
bool sleep_ms_unless_stopped(int64_t ms, StopSignal& stop);

// Installs a sleeper for tests (an empty function restores the real one).
void set_sleeper_for_test(Sleeper sleeper);

}  // namespace velmora
