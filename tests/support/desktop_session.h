// A private desktop for the window tests: an Xvfb display, openbox as its
// window manager and a session bus of its own (what dbus-run-session gives),
// all ended with the fixture. A missing program fails the test; it is never
// skipped (scripts/deps.sh installs them).
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora::test {

class DesktopSession {
 public:
  // `with_wm` false leaves out the window manager (tests of the display alone).
  explicit DesktopSession(bool with_wm = true);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Empty when the desktop is up; else why not.
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }

  // DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and NO_AT_BRIDGE.
  EnvMap env() const;

  // Runs a tool (xdotool, import, the tray script) on this desktop.
  RunOutcome run(const std::vector<std::string>& argv, int timeout_ms = 15000) const;

 private:
  bool start_x();
  TempDir tmp_;
  std::string error_;
  std::string display_;
  std::string bus_;
  pid_t x_ = -1, bus_pid_ = -1, wm_ = -1;
};

}  // namespace velmora::test
