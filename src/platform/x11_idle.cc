#include "platform/desktop_module.h"
#include "platform/idle_clock.h"

#include <cstdlib>

namespace velmora {

std::optional<uint64_t> x11_idle_seconds() {
  // Without a display there is nothing to ask, and the desktop module (GTK
  // and WebKit, some 30 MB once mapped) is not loaded just to learn that: a
  // headless app asks every five seconds.
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::nullopt;
  const VelmoraShell* module = desktop_module();
  if (!module) return std::nullopt;
  // A connection per query: the watcher asks every five seconds, and a fresh
  // connection survives a display server that restarted in between.
  const long long ms = module->x11_idle_ms();
  if (ms < 0) return std::nullopt;
  return static_cast<uint64_t>(ms) / 1000;
}

}  // namespace velmora
