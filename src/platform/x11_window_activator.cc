// Kept apart from every other source: Xlib's macros (Status, None, Bool)
// collide with the rest of the code.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/window_activator.h"

namespace velmora {
namespace {

// Xlib's error handler is process-wide; a window that closes while we read
// its properties must not end the app through the default handler.
std::mutex g_x_error_mu;
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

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

class X11WindowActivator : public WindowActivator {
 public:
  bool activate_first(const std::vector<uint32_t>& pids) override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0' || pids.empty()) return false;
    std::lock_guard<std::mutex> lock(g_x_error_mu);
    auto* previous = XSetErrorHandler(ignore_x_error);
    bool done = false;
    if (Display* dpy = XOpenDisplay(name)) {
      const Window root = DefaultRootWindow(dpy);
      const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
      const std::vector<Window> windows = client_list(dpy, root);
      std::vector<std::pair<Window, uint32_t>> owners;
      for (const Window w : windows) {
        uint32_t pid = 0;
        if (window_pid(dpy, w, pid_atom, &pid)) owners.emplace_back(w, pid);
      }
      for (const uint32_t pid : pids) {
        for (const auto& [w, owner] : owners) {
          if (owner != pid) continue;
          request_activation(dpy, root, w);
          done = true;
          break;
        }
        if (done) break;
      }
      XCloseDisplay(dpy);
    }
    XSetErrorHandler(previous);
    return done;
  }
};

}  // namespace

std::unique_ptr<WindowActivator> make_x11_window_activator() { return std::make_unique<X11WindowActivator>(); }

}  // namespace velmora
