// Kept apart from every other source: Xlib's macros (Status, None, Bool)
// collide with the rest of the code.
#include <X11/Xatom.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/window_activator.h"
#include "platform/xlib_api.h"

namespace velmora {
namespace {

// Xlib's error handler is process-wide; a window that closes while we read
// its properties must not end the app through the default handler.
std::mutex g_x_error_mu;
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::vector<Window> client_list(const XlibApi* x, Display* dpy, Window root) {
  std::vector<Window> out;
  const Atom list_atom = x->intern_atom(dpy, "_NET_CLIENT_LIST", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (x->get_window_property(dpy, root, list_atom, 0, 1L << 20, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (type == XA_WINDOW && format == 32) {
      // Format-32 properties come back as longs, whatever the platform's width.
      const auto* windows = reinterpret_cast<const unsigned long*>(data);
      out.assign(windows, windows + count);
    }
    x->free(data);
  }
  return out;
}

bool window_pid(const XlibApi* x, Display* dpy, Window w, Atom pid_atom, uint32_t* pid) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool ok = false;
  if (x->get_window_property(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 1) {
      *pid = static_cast<uint32_t>(*reinterpret_cast<const unsigned long*>(data));
      ok = true;
    }
    x->free(data);
  }
  return ok;
}

void request_activation(const XlibApi* x, Display* dpy, Window root, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.serial = 0;
  ev.xclient.send_event = True;
  ev.xclient.display = dpy;
  ev.xclient.window = w;
  ev.xclient.message_type = x->intern_atom(dpy, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // source: a pager, i.e. the user's own request
  ev.xclient.data.l[1] = CurrentTime;
  ev.xclient.data.l[2] = 0;
  x->send_event(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  x->sync(dpy, False);
}

class X11WindowActivator : public WindowActivator {
 public:
  bool activate_first(const std::vector<uint32_t>& pids) override {
    const char* name = std::getenv("DISPLAY");
    const XlibApi* x = xlib_api();
    if (name == nullptr || *name == '\0' || pids.empty() || !x) return false;
    std::lock_guard<std::mutex> lock(g_x_error_mu);
    auto* previous = x->set_error_handler(ignore_x_error);
    bool done = false;
    if (Display* dpy = x->open_display(name)) {
      const Window root = DefaultRootWindow(dpy);
      const Atom pid_atom = x->intern_atom(dpy, "_NET_WM_PID", False);
      const std::vector<Window> windows = client_list(x, dpy, root);
      std::vector<std::pair<Window, uint32_t>> owners;
      for (const Window w : windows) {
        uint32_t pid = 0;
        if (window_pid(x, dpy, w, pid_atom, &pid)) owners.emplace_back(w, pid);
      }
      for (const uint32_t pid : pids) {
        for (const auto& [w, owner] : owners) {
          if (owner != pid) continue;
          request_activation(x, dpy, root, w);
          done = true;
          break;
        }
        if (done) break;
      }
      x->close_display(dpy);
    }
    x->set_error_handler(previous);
    return done;
  }
};

}  // namespace

std::unique_ptr<WindowActivator> make_x11_window_activator() { return std::make_unique<X11WindowActivator>(); }

}  // namespace velmora
