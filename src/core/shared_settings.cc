#include "core/shared_settings.h"

#include <cstdint>

#include "config/config_file.h"
#include "util/thread_annotations.h"

namespace velmora {

Settings settings_copy(Core& core) {
  std::lock_guard<std::mutex> lock(core.settings_mu);
  return core.settings;
}

namespace {

std::mutex g_hold_mu;
std::function<void(uint64_t)> g_hold GUARDED_BY(g_hold_mu);

void hold_for_test(uint64_t generation) {
  std::function<void(uint64_t)> hold;
  {
    std::lock_guard<std::mutex> lock(g_hold_mu);
    hold = g_hold;
  }
  if (hold) hold(generation);
}

// Writes the copy of change number `generation` unless a newer one is on disk.
// Only a write that succeeded counts as on disk: a failed newer write must not
// let an older change behind it pass for saved.
Status write_settings(Core& core, const Settings& copy, uint64_t generation) {
  hold_for_test(generation);
  std::lock_guard<std::mutex> lock(core.save_mu);
  if (generation <= core.saved_generation) return Status::Ok();
  Status saved = save_config(core.data_dir, copy);
  if (saved.ok()) core.saved_generation = generation;
  return saved;
}

}  // namespace

void set_settings_save_hold_for_test(std::function<void(uint64_t generation)> hold) {
  std::lock_guard<std::mutex> lock(g_hold_mu);
  g_hold = std::move(hold);
}

Status change_settings(Core& core, const std::function<void(Settings&)>& change) {
  Settings copy;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(core.settings_mu);
    change(core.settings);
    generation = ++core.settings_generation;
    copy = core.settings;
  }
  return write_settings(core, copy, generation);
}

bool change_settings_if(Core& core, const std::function<bool(Settings&)>& change) {
  Settings copy;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(core.settings_mu);
    if (!change(core.settings)) return false;
    generation = ++core.settings_generation;
    copy = core.settings;
  }
  // A failed write keeps the change for this run; the next saved change carries it.
  (void)write_settings(core, copy, generation);
  return true;
}

}  // namespace velmora
