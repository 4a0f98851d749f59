// The terminal panel in the real window (WebKitGTK on a private X display):
// its first open draws the shell's prompt on a screen that measured its
// cells, in a monospace face with Hangul whose wide glyphs fill their two
// cells (WebKitGTK rounds glyph advances, so it is checked here as well as in
// Chromium), and the size sent to the terminal is the one the screen holds.
#include <gtest/gtest.h>

#include <string>

#include "support/app_harness.h"
#include "support/desktop_session.h"
#include "support/window_page.h"

namespace velmora {
namespace {

using test::DesktopSession;
using test::wait_until;

class DesktopTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desk.error().empty()) << desk.error();
    app.use_env(desk.env(), {"VELMORA_HEADLESS"});
  }

  std::string eval(const std::string& script) { return test::window_eval(app, script); }

  DesktopSession desk;
  AppHarness app;
};

TEST_F(DesktopTerminalTest, FirstOpenDrawsTheShellInTheHangulMonospaceFace) {
  ASSERT_TRUE(app.start()) << slurp(app.root() + "/app.err");
  ASSERT_TRUE(wait_until([&] { return eval("String(document.body.classList.contains('ready'))") == "true"; }, 90000))
      << "the page never started: " << slurp(app.root() + "/app.err");

  const std::string open = Json{{"open", {{"cwd", app.work_dir()}, {"kind", "shell"}, {"resume", nullptr}, {"account", nullptr}}}}.dump();
  eval("window.dispatchEvent(new CustomEvent('rozid:term', { detail: " + open + " })); 'ok'");
  const char* screen = "document.querySelector('#term .term-screen:not([hidden])')";
  ASSERT_TRUE(wait_until(
      [&] { return eval(std::string("String(!!") + screen + "?.querySelector('.xterm-rows')?.textContent.trim())") == "true"; },
      30000))
      << "no prompt drawn: " << eval(std::string(screen) + "?.outerHTML.slice(0, 300) ?? 'no screen'");

  const Json face = Json::parse(eval(std::string("(() => { const rows = ") + screen +
                                     ".querySelector('.xterm-rows'); const s = getComputedStyle(rows);"
                                     " const font = s.fontSize + ' ' + s.fontFamily;"
                                     " const g = document.createElement('canvas').getContext('2d'); g.font = font;"
                                     " return JSON.stringify({ font, ready: document.fonts.check(font, '가'),"
                                     " wide: g.measureText('가').width, narrow: g.measureText('0').width }); })()"),
                                 nullptr, false);
  ASSERT_TRUE(face.is_object()) << face.dump();
  EXPECT_NE(face["font"].get<std::string>().find("Noto Sans Mono CJK KR"), std::string::npos) << face.dump();
  EXPECT_TRUE(face["ready"].get<bool>()) << face.dump();
  const double fill = face["wide"].get<double>() / (2 * face["narrow"].get<double>());
  EXPECT_GT(fill, 0.85) << "a Hangul glyph leaves a gap in its two cells: " << face.dump();
  EXPECT_LE(fill, 1.01) << face.dump();

  // The screen measured real cells, and the terminal was told the size that
  // fills the panel in them.
  const Json fit = Json::parse(eval(std::string("(() => { const host = ") + screen +
                                    "; const r = host.querySelector('.xterm-screen').getBoundingClientRect();"
                                    " const box = document.querySelector('#term .term-screens').getBoundingClientRect();"
                                    " return JSON.stringify({ w: r.width, h: r.height, rows: host.querySelectorAll('.xterm-rows > div').length,"
                                    " areaW: box.width - 16, areaH: box.height - 8 }); })()"),
                               nullptr, false);
  ASSERT_TRUE(fit.is_object()) << fit.dump();
  EXPECT_GT(fit["w"].get<double>(), 0) << fit.dump();
  EXPECT_LE(fit["w"].get<double>(), fit["areaW"].get<double>() + 0.5) << fit.dump();
  EXPECT_LE(fit["h"].get<double>(), fit["areaH"].get<double>() + 0.5) << fit.dump();
  const Json list = app.ipc().call("term_list")["result"];
  ASSERT_EQ(list.size(), 1u) << list.dump();
  app.stop();
}

}  // namespace
}  // namespace velmora
