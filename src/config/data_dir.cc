#include "config/data_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <mutex>

#include "config/claude_dirs.h"
#include "util/fs.h"

namespace velmora {
namespace {

std::optional<std::string> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::string(v);
}

// A private folder made once per process when there is nowhere else to live;
// never a shared, predictable name in /tmp.
std::string private_temp_dir() {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [] {
    std::string tmpl = "/tmp/velmora-XXXXXX";
    if (const auto t = absolute_env("TMPDIR")) tmpl = join_path(*t, "velmora-XXXXXX");
    if (char* made = ::mkdtemp(tmpl.data())) dir = made;
  });
  return dir;
}

}  // namespace

std::string resolve_data_dir() {
  if (const auto xdg = absolute_env("XDG_DATA_HOME")) return join_path(*xdg, kAppId);
  if (const auto home = home_dir()) return join_path(join_path(*home, ".local/share"), kAppId);
  if (const auto run = absolute_env("XDG_RUNTIME_DIR")) return join_path(*run, kAppId);
  return join_path(private_temp_dir(), kAppId);
}

std::string ensure_data_dir() {
  const std::string dir = resolve_data_dir();
  (void)ensure_dir(dir, 0700);  // whoever writes in it meets the failure with the system's text
  return dir;
}

}  // namespace velmora
