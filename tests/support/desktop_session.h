// A private desktop for the window tests: an Xvfb display, openbox as its
// window manager and a session bus of its own (what dbus-run-session gives),
// all ended with the fixture. A missing program fails the test; it is never
// skipped (scripts/deps.sh installs them).
#pragma once

#include <chrono>
#include <string>
#include <thread>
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

// Polls `pred` every 50 ms until it holds or `timeout_ms` pass; one last look
// at the end, so a slow machine's late answer still counts.
template <typename Pred>
bool wait_until(Pred pred, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

}  // namespace velmora::test
