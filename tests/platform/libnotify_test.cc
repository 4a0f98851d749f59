// Notifications through the real libnotify notifier to a private session bus
// with a small notification service, the way the desktop shell shows them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "notify/notify_fixture.h"
#include "notify/waiting.h"
#include "platform/idle_clock.h"
#include "platform/notifier.h"
#include "support/env_guard.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora::test {
namespace {

// Absolute paths keep PATH out of the choice of interpreter and daemon.
constexpr const char kPython[] = "/usr/bin/python3";
constexpr const char kDbusDaemon[] = "/usr/bin/dbus-daemon";

// An app handle that shows notifications the way the desktop shell does.
class NotifierAppHandle : public AppHandle {
 public:
  explicit NotifierAppHandle(Notifier& n) : n_(n) {}
  // Events and tray refreshes are dropped, since these tests look only at what reaches
  // show_notification.
  void emit_event(const std::string&, const OJson&) override {}
  void refresh_tray(std::vector<Adventurer>, uint64_t) override {}
  void show_notification(const std::string& title, const std::string& body) override { n_.show(title, body); }

 private:
  // Borrowed, not owned: the notifier has to outlive this handle. The test declares it first, so
  // it is destroyed after the handle.
  Notifier& n_;
};

// Reads what the notification service recorded, one JSON value per non-empty line. A file that
// does not exist yet gives an empty vector, because the stream fails to open and the loop body
// never runs; callers can therefore poll from before the first notification.
std::vector<Json> read_lines(const std::string& path) {
  std::vector<Json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(parse_json_or_discarded(line));
  }
  return out;
}

// One private bus for the whole test process, started by the first test of
// this suite: libnotify keeps its connection to the first session bus it met
// for the life of the process. It dies with the process (parent-death signal,
// and a kill at exit). Each test starts its own notification service on it.
struct PrivateBus {
  // A failure is left in `ready` for SetUp to assert on, since gtest's fatal assertions cannot be
  // used in a constructor.
  PrivateBus() {
    if (::access(kDbusDaemon, X_OK) != 0) return;
    // Linux limits a Unix socket path to about 108 bytes, so the temporary folder's own path has
    // to stay short.
    const std::string socket = dir.sub("bus");
    address = "unix:path=" + socket;
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // daemon started below reads a complete file. The policy lets any connection own any name,
    // which the Python service needs to claim its own.
    std::ofstream(dir.sub("bus.conf"))
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>" << address << "</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // With --nofork the daemon stays the spawned process itself, so proc.pid is the one to kill
    // later.
    std::vector<std::string> argv = {kDbusDaemon, "--config-file=" + dir.sub("bus.conf"), "--nofork"};
    // setpriv sets the death signal and then execs the daemon under the same pid. It covers a
    // crash, where the destructor does not run; without setpriv that destructor is the only thing
    // that stops the daemon.
    if (::access("/usr/bin/setpriv", X_OK) == 0) {
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL"});
    }
    proc = spawn_process(argv, base_env(dir.path()), dir.path(), "", dir.sub("bus.err"));
    // The socket file appearing is taken as the sign that the daemon is up. The pid test comes
    // first, so a failed spawn is reported without waiting out the poll.
    ready = proc.pid > 0 && eventually_true([&] { return ::access(socket.c_str(), F_OK) == 0; });
    // Every GLib connection of this process goes to the private bus.
    if (ready) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~PrivateBus() {
    if (proc.pid > 0) kill_process(proc.pid);
  }
  // The first call starts the daemon and later calls share it; the static is destroyed at normal
  // process exit.
  static PrivateBus& get() {
    static PrivateBus bus;
    return bus;
  }
  TempDir dir;
  std::string address;
  Spawned proc;
  bool ready = false;
};

// Each test gets a new folder and a Python service of its own on the shared bus, so records do not
// mix between tests even though the process keeps one connection.
class LibnotifyTest : public NotifyFixture {
 protected:
  // The checks go from the tools to the bus to the service, so the first message names the real
  // cause instead of a later time-out.
  void SetUp() override {
    ASSERT_EQ(::access(kDbusDaemon, X_OK), 0)
        << "dbus-daemon is missing: run scripts/deps.sh (Debian package dbus)";
    // Imports the modules in a throwaway interpreter, so that a missing one is reported with
    // Python's own error text.
    const RunOutcome mods =
        run_process({kPython, "-c", "import dbus, dbus.service, gi; from gi.repository import GLib"},
                    base_env(dir_.path()), dir_.path(), dir_.path(), 20'000);
    ASSERT_EQ(mods.code, 0) << "/usr/bin/python3 lacks the dbus or gi module: run scripts/deps.sh "
                               "(Debian packages python3-dbus python3-gi): "
                            << mods.err;
    PrivateBus& bus = PrivateBus::get();
    ASSERT_TRUE(bus.ready) << "private dbus-daemon did not start: " << slurp(bus.dir.sub("bus.err"));
    address_ = bus.address;

    EnvMap env = base_env(dir_.path());
    // Put into the child's map by hand rather than counting on base_env to carry over what
    // PrivateBus set with setenv.
    env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    server_ = spawn_process({kPython, std::string(VELMORA_SOURCE_DIR) + "/tests/support/notification_server.py",
                             out_path(), dir_.sub("ready")},
                            env, dir_.path(), "", dir_.sub("server.err"));
    ASSERT_GT(server_.pid, 0);
    // The service creates this file once it is up. A test that went ahead earlier could find
    // nobody on the bus to answer it.
    ASSERT_TRUE(eventually_true([&] { return ::access(dir_.sub("ready").c_str(), F_OK) == 0; },
                                std::chrono::seconds(15)))
        << "notification service did not start: " << slurp(dir_.sub("server.err"));
  }
  // gtest calls this even when SetUp failed, so there may be no service to stop. The check also
  // covers a test that killed its service and set the pid to -1.
  void TearDown() override {
    if (server_.pid > 0) kill_process(server_.pid);
  }
  // A restarted service is given this same path and is expected to append, so earlier records stay
  // in front.
  std::string out_path() const { return dir_.sub("shown.jsonl"); }

  TempDir dir_;
  std::string address_;
  Spawned server_;
};

TEST_F(LibnotifyTest, NotificationsArriveWithTheirTitlesAndBodies) {
  auto notifier = make_libnotify_notifier("Velmora");
  NotifierAppHandle shell(*notifier);
  edit_settings([](Settings& s) { s.notify_done = true; });
  notify_request(core(), shell, "북쪽 탑", "Bash", "ls -la ~/작업");
  notify_request(core(), shell, "북쪽 탑", kQuestionKind, "어느 브랜치에 올릴까요?");
  notify_reminder(core(), shell, "남쪽 성", "Edit · src/main.cc", 5);
  // The event is empty, so the last expected pair shows the fallback texts: a generic agent name
  // in the title and a fixed sentence as body.
  notify_finished(core(), shell, OJson::object());

  // Polling for at least four, then pausing, gives a surplus fifth notification time to arrive and
  // fail the exact count below.
  ASSERT_TRUE(eventually_true([&] { return read_lines(out_path()).size() >= 4; }, std::chrono::seconds(15)))
      << slurp(dir_.sub("server.err"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<Json> got = read_lines(out_path());
  ASSERT_EQ(got.size(), 4u);
  // One worker shows them one at a time, in the order they were given.
  std::vector<std::pair<std::string, std::string>> seen;
  for (const Json& j : got) {
    seen.emplace_back(j.value("summary", ""), j.value("body", ""));
    EXPECT_EQ(j.value("app", ""), "Velmora");
    EXPECT_TRUE(j["actions"].empty()) << j.dump();
    // The defaults are picked so that a missing field fails: an absent expire reads as 0, not -1,
    // and an absent icon as "x", not as empty.
    EXPECT_EQ(j.value("expire", 0), -1) << "the service's default time-out";
    EXPECT_EQ(j.value("icon", "x"), "");
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"북쪽 탑 — 결재 부탁드려요", "Bash · ls -la ~/작업"},
      {"북쪽 탑 — 질문이 있어요", "질문 · 어느 브랜치에 올릴까요?"},
      {"남쪽 성 — 5분째 답을 기다려요", "Edit · src/main.cc"},
      {"에이전트 — 끝났어요", "이번 턴 작업을 마쳤어요"},
  };
  EXPECT_EQ(seen, want);
}

TEST_F(LibnotifyTest, BodyTextIsPassedAsIs) {
  // Markup characters reach the service unchanged; the service decides how to render.
  EXPECT_TRUE(show_libnotify_now("Velmora", "a <b> & c", "x < y && z > 0"));
  // Read without polling: the test counts on the direct call returning only after the service has
  // recorded the text.
  const std::vector<Json> got = read_lines(out_path());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value("summary", ""), "a <b> & c");
  EXPECT_EQ(got[0].value("body", ""), "x < y && z > 0");
}

TEST_F(LibnotifyTest, ARestartedServiceIsFoundAgain) {
  EXPECT_TRUE(show_libnotify_now("Velmora", "first", "1"));
  // Only the service is replaced; the bus and this process's connection to it live on. The old
  // ready file has to go as well, or the wait below would be met at once by what the first service
  // left behind.
  kill_process(server_.pid);
  ::unlink(dir_.sub("ready").c_str());
  EnvMap env = base_env(dir_.path());
  env["DBUS_SESSION_BUS_ADDRESS"] = address_;
  server_ = spawn_process({kPython, std::string(VELMORA_SOURCE_DIR) + "/tests/support/notification_server.py",
                           out_path(), dir_.sub("ready")},
                          env, dir_.path(), "", dir_.sub("server.err"));
  ASSERT_TRUE(eventually_true([&] { return ::access(dir_.sub("ready").c_str(), F_OK) == 0; },
                              std::chrono::seconds(15)));
  EXPECT_TRUE(show_libnotify_now("Velmora", "second", "2"));
  const std::vector<Json> got = read_lines(out_path());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].value("summary", ""), "second");
}

TEST_F(LibnotifyTest, IdleTimeFromTheScreenSaverServiceWithoutADisplay) {
  EnvGuard env{"DISPLAY", "VELMORA_FAKE_IDLE_FILE"};
  env.unset("DISPLAY");
  env.unset("VELMORA_FAKE_IDLE_FILE");
  // The service from SetUp was started without an idle time. The result has to be empty rather
  // than 0, which would read as input just now.
  EXPECT_EQ(dbus_idle_seconds(), std::nullopt);  // nobody answers yet
  kill_process(server_.pid);
  ::unlink(dir_.sub("ready").c_str());
  EnvMap child = base_env(dir_.path());
  child["DBUS_SESSION_BUS_ADDRESS"] = address_;
  // The extra argument is the idle time this service reports; both calls below must return it
  // unchanged.
  server_ = spawn_process({kPython, std::string(VELMORA_SOURCE_DIR) + "/tests/support/notification_server.py",
                           out_path(), dir_.sub("ready"), "1234"},
                          child, dir_.path(), "", dir_.sub("server.err"));
  ASSERT_TRUE(eventually_true([&] { return ::access(dir_.sub("ready").c_str(), F_OK) == 0; },
                              std::chrono::seconds(15)));
  EXPECT_EQ(dbus_idle_seconds(), 1234u);
  EXPECT_EQ(make_system_idle_clock()->idle_seconds(), 1234u);
}

TEST_F(LibnotifyTest, NoServiceIsNotShownAndDoesNotHang) {
  kill_process(server_.pid);
  // Keeps TearDown from killing a pid that may by then belong to another process.
  server_.pid = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(show_libnotify_now("Velmora", "t", "b"));
  // Well under the 25 seconds a D-Bus call waits for a reply by default, so a call that merely
  // timed out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace velmora::test
