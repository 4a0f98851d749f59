// Addresses and folders the UI may open, through the running app with a
// stand-in xdg-open on its PATH that records what it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/app_harness.h"

namespace velmora::test {
namespace {

constexpr char kRefused[] = "GitHub·벨모라 홈페이지·Claude 앱 대화 주소만 열 수 있어요";

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bin = h_.root() + "/bin";
    write_text(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + log() + "'\n");
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    // The login shell would replace PATH, stand-in and all.
    h_.set_env("SHELL", "/bin/false");
    h_.set_env("PATH", bin + ":" + base_env(h_.home())["PATH"]);
    // The svc.example rows of the address table depend on this value.
    h_.set_env("VELMORA_SERVICE_URL", "https://svc.example");
    ASSERT_TRUE(h_.start());
  }
  std::string log() const { return h_.root() + "/opened.log"; }
  // The lines the stand-in wrote, once `n` are there (or after 5 s), sorted.
  std::vector<std::string> opened(std::size_t n) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
      // Every pass reads the log from its start, so lines of the pass before must go or they would
      // count twice. A log not yet created reads as no lines.
      lines.clear();
      std::ifstream in(log());
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The openers are separate processes and may append in another order than the requests, so
    // callers compare sorted lists or search.
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  // googletest builds a new fixture for each test, so every test has its own app and log.
  AppHarness h_;
};

TEST_F(Opener, UrlAllowListWithItsNearMisses) {
  const std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
  std::string upper = uuid;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Most refused rows sit one step from an accepted one. The slash after the host is required,
  // which keeps github.com.evil.net out; a local session name may have 64 characters but not 65; a
  // UUID passes in either case, but not in braces, one character short or one too long.
  const struct {
    std::string url;
    bool open;
  } cases[] = {
      {"https://github.com/orlenta/velmora/issues/1", true},
      {"https://github.com/", true},
      {"https://github.com", false},
      {"http://github.com/orlenta", false},
      {"https://github.com.evil.net/x", false},
      {"https://github.com/a b", false},
      {"https://github.com/a\"b", false},
      {"https://github.com/a\u3000b", false},
      {"https://github.com/a\tb", false},
      {"https://svc.example/", true},
      {"https://svc.example/help?x=1", true},
      {"https://svc.example", false},
      {"https://svc.example.evil.net/", false},
      {"https://openai.com/codex", true},
      {"https://openai.com/codex/", false},
      {"https://claude.com/download", true},
      {"https://claude.ai/download", true},
      {"https://claude.ai/download?x=1", false},
      {"https://Claude.ai/download", false},
      {"claude://code/continue?session=local_abc-123", true},
      {"claude://code/continue?session=local_", false},
      {"claude://code/continue?session=local_" + std::string(64, 'a'), true},
      {"claude://code/continue?session=local_" + std::string(65, 'a'), false},
      {"claude://code/continue?session=local__x", false},
      {"claude://code/continue?session=remote_x", false},
      {"claude://resume?session=" + uuid, true},
      {"claude://resume?session=" + upper, true},
      {"claude://resume?session={" + uuid + "}", false},
      {"claude://resume?session=" + uuid.substr(1), false},
      {"claude://resume?session=123e4567-e89b-12d3-a456_426614174000", false},
      {"claude://resume?session=" + uuid + "x", false},
      {"file:///etc/passwd", false},
      {"--help", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const Json r = h_.ipc().call("open_url", {{"url", c.url}});
    if (c.open) {
      EXPECT_TRUE(r.value("ok", false)) << c.url << " " << r.dump();
      EXPECT_EQ(r["result"], nullptr) << c.url;
      expected.push_back("1|" + c.url);
    } else {
      EXPECT_EQ(r["error"], kRefused) << c.url;
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened(expected.size()), expected) << "one argument each, exactly the accepted addresses";
}

TEST_F(Opener, OpenFolderOpensOnlyExistingFoldersByTheirCanonicalPath) {
  const std::string dir = h_.root() + "/work/project";
  std::filesystem::create_directories(dir);
  write_text(h_.root() + "/work/run.sh", "#!/bin/sh\n");
  std::filesystem::create_directory_symlink(dir, h_.root() + "/link");
  // A regular file, a path that does not exist, an empty path and one that looks like an option
  // must all get the same answer.
  for (const std::string& bad : std::vector<std::string>{h_.root() + "/work/run.sh", h_.root() + "/nothing", std::string(""),
                                std::string("-h")}) {
    EXPECT_EQ(h_.ipc().call("open_folder", {{"path", bad}})["error"], "폴더를 찾을 수 없어요") << bad;
  }
  const std::string canonical = std::filesystem::canonical(dir).string();
  // The path goes through a symlink and a trailing "/./", yet the log must show the resolved
  // work/project folder.
  EXPECT_TRUE(h_.ipc().call("open_folder", {{"path", h_.root() + "/link/./"}}).value("ok", false));
  EXPECT_EQ(opened(1), std::vector<std::string>{"1|" + canonical}) << "nothing spawned for the refusals";
  // The themes folder is made first, then shown like any folder.
  EXPECT_EQ(h_.ipc().call("open_themes_folder")["result"], nullptr);
  // canonical() throws for a path that does not exist, so this also requires the folder to be
  // there once the reply has come.
  const std::string themes = std::filesystem::canonical(h_.data_dir() + "/themes").string();
  // The log still holds the project folder's line, hence two lines; the themes line is searched
  // for because its sorted place depends on the paths.
  const auto both = opened(2);
  EXPECT_NE(std::find(both.begin(), both.end(), "1|" + themes), both.end());
}

TEST_F(Opener, ChoosersAnswerNullWithoutAWindow) {
  // ok with a null result means nothing was chosen, which differs from an error reply.
  const Json folder = h_.ipc().call("pick_folder", {{"title", "고를 폴더"}});
  EXPECT_TRUE(folder.value("ok", false)) << folder.dump();
  EXPECT_EQ(folder["result"], nullptr);
  const Json files = h_.ipc().call("pick_files");
  EXPECT_TRUE(files.value("ok", false)) << files.dump();
  EXPECT_EQ(files["result"], nullptr);
}

TEST_F(Opener, NoZombieIsLeftAfterFiftyOpens) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(h_.ipc().call("open_url", {{"url", "https://github.com/x/" + std::to_string(i)}}).value("ok", false));
  }
  ASSERT_EQ(opened(50).size(), 50u);
  // Starts at -1 so that the loop runs at least once. Reaping may lag behind the exits, so the
  // count is repeated until it is zero or about 5 s have passed.
  int zombies = -1;
  for (int i = 0; i < 100 && zombies != 0; ++i) {
    zombies = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string stat = slurp(e.path().string() + "/stat");
      // The process name stands in parentheses and may itself hold spaces or ")", so the fields
      // are read after the last one: "812 (a) b) Z 700" gives state Z and parent 700. Entries
      // without a readable stat have no ")" and are skipped.
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == h_.pid() && state == 'Z') {
        ++zombies;
      }
    }
    if (zombies) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(zombies, 0);
}

TEST_F(Opener, PickFolderWithoutADisplayIsNoChoice) {
  const Json r = h_.ipc().call("pick_folder", {{"title", "폴더"}});
  EXPECT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["result"], nullptr);
}

}  // namespace
}  // namespace velmora::test
