// The X11 idle time and window activation, each over a connection of its own
// to $DISPLAY per call, so a display server that restarted is found again.
// Kept apart from the other sources: Xlib's macros collide with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/module_parts.h"

namespace {

// Xlib's error handler is process-wide; a window that closes while we read
// its properties must not end the app through the default handler.
std::mutex g_x_error_mu;
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Display* open_display() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  return XOpenDisplay(name);
}

std::vector<Window> client_list(Display* dpy, Window root) {
  std::vector<Window> out;
  const Atom list_atom = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, root, list_atom, 0, 1L << 20, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (type == XA_WINDOW && format == 32) {
      // Format-32 properties come back as longs, whatever the platform's width.
      const auto* windows = reinterpret_cast<const unsigned long*>(data);
      out.assign(windows, windows + count);
    }
    XFree(data);
  }
  return out;
}

bool window_pid(Display* dpy, Window w, Atom pid_atom, uint32_t* pid) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool ok = false;
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 1) {
      *pid = static_cast<uint32_t>(*reinterpret_cast<const unsigned long*>(data));
      ok = true;
    }
    XFree(data);
  }
  return ok;
}

void request_activation(Display* dpy, Window root, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.serial = 0;
  ev.xclient.send_event = True;
  ev.xclient.display = dpy;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // source: a pager, i.e. the user's own request
  ev.xclient.data.l[1] = CurrentTime;
  ev.xclient.data.l[2] = 0;
  XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(dpy, False);
}

}  // namespace

long long desktop_x11_idle_ms(void) {
  Display* dpy = open_display();
  if (!dpy) return -1;
  long long ms = -1;
  int event_base = 0, error_base = 0;
  if (XScreenSaverQueryExtension(dpy, &event_base, &error_base)) {
    if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
      if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) ms = static_cast<long long>(info->idle);
      XFree(info);
    }
  }
  XCloseDisplay(dpy);
  return ms;
}

int desktop_activate_first(const uint32_t* pids, size_t count) {
  if (!pids || count == 0) return 0;
  std::lock_guard<std::mutex> lock(g_x_error_mu);
  auto* previous = XSetErrorHandler(ignore_x_error);
  bool done = false;
  if (Display* dpy = open_display()) {
    const Window root = DefaultRootWindow(dpy);
    const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    std::vector<std::pair<Window, uint32_t>> owners;
    for (const Window w : client_list(dpy, root)) {
      uint32_t pid = 0;
      if (window_pid(dpy, w, pid_atom, &pid)) owners.emplace_back(w, pid);
    }
    for (size_t i = 0; i < count && !done; ++i) {
      for (const auto& [w, owner] : owners) {
        if (owner != pids[i]) continue;
        request_activation(dpy, root, w);
        done = true;
        break;
      }
    }
    XCloseDisplay(dpy);
  }
  XSetErrorHandler(previous);
  return done ? 1 : 0;
}
