// Kept apart from every other source: Xlib's macros (Status, None, Bool)
// collide with the rest of the code.
#include <cstdlib>

#include "platform/idle_clock.h"
#include "platform/xlib_api.h"

namespace velmora {

std::optional<uint64_t> x11_idle_seconds() {
  const char* name = std::getenv("DISPLAY");
  const XlibApi* x = xlib_api();
  const XssApi* xss = xss_api();
  if (!name || !*name || !x || !xss) return std::nullopt;
  // A connection per query: the watcher asks every five seconds, and a fresh
  // connection survives a display server that restarted in between.
  Display* dpy = x->open_display(name);
  if (!dpy) return std::nullopt;
  std::optional<uint64_t> secs;
  int event_base = 0, error_base = 0;
  if (xss->query_extension(dpy, &event_base, &error_base)) {
    if (XScreenSaverInfo* info = xss->alloc_info()) {
      if (xss->query_info(dpy, DefaultRootWindow(dpy), info)) {
        secs = static_cast<uint64_t>(info->idle) / 1000;
      }
      x->free(info);
    }
  }
  x->close_display(dpy);
  return secs;
}

}  // namespace velmora
