/*
 * Builds a throwaway desktop out of real processes in a temporary folder: the X server first, then
 * a session bus, then on request the window manager. The order matters, because the window manager
 * runs with the display and bus address found in the earlier steps. A step that fails leaves its
 * reason in error_ and ends the construction, with the ids of processes not yet started still at
 * -1. Readiness is found by polling files and tools while checking that the child is still alive,
 * so an early death is reported without waiting out the timeout.
 */
#include "support/desktop_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace velmora::test {
namespace {

// Returns false on a timeout and also as soon as `owner` has ended. That check reaps the child, so
// its exit status cannot be collected again afterwards.
bool wait_for_path(const std::string& path, pid_t owner, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    if (wait_process(owner, 0).has_value()) return false;  // it died
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

DesktopSession::DesktopSession(bool with_wm) {
  // Checked before anything is spawned, so a missing tool gives a clear message and leaves no
  // process to end.
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/dbus-daemon", "/usr/bin/xdotool",
                           "/usr/bin/import", "/usr/bin/xprop", "/usr/bin/python3"}) {
    if (::access(tool, X_OK) != 0) {
      error_ = std::string(tool) + " is missing: run scripts/deps.sh";
      return;
    }
  }
  // The folder becomes XDG_RUNTIME_DIR, which by its specification must be open to its owner only,
  // hence mode 0700.
  std::filesystem::create_directories(tmp_.sub("run"));
  ::chmod(tmp_.sub("run").c_str(), 0700);
  if (!start_x()) return;

  const std::string socket = tmp_.sub("bus");
  // A fixed socket path makes the address known before the daemon runs. With --nofork the spawned
  // pid stays the daemon's own, so it can be watched and killed by that pid.
  bus_ = "unix:path=" + socket;
  bus_pid_ = spawn_process({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_},
                           base_env(tmp_.path()), tmp_.path(), tmp_.sub("bus.out"), tmp_.sub("bus.err"))
                 .pid;
  if (!wait_for_path(socket, bus_pid_, 10000)) {
    error_ = "the session bus did not start: " + slurp(tmp_.sub("bus.err"));
    return;
  }

  if (!with_wm) return;
  EnvMap e = env();
  // A loaded machine can take a while to start the window manager, and
  // openbox has once ended at its start with nothing said: it gets three tries.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  RunOutcome last;
  // The three attempts share the one 30 second deadline; a new one begins only after openbox has
  // ended.
  for (int attempt = 0; attempt < 3; ++attempt) {
    wm_ = spawn_process({"/usr/bin/openbox", "--sm-disable"}, e, tmp_.path(), tmp_.sub("wm.out"), tmp_.sub("wm.err"))
              .pid;
    while (std::chrono::steady_clock::now() < deadline) {
      last = run({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 5000);
      // The window manager counts as ready once this root window property names a window; an exit
      // code of 0 from xprop is not enough.
      if (last.code == 0 && last.out.find("window id") != std::string::npos) {
        // An earlier attempt may have left its message here, and a text in error() means the
        // desktop is not up.
        error_.clear();
        return;
      }
      if (const auto ended = wait_process(wm_, 0)) {
        error_ = "openbox ended with " + std::to_string(*ended) + ": " + slurp(tmp_.sub("wm.err"));
        wm_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (wm_ != -1) break;  // still running, but the deadline passed
  }
  // Here the last attempt ended by itself and error_ already says how, so the timeout message
  // below must not replace it.
  if (wm_ == -1) return;
  error_ = "openbox did not take the display " + display_ + " (xprop: " + last.out + last.err +
           "; openbox: " + slurp(tmp_.sub("wm.err")) + ")";
}

bool DesktopSession::start_x() {
  // Xvfb picks a free display number itself and writes it to its standard
  // output, so side-by-side tests never share a display and lock files left
  // behind by killed servers never block a number.
  x_ = spawn_process({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                     base_env(tmp_.path()), tmp_.path(), tmp_.sub("x.out"), tmp_.sub("x.err"))
           .pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = slurp(tmp_.sub("x.out"));
    // The number counts only once its line feed is there, since a poll may catch the file half
    // written. A file holding "99" and a line feed gives the display ":99".
    if (const auto nl = out.find('\n'); nl != std::string::npos) {
      display_ = ":" + out.substr(0, nl);
      return true;
    }
    if (wait_process(x_, 0).has_value()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill_process(x_);
  // Reset so that the destructor does not signal a pid that has already been killed and reaped.
  x_ = -1;
  error_ = "Xvfb did not start: " + slurp(tmp_.sub("x.err"));
  return false;
}

DesktopSession::~DesktopSession() {
  // Clients go before the server they use: window manager, bus, then display. Ids still at -1 were
  // not started.
  for (pid_t p : {wm_, bus_pid_, x_}) {
    if (p > 0) kill_process(p);
  }
}

EnvMap DesktopSession::env() const {
  EnvMap e = base_env(tmp_.path());
  e["DISPLAY"] = display_;
  e["DBUS_SESSION_BUS_ADDRESS"] = bus_;
  e["XDG_RUNTIME_DIR"] = tmp_.sub("run");
  e["NO_AT_BRIDGE"] = "1";
  return e;
}

RunOutcome DesktopSession::run(const std::vector<std::string>& argv, int timeout_ms) const {
  return run_process(argv, env(), tmp_.path(), tmp_.path(), timeout_ms);
}

}  // namespace velmora::test
