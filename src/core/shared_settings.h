// Reading and changing the settings record Core shares. Readers take the
// settings lock only for the copy; a change and its copy happen under it in one
// step, and the file is written afterwards under the save lock alone, so a
// slow disk never holds up a hook request's token check.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "config/settings.h"
#include "core/core.h"
#include "util/result.h"

namespace velmora {

// One field of the shared settings, copied under the settings lock:
// `setting(core, &Settings::token)`.
template <class T>
T setting(Core& core, T Settings::*field) {
  std::lock_guard<std::mutex> lock(core.settings_mu);
  return core.settings.*field;
}

// Whatever `read` makes of the shared settings, under the settings lock. For
// reads of several fields that must come from the same record; `read` must be
// short and must not take another lock.
template <class F>
auto read_settings(Core& core, F&& read) {
  std::lock_guard<std::mutex> lock(core.settings_mu);
  return std::forward<F>(read)(static_cast<const Settings&>(core.settings));
}

// A copy of the whole shared record.
Settings settings_copy(Core& core);

// Applies `change` to the shared record and saves it as config.json. Other
// readers see the change at once; the file follows in the same order as the
// changes: each one is numbered under the settings lock, and a write older
// than one already on disk is skipped (the newer one holds this change too);
// a write that failed puts nothing on disk, so it skips nothing.
// Returns once the file holds this change or the write failed; the result is
// the write's (Ok when a newer write took its place). Call with no Core lock
// held; any thread. `change` must not take another lock.
Status change_settings(Core& core, const std::function<void(Settings&)>& change);

// Test seam: called with a change's number once its copy is taken, before its
// write waits for the save lock, so a test can hold one write there while a
// newer one passes it. An empty function (the default) does nothing.
void set_settings_save_hold_for_test(std::function<void(uint64_t generation)> hold);

// Like change_settings, for a change that may find nothing to do: `change`
// returns false to leave the record, and the file, as they are. Returns
// whether it changed the record; the write's result is not reported.
bool change_settings_if(Core& core, const std::function<bool(Settings&)>& change);

}  // namespace velmora
