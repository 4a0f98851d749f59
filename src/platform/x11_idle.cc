// Kept apart from every other header: Xlib's macros (Status, None, Bool)
// collide with the rest of the code.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>

#include "platform/idle_clock.h"

namespace velmora {

std::optional<uint64_t> x11_idle_seconds() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return std::nullopt;
  // A connection per query: the watcher asks every five seconds, and a fresh
  // connection survives a display server that restarted in between.
  Display* dpy = XOpenDisplay(name);
  if (!dpy) return std::nullopt;
  std::optional<uint64_t> secs;
  int event_base = 0, error_base = 0;
  if (XScreenSaverQueryExtension(dpy, &event_base, &error_base)) {
    if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
      if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) {
        secs = static_cast<uint64_t>(info->idle) / 1000;
      }
      XFree(info);
    }
  }
  XCloseDisplay(dpy);
  return secs;
}

}  // namespace velmora
