// Bringing a session's window to the front: given the process ids of a
// session's parent chain, activate the first window that one of them owns.
// The X11 implementation matches `_NET_WM_PID` over the window manager's
// `_NET_CLIENT_LIST` and asks for `_NET_ACTIVE_WINDOW`; tests use a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora {

class WindowActivator {
 public:
  virtual ~WindowActivator() = default;

  // True when a window of the first id (in order) that owns one was asked to
  // come to the front; false when none owns a window or there is no display.
  // Blocking (talks to the display server); call on a worker, no lock held.
  virtual bool activate_first(const std::vector<uint32_t>& pids) = 0;
};

// The X11 activator: opens $DISPLAY for each call, so a display server that
// restarted is found again; without DISPLAY (a bare Wayland session included)
// every call finds nothing.
std::unique_ptr<WindowActivator> make_x11_window_activator();

}  // namespace velmora
