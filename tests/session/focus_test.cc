// Bringing a session's window to the front: the parent chain handed to the
// window activator, the unseen mark and broadcast, and the X11 activator
// itself under Xvfb with openbox and two xterm windows.
#include "session/focus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/core.h"
#include "session/session_commands.h"
#include "support/env_guard.h"
#include "support/process.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;

// Stands in for the window system: it owns windows for the given processes and records what it was
// asked. Tests use the record to check both the order of the chain and that a refused session
// causes no lookup.
class FakeActivator : public WindowActivator {
 public:
  explicit FakeActivator(std::vector<uint32_t> owners) : owners_(std::move(owners)) {}
  // The outer loop follows the caller's order, so the process nearest the session wins over its
  // ancestors. With owners {30} and pids {50, 40, 30}, the match comes on the third pid.
  bool activate_first(const std::vector<uint32_t>& pids) override {
    asked_ = pids;
    for (const uint32_t p : pids) {
      for (const uint32_t o : owners_) {
        if (p == o) return true;
      }
    }
    return false;
  }
  // Holds the list from the latest call and stays empty until there is one.
  std::vector<uint32_t> asked_;

 private:
  std::vector<uint32_t> owners_;
};

TEST(FocusChain, WalksUpTheParentsAndStopsWhereItMust) {
  ProcessMap loop;
  // Links 100 to 101 and so on up to 129 to 130, and the next line closes the ring from 130 back
  // to 100.
  for (uint32_t i = 100; i < 130; ++i) loop[i] = i + 1;
  loop[130] = 100;
  // A chain starts with the process itself, even if the map does not know it, and leaves out
  // parents 0 and 1. In the loop row, 100 plus 16 parents ends at 116, well before the ring
  // repeats, so the length limit is what stops the walk.
  struct Row {
    const char* label;
    ProcessMap parents;
    uint32_t pid;
    std::vector<uint32_t> chain;
  } rows[] = {
      {"up to the terminal", {{50, 40}, {40, 30}, {30, 1}}, 50, {50, 40, 30}},
      {"parent 1 gives a chain of one", {{50, 1}}, 50, {50}},
      {"parent 0 stops", {{50, 0}}, 50, {50}},
      {"unknown process", {}, 50, {50}},
      {"own parent stops", {{50, 50}}, 50, {50}},
      {"a loop stops after 16 parents", loop, 100, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
                                                     112, 113, 114, 115, 116}},
  };
  for (const Row& r : rows) EXPECT_EQ(focus_chain(r.parents, r.pid), r.chain) << r.label;
}

class Focus : public ::testing::Test {
 protected:
  Focus() : core_(tmp_.sub("data"), Settings{}, JournalState{}) {}
  // A broadcast may still be queued on the tray worker and uses app_, so each test has to drain it
  // before the members go.
  ~Focus() override { EXPECT_TRUE(core_.tray_worker.wait_idle(std::chrono::seconds(5))); }

  void add_session(const std::string& id, std::optional<uint32_t> pid, bool unseen = false) {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    Adventurer a = new_adventurer(id, "claude", 1);
    a.pid = pid;
    a.unseen = unseen;
    core_.sessions.list.push_back(a);
  }
  // Takes sessions_mu itself, so it must not be called with that lock held. The index is the order
  // in which sessions were added.
  bool unseen(std::size_t i) {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    return core_.sessions.list.at(i).unseen;
  }
  // The parent table is handed over as a function, which lets focus_session refuse a session
  // before it reads any processes. This one is fixed: 50, 40, 30, then init.
  Result<std::string> focus(FakeActivator& activator, const std::string& id) {
    return focus_session(core_, app_, activator, [] { return ProcessMap{{50, 40}, {40, 30}, {30, 1}}; }, id);
  }

  // Declared before core_, whose constructor already needs the data directory inside it.
  TempDir tmp_;
  test::RecordingAppHandle app_;  // outlives the core's tray worker
  Core core_;
};

TEST_F(Focus, TheFirstWindowOfTheChainComesToTheFrontAndTheMarkIsCleared) {
  add_session("s", 50, true);
  // Only the last process of the chain owns a window, as with a terminal that started a shell that
  // started the session. The activator must be offered all three to find it.
  FakeActivator terminal_app({30});
  const auto r = focus(terminal_app, "s");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "window");
  EXPECT_EQ(terminal_app.asked_, (std::vector<uint32_t>{50, 40, 30}));
  EXPECT_FALSE(unseen(0));
  // The broadcast goes out through the tray worker, so events can be counted only after it has
  // become idle.
  ASSERT_TRUE(core_.tray_worker.wait_idle(std::chrono::seconds(5)));
  EXPECT_EQ(app_.events_named("rozid://state").size(), 1u);

  // Already seen: still broadcast; no window: the not-found sentence.
  FakeActivator nothing({});
  const auto none = focus(nothing, "s");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kFocusNoWindow);
  ASSERT_TRUE(core_.tray_worker.wait_idle(std::chrono::seconds(5)));
  EXPECT_EQ(app_.events_named("rozid://state").size(), 2u);
}

TEST_F(Focus, UnknownSessionsAndSessionsWithoutAProcessAreRefusedBeforeAnyLookup) {
  add_session("no-pid", std::nullopt, true);
  // This activator would succeed for 50 if it were asked. Its empty record therefore shows that
  // the refusal came first.
  FakeActivator any({50});
  EXPECT_EQ(focus(any, "missing").error(), kFocusNoSession);
  EXPECT_EQ(focus(any, "no-pid").error(), kFocusNoProcess);
  EXPECT_TRUE(any.asked_.empty());
  // A refused focus leaves the unseen mark in place, as the user has not been taken to the
  // session.
  EXPECT_TRUE(unseen(0));
  ASSERT_TRUE(core_.tray_worker.wait_idle(std::chrono::seconds(5)));
  EXPECT_TRUE(app_.events_named("rozid://state").empty());
}

// ---- The X11 activator under a private display ----

std::string find_binary(const std::string& name) {
  // Looks in three fixed directories and not in PATH. The first executable match wins, and an
  // empty string means that none was found.
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string p = std::string(dir) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

class FocusX11 : public ::testing::Test {
 protected:
  FocusX11() : env_({"DISPLAY", "WAYLAND_DISPLAY"}), core_(tmp_.sub("data"), Settings{}, JournalState{}) {}
  // Children end in reverse order of starting, so the terminals and the window manager go before
  // the Xvfb display they are connected to.
  ~FocusX11() override {
    EXPECT_TRUE(core_.tray_worker.wait_idle(std::chrono::seconds(5)));
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) kill_process(*it);
  }

  // The set-up is here and not in the constructor because fatal assertions need a function
  // returning void. When one fails here, the test body is skipped.
  void SetUp() override {
    for (const char* bin : {"Xvfb", "openbox", "xterm", "xprop"}) {
      ASSERT_FALSE(find_binary(bin).empty())
          << bin << " is missing: run scripts/deps.sh as root (it installs xvfb openbox xterm x11-utils)";
    }
    // Xvfb picks a free display number itself and writes it to its standard
    // output: two of these tests running side by side never share a display.
    start({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, "xvfb");
    ASSERT_TRUE(wait_until([&] {
      const std::string out = slurp(tmp_.sub("xvfb.out"));
      // Waits for the line end, so that a half-written number is not taken as the display. The
      // output "99\n" gives ":99".
      if (out.find('\n') == std::string::npos) return false;
      display_ = ":" + out.substr(0, out.find('\n'));
      return true;
    })) << "Xvfb did not start: " << slurp(tmp_.sub("xvfb.err"));
    // For this process, where the activator under test runs. The children get the same display
    // through child_env().
    env_.set("DISPLAY", display_);
    start({"openbox"}, "openbox");
    // A loaded machine (a full parallel test run) can take a while to map it.
    ASSERT_TRUE(wait_until([&] { return xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos; }, 30000))
        << "openbox did not start: " << slurp(tmp_.sub("openbox.err"));
  }

  // Valid only after SetUp has stored the display number; before that, DISPLAY would be empty.
  EnvMap child_env() const {
    EnvMap env = base_env(tmp_.sub("home"));
    env["DISPLAY"] = display_;
    return env;
  }
  // Each child's output goes to files named after the tag, which the start-up checks read and
  // print on failure. The pid is remembered so that the destructor can end it.
  pid_t start(const std::vector<std::string>& argv, const std::string& tag) {
    const Spawned s = spawn_process(argv, child_env(), tmp_.path(), tmp_.sub(tag + ".out"), tmp_.sub(tag + ".err"));
    EXPECT_GT(s.pid, 0) << argv[0];
    children_.push_back(s.pid);
    return s.pid;
  }
  // Runs a new xprop for each question, limited to five seconds, so that polling sees the current
  // state of the display.
  std::string xprop(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xprop", "-display", display_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, child_env(), tmp_.path(), tmp_.path(), 5000).out;
  }
  // Tries the condition every 50 ms until it holds or the time is up. Most waits here are for
  // other processes, which give no signal when they are ready.
  template <typename F>
  bool wait_until(F done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }
  // The process that owns the active window, from `_NET_WM_PID`.
  uint32_t active_window_pid() {
    const std::string active = xprop({"-root", "_NET_ACTIVE_WINDOW"});  // "... window id # 0x400022"
    const std::size_t hash = active.find("# ");
    if (hash == std::string::npos) return 0;
    // Cuts the id out between "# " and the next comma or line end: "window id # 0x400022" gives
    // "0x400022". An id of 0x0 means that no window is active, and the result is then 0.
    const std::string id = active.substr(hash + 2, active.find_first_of(",\n", hash) - hash - 2);
    if (id == "0x0") return 0;
    const std::string pid = xprop({"-id", id, "_NET_WM_PID"});  // "_NET_WM_PID(CARDINAL) = 1234"
    const std::size_t eq = pid.find("= ");
    // stoul stops at the line end, so "= 1234\n" gives 1234. A window without the property gives
    // 0, which matches no xterm.
    return eq == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(pid.substr(eq + 2)));
  }
  // An xterm running `sleep`; the sleep is the session's process.
  std::pair<pid_t, uint32_t> open_terminal(const std::string& title) {
    const pid_t term = start({"xterm", "-T", title, "-e", "sleep", "300"}, title);
    uint32_t child = 0;
    wait_until([&] {
      // The child appears some time after xterm has started, so the process table is read again on
      // each try. If none turns up in time the pid stays 0, which callers can test for.
      for (const auto& [pid, parent] : process_parents()) {
        if (parent == static_cast<uint32_t>(term)) child = pid;
      }
      return child != 0;
    });
    return {term, child};
  }
  void add_session(const std::string& id, uint32_t pid) {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    Adventurer a = new_adventurer(id, "claude", 1);
    a.pid = pid;
    core_.sessions.list.push_back(a);
  }
  std::size_t client_count() {
    const std::string list = xprop({"-root", "_NET_CLIENT_LIST"});
    std::size_t n = 0;
    // Each window id in the property starts with 0x, so "0x400022, 0x600022" counts as two. An
    // empty list counts as zero.
    for (std::size_t p = list.find("0x"); p != std::string::npos; p = list.find("0x", p + 2)) ++n;
    return n;
  }

  TempDir tmp_;
  EnvGuard env_;
  std::string display_;
  std::vector<pid_t> children_;
  test::RecordingAppHandle app_;  // outlives the core's tray worker
  Core core_;
};

TEST_F(FocusX11, TheSessionsTerminalWindowBecomesTheActiveWindow) {
  const auto [term_a, sleep_a] = open_terminal("session-a");
  const auto [term_b, sleep_b] = open_terminal("session-b");
  ASSERT_NE(sleep_a, 0u);
  ASSERT_NE(sleep_b, 0u);
  // Both windows must be known to the window manager first; otherwise a focus request could arrive
  // before there is a window to raise.
  ASSERT_TRUE(wait_until([&] { return client_count() >= 2; })) << xprop({"-root", "_NET_CLIENT_LIST"});
  add_session("a", sleep_a);
  add_session("b", sleep_b);

  // Going from a to b and back to a makes at least the last two steps move the focus, so the test
  // cannot pass merely because the right window was active from the start.
  for (const auto& [sid, owner] : {std::pair{"a", term_a}, std::pair{"b", term_b}, std::pair{"a", term_a}}) {
    SCOPED_TRACE(sid);
    const auto r = focus_session_command(core_, app_, sid);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, OJson("window"));
    // The window manager acts on the request in its own time, so the result is polled. C++17 does
    // not let a lambda capture a structured binding by name, hence owner = owner.
    EXPECT_TRUE(wait_until([&, owner = owner] { return active_window_pid() == static_cast<uint32_t>(owner); }, 3000))
        << "active window belongs to " << active_window_pid() << ", wanted xterm " << owner;
  }
}

TEST_F(FocusX11, AProcessWhoseParentIsInitHasNoWindowAndNoDisplayFindsNothing) {
  const auto [term, sleeper] = open_terminal("session-x");
  ASSERT_TRUE(wait_until([&] { return client_count() >= 1; }));
  // A process left behind by its shell is adopted by init: its chain is itself alone.
  const RunOutcome sh = run_process({"/bin/sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!"}, child_env(),
                                    tmp_.path(), tmp_.path(), 5000);
  // The shell prints the pid of its background process through $! and exits, which leaves the
  // sleep without its parent.
  const uint32_t orphan = static_cast<uint32_t>(std::stoul(sh.out));
  // Listed with the other children so that the destructor ends it and it does not run out its 30
  // seconds.
  children_.push_back(static_cast<pid_t>(orphan));
  const auto parents = process_parents();
  ASSERT_TRUE(parents.count(orphan));
  EXPECT_EQ(focus_chain(parents, orphan).size(), 1u) << "parent " << parents.at(orphan);
  add_session("orphan", orphan);
  auto r = focus_session_command(core_, app_, "orphan");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kFocusNoWindow);

  // The terminal's own session is found on this display, and on no display at all it is not.
  add_session("x", sleeper);
  EXPECT_TRUE(focus_session_command(core_, app_, "x").ok());
  // The same session was found one line earlier, so taking the X display away is the only change
  // that can explain the failure.
  env_.unset("DISPLAY");
  env_.set("WAYLAND_DISPLAY", "wayland-0");
  r = focus_session_command(core_, app_, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kFocusNoWindow);
}

}  // namespace
}  // namespace velmora
