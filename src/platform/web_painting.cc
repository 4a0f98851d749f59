/*
 * Looks in the given folder for an entry starting with renderD that this user may read and write,
 * and switches Skia to CPU painting through the environment when there is none.
 */
#include "platform/web_painting.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace velmora {

bool lacks_render_node(const std::string& dri_dir) {
  DIR* dir = ::opendir(dri_dir.c_str());
  // A folder that cannot be opened counts as having no GPU.
  if (dir == nullptr) return true;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
    const std::string node = dri_dir + "/" + entry->d_name;
    if (::access(node.c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return !found;
}

void prefer_cpu_painting_without_gpu(const std::string& dri_dir) {
  static constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  if (std::getenv(kVariable) != nullptr) return;
  if (lacks_render_node(dri_dir)) ::setenv(kVariable, "1", 0);
}

}  // namespace velmora
