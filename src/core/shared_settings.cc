#include "core/shared_settings.h"

#include <cstdint>

#include "config/config_file.h"

namespace velmora {

Settings settings_copy(Core& core) {
  std::lock_guard<std::mutex> lock(core.settings_mu);
  return core.settings;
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
  std::lock_guard<std::mutex> lock(core.save_mu);
  if (generation <= core.saved_generation) return Status::Ok();
  core.saved_generation = generation;
  return save_config(core.data_dir, copy);
}

}  // namespace velmora
