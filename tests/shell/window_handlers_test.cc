// The window's handlers against a recording shell: the close hint, the
// geometry saver, the tray menu, the shortcut, the two-step quit and the
// window flags with a remembered place on a monitor that is gone.
#include "shell/window_handlers.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/config_file.h"
#include "proc/process_tree.h"
#include "proc/spawn.h"
#include "support/desktop_session.h"
#include "support/process.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// Writes each window call as a short line of text, so a test can compare the calls and their order
// with a plain list. Flags print as 0 or 1: "checks 10" means mini on and top off.
class FakeShell : public ShellPort {
 public:
  void show_window() override { note("show"); }
  void set_checks(bool mini, bool top) override { note("checks " + std::to_string(mini) + std::to_string(top)); }
  void set_keep_above(bool on) override { note("above " + std::to_string(on)); }
  void resize(int w, int h, bool logical) override {
    note("resize " + std::to_string(w) + "x" + std::to_string(h) + (logical ? " logical" : " physical"));
  }
  void move(int x, int y) override { note("move " + std::to_string(x) + "," + std::to_string(y)); }
  std::optional<WindowGeometry> geometry() override {
    std::lock_guard<std::mutex> lock(mu);
    ++geometry_reads;
    // Works on a copy, so geo itself never moves and the returned x is geo.x plus the number of
    // reads so far. A saved x thus tells which read it came from.
    WindowGeometry g = geo;
    g.x += geometry_reads;  // every read sees the window a little further on
    return g;
  }
  std::optional<std::vector<MonitorArea>> monitors() override { return screens; }

  // Returns a copy made under the lock, because the geometry saver uses the shell from a thread of
  // its own.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu);
    return log;
  }
  void note(std::string s) {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back(std::move(s));
  }

  // Guards the log, geo and the read counter. The monitor list is outside it and has to be set
  // before the handlers run.
  std::mutex mu;
  std::vector<std::string> log;
  WindowGeometry geo{0, 50, 800, 600};
  int geometry_reads = 0;
  std::optional<std::vector<MonitorArea>> screens = std::vector<MonitorArea>{{0, 0, 1920, 1080}};
};

// Gives each test a private data folder with a core and handlers on top. Member order matters:
// members are built from top to bottom and destroyed in reverse, so the handlers come last and go
// first, while all they refer to still exists.
class WindowHandlersTest : public ::testing::Test {
 protected:
  WindowHandlersTest()
      : core(tmp.path(), load_config(tmp.path()), JournalState{}),
        handlers(core, app, chats, terms, shell, [this] { ++quits; }) {}

  // Reads the settings back from disk, so a check through it proves that a change was written and
  // not just held in memory.
  Settings saved() { return load_config(tmp.path()); }

  TempDir tmp;
  test::RecordingAppHandle app;  // outlives the core's tray worker
  Core core;
  Chats chats;
  Terms terms;
  FakeShell shell;
  int quits = 0;
  WindowHandlers handlers;
};

TEST_F(WindowHandlersTest, CloseHidesAndHintsOnlyTheFirstTime) {
  // Both closes report the window as hidden, but only the first one sends a notification.
  handlers.on_close();
  handlers.on_close();
  EXPECT_EQ(app.events_named("rozid://visible").size(), 2u);
  EXPECT_EQ(app.events_named("rozid://visible")[0].payload, "false");
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].first, "벨모라는 계속 결재를 받고 있어요");
  EXPECT_EQ(app.notifications()[0].second, "창만 숨겼어요 — 끄려면 트레이의 벨모라 아이콘 › 종료");
  EXPECT_TRUE(saved().tray_hint_shown);

  // A later run that finds the flag saved shows no hint.
  test::RecordingAppHandle app2;
  // Building a second core from the saved settings plays the part of a restart.
  Core next(tmp.path(), saved(), JournalState{});
  WindowHandlers again(next, app2, chats, terms, shell, [] {});
  again.on_close();
  EXPECT_TRUE(app2.notifications().empty());
}

// Threads of this process named `name` (the saver names its thread).
int threads_named(const std::string& name) {
  int n = 0;
  // Linux lists one folder per thread here, with the thread's name in comm. A thread that ends
  // during the walk just fails to open or read and is not counted. The kernel keeps at most 15
  // characters of a name, so a longer one would never match.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

TEST_F(WindowHandlersTest, TenMovesWithinTheDelayGiveOneSave) {
  handlers.set_save_delay_ms(300);
  // Takes the shell's lock because a saver thread may be raising the counter at the same moment.
  const auto geometry_reads = [this] {
    std::lock_guard<std::mutex> lock(shell.mu);
    return shell.geometry_reads;
  };
  // Waits for the saved window to reach x, then for every saver to be gone,
  // so no late saver can add a read after the count is taken.
  const auto wait_for_save = [this](int32_t x) {
    EXPECT_TRUE(test::wait_until([&] { return saved().win && (*saved().win)[0] == x; }, 10000))
        << "no save of x=" << x;
    EXPECT_TRUE(test::wait_until([] { return threads_named("velmora-geom") == 0; }, 10000));
  };
  // The ten calls read x = 1 to 10. They fall within the 300 ms delay, so one saver makes the
  // eleventh read and stores x = 11.
  for (int i = 0; i < 10; ++i) handlers.on_moved();
  wait_for_save(11);
  // Ten reads to rule out minimised and maximised windows, one by the saver.
  EXPECT_EQ(geometry_reads(), 11);
  EXPECT_EQ(*saved().win, (std::array<int32_t, 4>{11, 50, 800, 600}));
  // A move after the save starts the next saver.
  handlers.on_moved();
  // The move itself makes read 12 and the new saver makes read 13, hence x = 13.
  wait_for_save(13);
  EXPECT_EQ(geometry_reads(), 13);
}

TEST_F(WindowHandlersTest, GeometryIsNotSavedInMiniMaximisedMinimisedOrTooSmall) {
  handlers.set_save_delay_ms(50);
  struct Case {
    const char* name;
    bool mini;
    WindowGeometry geo;
  };
  // 399 and 279 lie one below the small mode's 400x280, each paired with a side that is large
  // enough, so width and height are tested apart. The last two flags of a geometry are minimised,
  // then maximised.
  const std::vector<Case> cases = {
      {"mini", true, {0, 0, 800, 600}},
      {"maximised", false, {0, 0, 800, 600, false, true}},
      {"minimised", false, {0, 0, 800, 600, true, false}},
      {"too narrow", false, {0, 0, 399, 600}},
      {"too low", false, {0, 0, 600, 279}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(core.settings_mu);
      core.settings.mini = c.mini;
      // A known earlier place is put in, so that a wrong save would show up as a changed value.
      core.settings.win = std::array<int32_t, 4>{1, 2, 500, 400};
    }
    {
      std::lock_guard<std::mutex> lock(shell.mu);
      shell.geo = c.geo;
    }
    handlers.on_moved();
    // Nothing signals that a save was skipped, so the test waits four times the 50 ms delay before
    // it looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(core.settings_mu);
    EXPECT_EQ(*core.settings.win, (std::array<int32_t, 4>{1, 2, 500, 400})) << c.name;
  }
}

TEST_F(WindowHandlersTest, MenuItemsDoWhatTheyName) {
  handlers.on_menu_event("open");
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show"}));
  EXPECT_EQ(app.events_named("rozid://visible").back().payload, "true");

  handlers.on_menu_event("mini");
  EXPECT_TRUE(saved().mini);
  handlers.on_menu_event("top");
  EXPECT_TRUE(saved().always_on_top);
  handlers.on_menu_event("mini");
  EXPECT_FALSE(saved().mini);
  EXPECT_EQ(app.events_named("rozid://prefs").size(), 3u);
  EXPECT_EQ(app.events_named("rozid://prefs")[0].payload, "null");
  // One line per menu click. Turning mini on gives the small size; turning top on changes no size;
  // turning mini off falls back to 960x640, since this test never stored a window size. The check
  // marks follow the window changes each time.
  const std::vector<std::string> expected = {
      "show",
      "above 0", "resize 400x280 logical", "checks 10",
      "above 1", "checks 11",
      "above 1", "resize 960x640 logical", "checks 01",
  };
  EXPECT_EQ(shell.calls(), expected);

  // An unknown item id must add no window call.
  handlers.on_menu_event("nothing");
  EXPECT_EQ(shell.calls().size(), expected.size());
  handlers.on_menu_event("quit");
  EXPECT_EQ(quits, 1);
}

TEST_F(WindowHandlersTest, ShortcutShowsTheWindowThenAsksForTheWaitingWork) {
  handlers.on_global_shortcut();
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show"}));
  const auto events = app.events();
  // The order counts: the page hears that it is visible before it is asked to go to the waiting
  // work.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "rozid://visible");
  EXPECT_EQ(events[0].payload, "true");
  EXPECT_EQ(events[1].name, "rozid://focus-waiting");
  EXPECT_EQ(events[1].payload, "null");
}

ChatInfo chat(uint32_t id, bool exited, bool busy, uint32_t queued) {
  ChatInfo c;
  c.id = id;
  // Having any value marks the chat as ended; the tests do not depend on the 5.
  if (exited) c.exited = 5;
  c.busy = busy;
  c.queued = queued;
  return c;
}

TEST_F(WindowHandlersTest, ConfirmQuitCountsWhatIsOpen) {
  struct Case {
    const char* name;
    std::vector<ChatInfo> chats;
    int live_terms;
    int waits;
    const char* payload;  // null: quits at once
  };
  // A queued turn makes an idle chat busy. In the last row the open count is chats 1 and 2 plus
  // one terminal, so 3; chat 3 has ended and is left out of both counts although its busy flag is
  // set.
  const std::vector<Case> cases = {
      {"nothing open", {}, 0, 0, nullptr},
      {"one exited chat", {chat(1, true, false, 0)}, 0, 0, nullptr},
      {"an idle chat with a queued turn", {chat(1, false, false, 1)}, 0, 0, R"({"open":1,"busy":1,"waits":0})"},
      {"two held requests", {}, 0, 2, R"({"open":0,"busy":0,"waits":2})"},
      {"a busy chat, an idle one and a terminal",
       {chat(1, false, true, 0), chat(2, false, false, 0), chat(3, true, true, 0)}, 1, 1,
       R"({"open":3,"busy":1,"waits":1})"},
  };
  for (const Case& c : cases) {
    test::RecordingAppHandle app2;
    Core core2(tmp.path(), Settings{}, JournalState{});
    Chats chats2;
    Terms terms2;
    FakeShell shell2;
    int quit_calls = 0;
    WindowHandlers h(core2, app2, chats2, terms2, shell2, [&] { ++quit_calls; });
    for (const ChatInfo& info : c.chats) chats2.entries[info.id].info = info;
    for (int i = 0; i < c.live_terms; ++i) terms2.entries[i + 1].id = i + 1;
    terms2.entries[99].exited = 1;  // an ended terminal never counts
    // Keeps the receiving ends alive until the row is done, so every held request still has both
    // its ends when confirm_quit() counts.
    std::vector<OneShotReceiver<Decision>> keep;
    for (int i = 0; i < c.waits; ++i) {
      auto [tx, rx] = make_oneshot<Decision>();
      core2.waiters.insert(i + 1, std::move(tx));
      keep.push_back(std::move(rx));
    }
    h.confirm_quit();
    // With nothing open the quit callback runs at once and no question is sent. Otherwise the
    // callback must stay untouched, and the window is shown so that the user sees the question.
    if (!c.payload) {
      EXPECT_EQ(quit_calls, 1) << c.name;
      EXPECT_TRUE(app2.events_named("rozid://confirm-quit").empty()) << c.name;
      continue;
    }
    EXPECT_EQ(quit_calls, 0) << c.name;
    ASSERT_EQ(app2.events_named("rozid://confirm-quit").size(), 1u) << c.name;
    EXPECT_EQ(app2.events_named("rozid://confirm-quit")[0].payload, c.payload) << c.name;
    EXPECT_EQ(shell2.calls(), (std::vector<std::string>{"show"})) << c.name;
  }
}

// The pid a script wrote to `path`, once it is there.
pid_t pid_in(const std::string& path) {
  // Polls for up to about five seconds, then gives -1. The closing newline is the sign that the
  // number is complete: the shell creates the file empty before echo writes into it.
  for (int i = 0; i < 500; ++i) {
    const std::string text = slurp(path);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool running(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The program name in brackets may itself hold spaces or brackets, so the search starts from the
  // last one. The state letter is two characters on: in "123 (sleep) S" the bracket is at 10 and
  // the S at 12. A zombie counts as ended, as it only waits to be reaped.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Quitting ends a chat's agent with SIGTERM and, once it is gone, the tool it
// left in a session of its own; a terminal that shrugs off SIGHUP is killed
// after the grace with what it started; a released tree stays.
TEST(EndAppChildren, EndsChatsTerminalsAndWhatTheyStartedButNotReleasedTrees) {
  TempDir tmp;
  const std::string tool_pid = tmp.sub("tool.pid");
  SpawnSpec agent;
  // setsid moves the sleep out of the shell's session, so a signal to the shell's group would miss
  // it. The shell then blocks on its input and, should that close, goes on to another long sleep,
  // so closing the pipe alone does not end it.
  agent.argv = {"/bin/sh", "-c", "setsid sleep 300 & echo $! > '" + tool_pid + "'; read line; sleep 300"};
  agent.in = agent.out = Stdio::pipe();
  Result<SpawnedChild> chat_child = spawn_process(agent);
  ASSERT_TRUE(chat_child.ok()) << chat_child.error();

  const std::string term_pid = tmp.sub("term.pid");
  SpawnSpec term;
  // An ignored signal stays ignored in child processes, so the sleep also survives SIGHUP. The pid
  // is written after the trap is set, so the file's presence proves that the trap works.
  term.argv = {"/bin/sh", "-c", "trap '' HUP; sleep 300 & echo $! > '" + term_pid + "'; wait"};
  Result<SpawnedChild> term_child = spawn_process(term);
  ASSERT_TRUE(term_child.ok()) << term_child.error();

  SpawnSpec kept;
  kept.argv = {"/bin/sleep", "300"};
  Result<SpawnedChild> kept_child = spawn_process(kept);
  ASSERT_TRUE(kept_child.ok()) << kept_child.error();
  // Must come before end_app_children(), which is expected to leave this process running.
  release_tree(*kept_child->process);

  Chats chats;
  ChatEntry& live = chats.entries[1];
  live.info.id = 1;
  live.process = chat_child->process;
  // release() gives up the descriptor, so from here on the writer looks after the pipe and not the
  // spawned child's record.
  live.input = std::make_shared<PipeWriter>(chat_child->in.release());
  chats.entries[2].info = chat(2, true, false, 0);  // ended: nothing to signal
  Terms terms;
  terms.entries[1].id = 1;
  terms.entries[1].process = term_child->process;

  // Waits until both scripts are set up; signalling earlier could hit the terminal before its trap
  // is in place.
  const pid_t tool = pid_in(tool_pid), term_sleep = pid_in(term_pid);
  ASSERT_GT(tool, 0);
  ASSERT_GT(term_sleep, 0);
  const auto began = std::chrono::steady_clock::now();
  end_app_children(chats, terms, 600);
  const auto took = std::chrono::steady_clock::now() - began;

  const std::optional<int> agent_status = chat_child->process->wait_for(std::chrono::seconds(2));
  ASSERT_TRUE(agent_status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*agent_status) && WTERMSIG(*agent_status) == SIGTERM) << *agent_status;
  const std::optional<int> term_status = term_child->process->wait_for(std::chrono::seconds(2));
  ASSERT_TRUE(term_status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*term_status) && WTERMSIG(*term_status) == SIGKILL) << *term_status;
  // Slightly under the 600 ms grace, to leave room for timer rounding.
  EXPECT_GE(took, std::chrono::milliseconds(550)) << "the terminal ignored SIGHUP: the grace ran out first";
  // Killed processes take a moment to disappear, so they get up to about a second.
  for (int i = 0; i < 100 && (running(tool) || running(term_sleep)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(running(tool)) << "the chat's tool in a session of its own outlived the quit";
  EXPECT_FALSE(running(term_sleep)) << "the terminal's job outlived the quit";
  EXPECT_TRUE(running(kept_child->process->pid())) << "a released tree was ended";
  (void)kept_child->process->signal(SIGKILL);
}

// Guards the gap between changing the setting and resizing the window. A save in that gap must not
// overwrite 700x500 with the small size, or the restore would bring back 400x280.
TEST_F(WindowHandlersTest, ASaveBetweenLeavingTheSmallModeAndItsRestoreKeepsTheSavedSize) {
  // The window shows the small mode; the setting is turned off, and a move
  // saved before the flags reach the window sees it still small.
  handlers.apply_window_flags(true, false);
  {
    std::lock_guard<std::mutex> lock(core.settings_mu);
    core.settings.mini = false;
    core.settings.win = std::array<int32_t, 4>{100, 80, 700, 500};
  }
  {
    std::lock_guard<std::mutex> lock(shell.mu);
    // Just above the 399 and 279 refused in the earlier test, so size alone cannot be relied on to
    // stop this save.
    shell.geo = WindowGeometry{0, 0, 400, 280};
  }
  handlers.set_save_delay_ms(0);
  handlers.on_moved();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  handlers.apply_window_flags(false, false);
  const std::vector<std::string> calls = shell.calls();
  ASSERT_FALSE(calls.empty());
  // Searches the whole log because the first apply_window_flags() call has left its own lines
  // there.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "resize 700x500 physical"), calls.end()) << calls.back();
  std::lock_guard<std::mutex> lock(core.settings_mu);
  EXPECT_EQ(*core.settings.win, (std::array<int32_t, 4>{100, 80, 700, 500}));
}

TEST_F(WindowHandlersTest, FlagsRestoreTheSavedSizeAndOnlyAVisiblePlace) {
  struct Case {
    const char* name;
    std::array<int32_t, 4> win;
    std::optional<std::vector<MonitorArea>> screens;
    std::vector<std::string> calls;
  };
  // A saved window is x, y, width, height. With x = 2500 and a single 1920-wide monitor the size
  // returns but not the place; with a second monitor from 1920 to 3200, x = 2000 is visible again.
  // A width of 300 is refused, and then the place is not restored either.
  const std::vector<Case> cases = {
      {"on the monitor", {100, 80, 700, 500}, std::vector<MonitorArea>{{0, 0, 1920, 1080}},
       {"above 0", "resize 700x500 physical", "move 100,80"}},
      {"on a monitor that is gone", {2500, 80, 700, 500}, std::vector<MonitorArea>{{0, 0, 1920, 1080}},
       {"above 0", "resize 700x500 physical"}},
      {"on the second monitor", {2000, 100, 700, 500},
       std::vector<MonitorArea>{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}},
       {"above 0", "resize 700x500 physical", "move 2000,100"}},
      {"no monitor list", {100, 80, 700, 500}, std::nullopt, {"above 0", "resize 700x500 physical"}},
      {"too small to restore", {100, 80, 300, 500}, std::vector<MonitorArea>{{0, 0, 1920, 1080}}, {"above 0"}},
  };
  for (const Case& c : cases) {
    Settings s;
    s.win = c.win;
    Core core2(tmp.path(), s, JournalState{});
    FakeShell shell2;
    shell2.screens = c.screens;
    WindowHandlers h(core2, app, chats, terms, shell2, [] {});
    h.apply_window_flags(false, false);
    // The lists are compared whole, so an extra call or a changed order fails too.
    EXPECT_EQ(shell2.calls(), c.calls) << c.name;
  }
}

TEST(MonitorPlacement, MarginsAroundTheEdges) {
  const std::vector<MonitorArea> one = {{0, 0, 1920, 1080}};
  // A window may start up to 40 left of a monitor and 10 above it. On the far side the corner must
  // stay 120 from the right edge and 60 from the bottom: 1920 - 120 = 1800 and 1080 - 60 = 1020.
  // With no monitors, no position passes.
  EXPECT_TRUE(position_on_a_monitor(-40, -10, one));
  EXPECT_FALSE(position_on_a_monitor(-41, 0, one));
  EXPECT_FALSE(position_on_a_monitor(0, -11, one));
  EXPECT_TRUE(position_on_a_monitor(1800, 1020, one));
  EXPECT_FALSE(position_on_a_monitor(1801, 0, one));
  EXPECT_FALSE(position_on_a_monitor(0, 1021, one));
  EXPECT_FALSE(position_on_a_monitor(0, 0, {}));
}

}  // namespace
}  // namespace velmora
