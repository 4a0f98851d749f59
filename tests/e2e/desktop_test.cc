// The app on a desktop: a private X display with openbox and a session bus of
// its own. The window, the tray menu read and pressed over D-Bus, the global
// shortcut, a second launch, the remembered place and the quit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "hooks/local_http.h"
#include "support/app_harness.h"
#include "support/desktop_session.h"

namespace velmora {
namespace {

using test::DesktopSession;

using test::wait_until;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desk.error().empty()) << desk.error();
    app.use_env(desk.env(), {"VELMORA_HEADLESS"});
  }

  // Starts the app and waits until its page has loaded in the window.
  void start_app() {
    ASSERT_TRUE(app.start()) << slurp(app.root() + "/app.err");
    // Generous: a machine busy with builds can take long to start WebKit.
    ASSERT_TRUE(wait_until([&] { return !probe("loaded").is_null(); }, 90000))
        << "the page never loaded: " << slurp(app.root() + "/app.err");
  }

  Json probe(const std::string& op, const std::string& script = "") {
    Json args = {{"op", op}};
    if (!script.empty()) args["script"] = script;
    Json r = app.ipc().call("__window", args);
    return r.value("ok", false) ? r["result"] : Json(nullptr);
  }

  // The main window's X id ("" when none is mapped).
  std::string window_id(bool visible_only) {
    std::vector<std::string> argv = {"/usr/bin/xdotool", "search"};
    if (visible_only) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--pid", std::to_string(app.pid()), "--name", "^벨모라$"});
    const std::string out = trim(desk.run(argv).out);
    return out.substr(0, out.find('\n'));
  }

  std::map<std::string, int> geometry(const std::string& id) {
    std::map<std::string, int> g;
    const std::string out = desk.run({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}).out;
    const std::regex line("([A-Z]+)=(-?[0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
      g[(*it)[1]] = std::stoi((*it)[2]);
    }
    return g;
  }

  bool has_event(const std::string& name, const Json& payload) {
    for (const Json& e : app.events()) {
      if (e["event"] == name && e["payload"] == payload) return true;
    }
    return false;
  }

  Json tray_layout() {
    const RunOutcome r = desk.run({"/usr/bin/python3", tray_script(), "layout", std::to_string(app.pid())});
    EXPECT_EQ(r.code, 0) << r.err;
    return Json::parse(r.out, nullptr, false);
  }

  void tray_click(const std::string& label) {
    const RunOutcome r = desk.run({"/usr/bin/python3", tray_script(), "click", std::to_string(app.pid()), label});
    ASSERT_EQ(r.code, 0) << r.err;
  }

  static std::string tray_script() { return std::string(VELMORA_SOURCE_DIR) + "/tests/support/dbusmenu.py"; }

  // Closes the window the way its title bar's close button does.
  void close_window() {
    const std::string id = window_id(true);
    ASSERT_FALSE(id.empty());
    // On a busy machine the key can reach the window manager before the
    // window is active, and is lost: it is pressed again until the window goes.
    bool gone = false;
    for (int i = 0; i < 5 && !gone; ++i) {
      if (window_id(true).empty()) break;
      desk.run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
      desk.run({"/usr/bin/xdotool", "key", "--clearmodifiers", "alt+F4"});
      gone = wait_until([&] { return window_id(true).empty(); }, 3000);
    }
    ASSERT_TRUE(gone || window_id(true).empty()) << "the window stayed up";
  }

  DesktopSession desk;
  AppHarness app;
};

TEST_F(DesktopTest, WindowOpensAtItsSizeAndShowsTheUi) {
  start_app();
  // Whichever page the bridge serves (the stand-in or the built UI), it is the
  // app's Korean page: its title, and rendered text with Hangul in it.
  EXPECT_EQ(probe("eval", "document.title"), "벨모라");
  EXPECT_EQ(probe("eval", "String(/[\\uAC00-\\uD7A3]/.test(document.body.innerText))"), "true");
  EXPECT_EQ(probe("eval", "location.origin"), "http://127.0.0.1:" + std::to_string(app.ui_port()));
  const std::string id = window_id(true);
  ASSERT_FALSE(id.empty());
  const auto g = geometry(id);
  EXPECT_EQ(g.at("WIDTH"), 960);
  EXPECT_EQ(g.at("HEIGHT"), 640);

  // The page is painted: the window's own shot holds more than its background.
  const std::string shot = app.root() + "/window.png";
  EXPECT_TRUE(wait_until(
      [&] {
        if (desk.run({"/usr/bin/import", "-window", id, shot}).code != 0) return false;
        return std::atoi(desk.run({"/usr/bin/identify", "-format", "%k", shot}).out.c_str()) > 2;
      },
      20000))
      << "the window shows only its background";
  if (const char* keep = std::getenv("VELMORA_KEEP_SHOT")) {
    ASSERT_EQ(desk.run({"/usr/bin/import", "-window", "root", keep}).code, 0);
  }

  // The web view keeps its data under the data folder, for this user only.
  struct stat st {};
  ASSERT_EQ(::stat((app.data_dir() + "/webview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The page may not leave the app's origin.
  probe("eval", "location.href = 'https://example.com/'; 'ok'");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(probe("eval", "location.origin"), "http://127.0.0.1:" + std::to_string(app.ui_port()));
}

TEST_F(DesktopTest, CloseHidesAndTheShortcutOrASecondLaunchBringsItBack) {
  start_app();
  close_window();
  EXPECT_TRUE(wait_until([&] { return has_event("rozid://visible", false); }, 10000));

  desk.run({"/usr/bin/xdotool", "key", "super+alt+Up"});
  EXPECT_TRUE(wait_until([&] { return !window_id(true).empty(); }, 15000)) << "the shortcut did not show it";
  EXPECT_TRUE(wait_until([&] { return has_event("rozid://focus-waiting", nullptr); }, 10000));
  EXPECT_TRUE(has_event("rozid://visible", true));

  close_window();
  const RunOutcome second = app.cli({});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(wait_until([&] { return !window_id(true).empty(); }, 15000)) << "the second launch did not show it";
  EXPECT_TRUE(wait_until([&] { return probe("focused") == true; }, 15000));
}

TEST_F(DesktopTest, TrayMenuOverDbusShowsItsItemsAndPressesThem) {
  start_app();
  const Json items = tray_layout();
  ASSERT_TRUE(items.is_array()) << items.dump();
  std::vector<std::string> labels;
  for (const Json& item : items) labels.push_back(item["type"] == "separator" ? "-" : item["label"].get<std::string>());
  const std::vector<std::string> expected = {"벨모라 — 작업 중 0 · 결재 대기 0 · 새로 끝남 0", "-", "벨모라 열기", "-",
                                             "작은 창 모드", "항상 위", "-", "종료"};
  EXPECT_EQ(labels, expected) << items.dump();
  ASSERT_EQ(items.size(), expected.size());
  EXPECT_FALSE(items[0]["enabled"].get<bool>());
  EXPECT_EQ(items[4]["toggle"], "checkmark");
  EXPECT_EQ(items[4]["checked"], 0);
  const RunOutcome title = desk.run({"/usr/bin/python3", tray_script(), "title", std::to_string(app.pid())});
  EXPECT_EQ(trim(title.out), expected[0]) << title.err;

  // "top" keeps the window above the others and ticks its item.
  tray_click("항상 위");
  EXPECT_TRUE(wait_until([&] { return has_event("rozid://prefs", nullptr); }, 10000));
  EXPECT_TRUE(wait_until([&] { return tray_layout()[5]["checked"] == 1; }, 10000));
  EXPECT_TRUE(wait_until(
      [&] {
        return desk.run({"/usr/bin/xprop", "-id", window_id(true), "_NET_WM_STATE"}).out.find("_NET_WM_STATE_ABOVE") !=
               std::string::npos;
      },
      10000));
  // "mini" makes the window compact.
  tray_click("작은 창 모드");
  EXPECT_TRUE(wait_until([&] { return tray_layout()[4]["checked"] == 1; }, 10000));
  EXPECT_TRUE(wait_until([&] { return geometry(window_id(true))["WIDTH"] == 400; }, 10000));
  const std::string config = slurp(app.data_dir() + "/config.json");
  EXPECT_NE(config.find("\"alwaysOnTop\": true"), std::string::npos) << config;
  EXPECT_NE(config.find("\"mini\": true"), std::string::npos) << config;

  // "open" brings a hidden window back.
  close_window();
  tray_click("벨모라 열기");
  EXPECT_TRUE(wait_until([&] { return !window_id(true).empty(); }, 15000));

  // "quit" with nothing open ends the app at once, with code 0.
  tray_click("종료");
  EXPECT_EQ(app.wait_exit(30000), std::optional<int>(0));
  for (const Json& e : app.events()) EXPECT_NE(e["event"], "rozid://confirm-quit");
}

TEST_F(DesktopTest, AHeldRequestBadgesTheTrayAndQuitAsksFirst) {
  start_app();
  const std::string tray = std::to_string(app.pid());
  const auto tray_prop = [&](const char* what) {
    return trim(desk.run({"/usr/bin/python3", tray_script(), what, tray}).out);
  };
  EXPECT_NE(tray_prop("icon").find("tray-plain.png"), std::string::npos);
  const Json config = Json::parse(slurp(app.data_dir() + "/config.json"));
  const std::string body =
      R"({"hook_event_name":"PermissionRequest","session_id":"held-1","cwd":"/tmp","tool_name":"Bash",)"
      R"("tool_input":{"command":"ls"}})";
  std::thread agent([port = app.port(), token = config["token"].get<std::string>(), body] {
    (void)local_post(port, "/tessark/claude/" + token, {{"content-type", "application/json"}}, body, 120000);
  });
  EXPECT_TRUE(wait_until([&] { return tray_prop("title").find("결재 대기 1 ") != std::string::npos; }, 20000))
      << tray_prop("title");
  EXPECT_TRUE(wait_until([&] { return tray_prop("icon").find("tray-badged.png") != std::string::npos; }, 15000));
  EXPECT_EQ(tray_layout()[0]["label"], tray_prop("title"));

  tray_click("종료");
  EXPECT_TRUE(wait_until(
      [&] { return has_event("rozid://confirm-quit", Json::parse(R"({"open":0,"busy":0,"waits":1})")); }, 15000));
  EXPECT_EQ(app.wait_exit(500), std::nullopt) << "the app quit without asking";

  // With work waiting, the shortcut brings the hidden window up to it.
  close_window();
  desk.run({"/usr/bin/xdotool", "key", "super+alt+Up"});
  EXPECT_TRUE(wait_until([&] { return !window_id(true).empty(); }, 15000));
  EXPECT_TRUE(wait_until([&] { return has_event("rozid://focus-waiting", nullptr); }, 10000));
  app.stop();
  agent.join();
}

TEST_F(DesktopTest, ASavedPlaceOnNoMonitorRestoresOnlyTheSize) {
  std::ofstream(app.data_dir() + "/config.json", std::ios::trunc)
      << "{\"port\": " << app.port() << ", \"win\": [5000, 4000, 700, 500]}";
  start_app();
  const std::string id = window_id(true);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait_until([&] { return geometry(id)["WIDTH"] == 700; }, 15000));
  const auto g = geometry(id);
  EXPECT_EQ(g.at("HEIGHT"), 500);
  EXPECT_LT(g.at("X"), 1920);
  EXPECT_LT(g.at("Y"), 1080);
}

TEST_F(DesktopTest, QuitAppEndsTheRunWithCodeZero) {
  start_app();
  (void)app.ipc().call("quit_app");
  EXPECT_EQ(app.wait_exit(30000), std::optional<int>(0));
}

}  // namespace
}  // namespace velmora
