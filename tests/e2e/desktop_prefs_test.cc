// The window's preferences reaching the real window: set_prefs through the
// test socket on a private X display with openbox, seen from outside with
// xprop and xdotool, and the tray's check marks read over D-Bus.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include "support/app_harness.h"
#include "support/desktop_session.h"

namespace velmora {
namespace {

using test::DesktopSession;

using test::wait_until;

// Each test gets its own display and its own app run, and SetUp returns only once the page has
// loaded. The checks poll through wait_until, because an accepted preference may reach the window
// manager and the tray later.
class DesktopPrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desk.error().empty()) << desk.error();
    // Must come before start(), since a process receives its environment at launch.
    app.use_env(desk.env(), {"VELMORA_HEADLESS"});
    ASSERT_TRUE(app.start()) << slurp(app.root() + "/app.err");
    ASSERT_TRUE(wait_until([&] { return !probe("loaded").is_null(); }, 90000))
        << "the page never loaded: " << slurp(app.root() + "/app.err");
  }

  // Null stands for a refused call as well as a null result, so callers can poll this before the
  // page is ready.
  Json probe(const std::string& op, const std::string& script = "") {
    Json args = {{"op", op}};
    if (!script.empty()) args["script"] = script;
    Json r = app.ipc().call("__window", args);
    return r.value("ok", false) ? r["result"] : Json(nullptr);
  }

  // Keeps the first line if several windows match; empty when none is visible.
  std::string window_id() {
    std::string out = desk.run({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.pid()),
                                "--name", "^벨모라$"})
                          .out;
    return out.substr(0, out.find('\n'));
  }

  // With no WIDTH in the output this gives -1, which matches no expected width, so a poll simply
  // tries again.
  int width() {
    const std::string out = desk.run({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window_id()}).out;
    std::smatch m;
    return std::regex_search(out, m, std::regex("WIDTH=([0-9]+)")) ? std::stoi(m[1]) : -1;
  }

  bool above() {
    return desk.run({"/usr/bin/xprop", "-id", window_id(), "_NET_WM_STATE"}).out.find("_NET_WM_STATE_ABOVE") !=
           std::string::npos;
  }

  // The check state of the tray items "mini" and "top".
  std::pair<int, int> checks() {
    const std::string script = std::string(VELMORA_SOURCE_DIR) + "/tests/support/dbusmenu.py";
    const Json items = Json::parse(desk.run({"/usr/bin/python3", script, "layout", std::to_string(app.pid())}).out,
                                   nullptr, false);
    // Separators count as entries, which puts the two items at 4 and 5. Unparsable output is not
    // an array, so it also yields -1, -1, equal to no expected pair.
    if (!items.is_array() || items.size() < 6) return {-1, -1};
    return {items[4].value("checked", -1), items[5].value("checked", -1)};
  }

  // Checks only that the call was accepted. A failed ASSERT here leaves this helper, not the
  // calling test.
  void set_prefs(const Json& args) {
    const Json r = app.ipc().call("set_prefs", args);
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
  }

  // Declared before app so that it is destroyed after it: the display outlives the app.
  DesktopSession desk;
  AppHarness app;
};

TEST_F(DesktopPrefsTest, WindowFlagsAndZoomReachTheWindowAndTheTray) {
  ASSERT_FALSE(window_id().empty());
  ASSERT_FALSE(above());

  set_prefs({{"alwaysOnTop", true}});
  EXPECT_TRUE(wait_until([&] { return above(); }, 10000)) << "not kept above";
  EXPECT_TRUE(wait_until([&] { return checks() == std::make_pair(0, 1); }, 10000));

  // Only mini is sent; the pair going from (0, 1) to (1, 1) shows that the omitted alwaysOnTop
  // keeps its value.
  set_prefs({{"mini", true}});
  EXPECT_TRUE(wait_until([&] { return width() == 400; }, 10000)) << width();
  EXPECT_TRUE(wait_until([&] { return checks() == std::make_pair(1, 1); }, 10000));

  // The zoom check below also relies on this return to 960.
  set_prefs({{"mini", false}, {"alwaysOnTop", false}});
  EXPECT_TRUE(wait_until([&] { return width() == 960; }, 10000)) << width();
  EXPECT_TRUE(wait_until([&] { return !above(); }, 10000)) << "still kept above";
  EXPECT_TRUE(wait_until([&] { return checks() == std::make_pair(0, 0); }, 10000));

  // The zoom shows in the page's own width: 960 points at 1.25 are 768 CSS pixels.
  set_prefs({{"uiScale", 1.25}});
  EXPECT_TRUE(wait_until([&] { return probe("eval", "String(window.innerWidth)") == "768"; }, 10000))
      << probe("eval", "String(window.innerWidth)");
}

}  // namespace
}  // namespace velmora
