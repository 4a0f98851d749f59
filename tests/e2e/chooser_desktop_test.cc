// The folder and file choosers on a private desktop: GTK's own dialogs over
// the window, answered by the keyboard.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "support/app_harness.h"
#include "support/desktop_session.h"

namespace velmora {
namespace {

using test::DesktopSession;

class ChooserDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desk_.error().empty()) << desk_.error();
    app_.use_env(desk_.env(), {"VELMORA_HEADLESS"});
    ASSERT_TRUE(app_.start()) << slurp(app_.root() + "/app.err");
    bool loaded = false;
    for (int i = 0; i < 1800 && !loaded; ++i) {
      const Json r = app_.ipc().call("__window", {{"op", "loaded"}});
      loaded = r.value("ok", false) && !r["result"].is_null();
      if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(loaded) << "the page never loaded: " << slurp(app_.root() + "/app.err");
  }

  // Calls pick_folder (or, with no title, pick_files) on a connection of its
  // own; the dialog's X id once shown.
  std::string open_dialog(const std::string& title, std::future<Json>* answer, bool files = false) {
    *answer = std::async(std::launch::async, [this, title, files] {
      IpcClient client(app_.socket_path());
      return files ? client.call("pick_files") : client.call("pick_folder", {{"title", title}});
    });
    // A search that walks the windows while the last dialog is being torn down
    // dies on X's BadWindow with nothing found: it is asked again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string id;
    while (id.empty() && std::chrono::steady_clock::now() < deadline) {
      const RunOutcome found =
          desk_.run({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, 30000);
      id = found.out.substr(0, found.out.find('\n'));
      if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return id;
  }

  void press_until_answered(const std::string& key, std::future<Json>& answer, int tries = 20) {
    for (int i = 0; i < tries && answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready; ++i) {
      (void)desk_.run({"/usr/bin/xdotool", "key", key});
    }
  }

  // Types `path` into the dialog's location bar and presses Return until the
  // call answers. On a busy desktop a typed key can be lost, or land while
  // the bar completes a name: then the bar is emptied and the path typed
  // again.
  void choose_by_path(const std::string& id, const std::string& path, std::future<Json>& answer) {
    for (int round = 0; round < 3 && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++round) {
      (void)desk_.run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
      (void)desk_.run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+l"});
      (void)desk_.run({"/usr/bin/xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"});
      (void)desk_.run({"/usr/bin/xdotool", "type", "--delay", "20", path});
      // Opened on its recent files, the dialog takes a moment to read a typed
      // path, and a key before that is lost: each is pressed until one counts.
      press_until_answered("Return", answer, 8);
    }
  }

  DesktopSession desk_;
  // Before the app: should a check fail with a dialog still up, the app ends
  // first and the call waiting on it returns.
  std::future<Json> answer_;
  AppHarness app_;
};

TEST_F(ChooserDesktop, ChosenFolderAndCancel) {
  const std::string folder = app_.root() + "/work/chosen";
  std::filesystem::create_directories(folder);

  std::future<Json>& answer = answer_;
  std::string id = open_dialog("고를 폴더", &answer);
  ASSERT_FALSE(id.empty()) << "no dialog titled as asked";
  choose_by_path(id, folder, answer);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const Json chosen = answer.get();
  EXPECT_EQ(chosen["result"], folder) << chosen.dump();

  id = open_dialog("취소할 폴더", &answer);
  ASSERT_FALSE(id.empty());
  (void)desk_.run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  (void)desk_.run({"/usr/bin/xdotool", "key", "Escape"});
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Json cancelled = answer.get();
  EXPECT_TRUE(cancelled.value("ok", false)) << cancelled.dump();
  EXPECT_EQ(cancelled["result"], nullptr);
}

// The chooser lets several files be chosen (ctrl+a in its list); typed into
// its location bar, one is chosen, which is what the keyboard does reliably.
TEST_F(ChooserDesktop, ChosenFilesComeAsAListAndCancelAsAnEmptyOne) {
  const std::string folder = app_.root() + "/work/attach";
  std::filesystem::create_directories(folder);
  write_text(folder + "/b c.txt", "b");

  std::future<Json>& answer = answer_;
  std::string id = open_dialog("대화에 첨부할 파일", &answer, true);
  ASSERT_FALSE(id.empty()) << "no dialog titled 대화에 첨부할 파일";
  choose_by_path(id, folder + "/b c.txt", answer);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const Json chosen = answer.get();
  EXPECT_EQ(chosen["result"], Json::array({folder + "/b c.txt"})) << chosen.dump();

  id = open_dialog("대화에 첨부할 파일", &answer, true);
  ASSERT_FALSE(id.empty());
  (void)desk_.run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
  press_until_answered("Escape", answer);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const Json cancelled = answer.get();
  EXPECT_TRUE(cancelled.value("ok", false)) << cancelled.dump();
  EXPECT_EQ(cancelled["result"], Json::array());
}

}  // namespace
}  // namespace velmora
