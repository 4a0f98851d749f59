// Installed themes through the running app: saving, the list and its order,
// files left in the folder by hand, and deleting the chosen theme.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/app_harness.h"

namespace velmora::test {
namespace {

std::string theme(const std::string& id, const std::string& name = "테마") {
  return Json{{"schema", 1}, {"id", id}, {"name", name}}.dump();
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ThemesApp, SaveListAndTheFilesOfTheFolder) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  const std::string dir = h.data_dir() + "/themes";
  EXPECT_EQ(h.ipc().call("list_themes")["result"], Json::array());
  EXPECT_FALSE(std::filesystem::exists(dir)) << "listing creates nothing";

  EXPECT_EQ(h.ipc().call("save_theme", {{"raw", theme("zeta")}})["result"], "zeta");
  EXPECT_EQ(h.ipc().call("save_theme", {{"raw", R"({"b":2,"schema":1,"id":"My Theme!","name":"가"})"}})["result"],
            "MyTheme");
  EXPECT_EQ(h.ipc().call("save_theme", {{"raw", theme("<script>")}})["error"],
            "테마에 코드처럼 보이는 내용이 있어 받지 않았어요");
  // Stored pretty-printed, keys as written, the raw id kept.
  std::ifstream in(dir + "/MyTheme.json");
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, "{\n  \"b\": 2,\n  \"schema\": 1,\n  \"id\": \"My Theme!\",\n  \"name\": \"가\"\n}");

  // Left by hand: two documents with one theme id, foreign and broken files.
  write_text(dir + "/alpha-copy.json", theme("alpha", "둘"));
  write_text(dir + "/alpha.json", theme("alpha", "하나"));
  write_text(dir + "/x.JSON", theme("upper"));
  write_text(dir + "/.json", theme("dotonly"));
  write_text(dir + "/y.json", "{broken");
  std::filesystem::create_directories(dir + "/folder.json");
  const Json list = h.ipc().call("list_themes")["result"];
  std::vector<std::string> ids;
  for (const auto& text : list) ids.push_back(Json::parse(text.get<std::string>())["id"].get<std::string>() + "/" +
                                              Json::parse(text.get<std::string>())["name"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"My Theme!/가", "alpha/둘", "alpha/하나", "zeta/테마"}))
      << "by theme id, then by text, as bytes";

  // What the list leaves out is named with its file, so the user can mend it;
  // a folder or a file of another extension is no theme and goes unmentioned.
  write_text(dir + "/latin1.json", "{\"schema\":1,\"id\":\"caf\xe9\",\"name\":\"x\"}");
  write_text(dir + "/huge.json", std::string(262145, ' '));
  const Json problems = h.ipc().call("theme_problems")["result"];
  ASSERT_EQ(problems.size(), 3u) << problems.dump();
  EXPECT_EQ(problems[0], (Json{{"file", "huge.json"}, {"problem", "테마 파일이 너무 커요(256KB, 최대 256KB)"}}));
  EXPECT_EQ(problems[1], (Json{{"file", "latin1.json"}, {"problem", "UTF-8 텍스트가 아니에요"}}));
  EXPECT_EQ(problems[2]["file"], "y.json");
  EXPECT_TRUE(problems[2]["problem"].get<std::string>().starts_with("JSON 이 아니에요: ")) << problems[2].dump();
  std::filesystem::remove(dir + "/latin1.json");
  std::filesystem::remove(dir + "/huge.json");

  // Saving again replaces the file whole; no temporary sibling stays.
  EXPECT_EQ(h.ipc().call("save_theme", {{"raw", theme("zeta", "새")}})["result"], "zeta");
  EXPECT_EQ(Json::parse(slurp(dir + "/zeta.json"))["name"], "새");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{".json", "MyTheme.json", "alpha-copy.json", "alpha.json",
                                                     "folder.json", "x.JSON", "y.json", "zeta.json"}));
}

TEST(ThemesApp, DeletingTheChosenThemeResetsThemeId) {
  AppHarness h;
  write_text(h.data_dir() + "/config.json", Json{{"port", h.port()}, {"themeId", "My Theme!"}}.dump());
  ASSERT_TRUE(h.start());
  ASSERT_EQ(h.ipc().call("save_theme", {{"raw", theme("My Theme!")}})["result"], "MyTheme");
  ASSERT_EQ(h.ipc().call("save_theme", {{"raw", theme("other")}})["result"], "other");
  auto theme_id = [&] { return Json::parse(slurp(h.data_dir() + "/config.json"))["themeId"]; };
  auto names = [&] {
    std::vector<std::string> out;
    for (const Json& e : h.events()) {
      const std::string n = e["event"];
      if (n == "rozid://themes" || n == "rozid://prefs") out.push_back(n);
    }
    return out;
  };

  EXPECT_EQ(h.ipc().call("delete_theme", {{"id", "other"}})["result"], nullptr);
  EXPECT_EQ(theme_id(), "My Theme!") << "another theme's deletion leaves the choice";
  // The raw id names the choice; the file goes by its filtered id.
  EXPECT_EQ(h.ipc().call("delete_theme", {{"id", "My Theme!"}})["result"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(h.data_dir() + "/themes/MyTheme.json"));
  EXPECT_EQ(theme_id(), "fantasy-rozid");
  EXPECT_EQ(h.ipc().call("delete_theme", {{"id", "never-saved"}})["result"], nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"rozid://themes", "rozid://themes", "rozid://themes", "rozid://prefs",
                                               "rozid://themes", "rozid://prefs", "rozid://themes", "rozid://prefs"}));
}

}  // namespace
}  // namespace velmora::test
