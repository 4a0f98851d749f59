// The court theme in the real window (WebKitGTK on a private X display):
// chosen through the page's own theme cards, it switches the words on the
// buttons and the display font, is saved as themeId, and is still there after
// the page reloads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "hooks/local_http.h"
#include "support/app_harness.h"
#include "support/desktop_session.h"
#include "support/window_page.h"

namespace velmora {
namespace {

using test::DesktopSession;

using test::wait_until;

class DesktopThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desk.error().empty()) << desk.error();
    app.use_env(desk.env(), {"VELMORA_HEADLESS"});
  }

  std::string eval(const std::string& script) { return test::window_eval(app, script); }

  // Waits for a started page (body.ready) in the given scene.
  bool page_in(const std::string& scene, int timeout_ms) {
    return wait_until(
        [&] {
          return eval("document.body.classList.contains('ready') ? document.documentElement.dataset.theme : ''") ==
                 scene;
        },
        timeout_ms);
  }

  std::string button_words() {
    return eval(
        "Array.from(document.querySelectorAll('#approvals li.request button')).map(b => b.textContent).join('|')");
  }

  DesktopSession desk;
  AppHarness app;
};

TEST_F(DesktopThemeTest, JoseonCourtSwitchesTheWordsAndTheFontAndSurvivesAReload) {
  ASSERT_TRUE(app.start()) << slurp(app.root() + "/app.err");
  // Generous: a machine busy with builds can take long to start WebKit.
  ASSERT_TRUE(page_in("rozid-hall", 90000)) << "the page never started: " << slurp(app.root() + "/app.err");

  const Json config = Json::parse(slurp(app.data_dir() + "/config.json"));
  const std::string body =
      R"({"hook_event_name":"PermissionRequest","session_id":"held-1","cwd":"/tmp","tool_name":"Bash",)"
      R"("tool_input":{"command":"ls"}})";
  std::thread agent([port = app.port(), token = config["token"].get<std::string>(), body] {
    (void)local_post(port, "/tessark/claude/" + token, {{"content-type", "application/json"}}, body, 120000);
  });
  EXPECT_TRUE(wait_until([&] { return button_words().find("결재") != std::string::npos; }, 20000)) << button_words();
  const std::string guild_font = eval("getComputedStyle(document.querySelector('#topbar .title')).fontFamily");

  // Through the page's own controls, as the user does it: the welcome cards of
  // a first start, else the same cards from the settings.
  if (eval("String(!!document.querySelector('dialog#welcome[open]'))") != "true") {
    eval("document.getElementById('btn-settings').click(); 'ok'");
    ASSERT_TRUE(wait_until(
        [&] { return eval("String(!!document.querySelector('dialog#settings button.open-themes'))") == "true"; }, 10000));
    eval("document.querySelector('dialog#settings button.open-themes').click(); 'ok'");
  }
  ASSERT_TRUE(wait_until(
      [&] {
        return eval("String(!!document.querySelector(\"dialog#welcome[open] .theme-card[data-theme-id='joseon-court']\"))") ==
               "true";
      },
      10000));
  eval("document.querySelector(\"dialog#welcome .theme-card[data-theme-id='joseon-court']\").click(); 'ok'");

  for (const char* round : {"after choosing", "after a reload"}) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(page_in("joseon-court", 30000)) << eval("document.documentElement.dataset.theme");
    EXPECT_TRUE(wait_until([&] { return button_words().find("소르바네") != std::string::npos; }, 15000))
        << button_words();
    const std::string words = button_words();
    EXPECT_NE(words.find("불허"), std::string::npos) << words;
    EXPECT_EQ(words.find("결재"), std::string::npos) << words;
    EXPECT_EQ(eval("document.querySelector('#approvals li.request .seal').textContent"), "御");
    const std::string font = eval("getComputedStyle(document.querySelector('#topbar .title')).fontFamily");
    EXPECT_NE(font.find("Gungsuh"), std::string::npos) << font;
    EXPECT_NE(font, guild_font);
    eval("location.reload(); 'ok'");
    // The old page answers until the new one replaces it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(Json::parse(slurp(app.data_dir() + "/config.json")).value("themeId", ""), "joseon-court");
  app.stop();
  agent.join();
}

}  // namespace
}  // namespace velmora
