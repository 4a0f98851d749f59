// The development override of the embedded UI: files beneath one folder,
// opened one segment at a time without following links, so neither a link
// planted in the folder nor a folder swapped for a link mid-request reaches
// anything outside it.
#include "bridge/static_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Every request offers brotli and names port 47861, so the tests can see that a folder file still
// comes without extra headers and that the page's policy carries the request's own port.
StaticReply get(const std::string& ui, const std::string& target) {
  return serve_ui_file(ui, StaticRequest{target, "br", 47861});
}

TEST(UiFolder, ServesFilesBeneathTheFolderAndThePageForEverythingElse) {
  TempDir root;
  fs::create_directories(root.sub("ui/assets"));
  std::ofstream(root.sub("ui/index.html")) << "<p>ui</p>";
  std::ofstream(root.sub("ui/assets/app.js")) << "1";
  std::ofstream(root.sub("secret.txt")) << "no";
  // Both links lead to an existing, readable secret.txt outside ui, so a link that was followed
  // would show up as the body "no" rather than the page.
  fs::create_symlink(root.sub("secret.txt"), root.sub("ui/link.txt"));
  fs::create_directory_symlink(root.path(), root.sub("ui/up"));
  const std::string ui = root.sub("ui");
  // Refused and missing targets get the page with status 200, so only type and body tell them from
  // a served file. %61 decodes to "a" and ?x is dropped, while %2e%2e decodes to "..", which from
  // assets would climb twice to secret.txt.
  const struct {
    const char* target;
    const char* type;
    const char* body;
  } rows[] = {
      {"/", "text/html", "<p>ui</p>"},
      {"/assets/app.js", "text/javascript", "1"},
      {"/assets/%61pp.js?x", "text/javascript", "1"},
      {"/../secret.txt", "text/html", "<p>ui</p>"},
      {"/assets/%2e%2e/%2e%2e/secret.txt", "text/html", "<p>ui</p>"},
      {"/link.txt", "text/html", "<p>ui</p>"},
      {"/up/secret.txt", "text/html", "<p>ui</p>"},
      {"/missing.js", "text/html", "<p>ui</p>"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.target);
    const StaticReply res = get(ui, r.target);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.content_type, r.type);
    EXPECT_EQ(res.body, r.body);
  }
  // Pages carry the policy; folder files are never sent brotli-encoded.
  const StaticReply page = get(ui, "/");
  ASSERT_EQ(page.headers.size(), 1u);
  EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
  EXPECT_NE(page.headers[0].second.find("ws://127.0.0.1:47861"), std::string::npos);
  EXPECT_TRUE(get(ui, "/assets/app.js").headers.empty());
  // A folder without a page answers 404 for everything.
  fs::remove(root.sub("ui/index.html"));
  EXPECT_EQ(get(ui, "/").status, 404);
}

TEST(UiFolder, ReadsNothingThroughLinksOrSpecialFiles) {
  TempDir root;
  fs::create_directories(root.sub("ui/a"));
  std::ofstream(root.sub("ui/a/f.txt")) << "ok";
  std::ofstream(root.sub("outside.txt")) << "no";
  fs::create_symlink(root.sub("outside.txt"), root.sub("ui/a/l.txt"));
  // This link stays inside the folder, yet b/f.txt must fail too: a link is refused wherever it
  // points.
  fs::create_directory_symlink(root.sub("ui/a"), root.sub("ui/b"));
  // Opening a pipe that has no writer normally blocks, so a reader that did not guard against it
  // would hang here.
  ASSERT_EQ(::mkfifo(root.sub("ui/a/pipe").c_str(), 0600), 0);
  const std::string ui = root.sub("ui");
  EXPECT_EQ(read_beneath(ui, "a/f.txt"), "ok");
  // a/../a/f.txt and a//f.txt would both resolve to the readable a/f.txt, so the refusal rests on
  // the segments and not on where the path ends up.
  for (const char* rel : {"a/l.txt", "b/f.txt", "a/pipe", "a", "a/", "../outside.txt", "a/../a/f.txt", "", "a//f.txt"}) {
    EXPECT_FALSE(read_beneath(ui, rel).has_value()) << rel;
  }
}

TEST(UiFolder, FolderSwappedForALinkMidRequestNeverServesWhatItPointsAt) {
  TempDir root;
  fs::create_directories(root.sub("ui/assets"));
  fs::create_directories(root.sub("outside"));
  std::ofstream(root.sub("ui/index.html")) << "page";
  std::ofstream(root.sub("ui/assets/passwd")) << "fine";
  std::ofstream(root.sub("outside/passwd")) << "root:x:0:0";
  const std::string ui = root.sub("ui");
  std::atomic<bool> stop{false};
  // Flips ui/assets between the real folder and a link to the outside one.
  std::thread swapper([&] {
    // The error_code overloads keep a failed step from throwing, which would end the process from
    // this thread.
    std::error_code ec;
    while (!stop.load()) {
      fs::rename(root.sub("ui/assets"), root.sub("ui/assets.real"), ec);
      fs::create_directory_symlink(root.sub("outside"), root.sub("ui/assets"), ec);
      fs::remove(root.sub("ui/assets"), ec);
      fs::rename(root.sub("ui/assets.real"), root.sub("ui/assets"), ec);
    }
  });
  int served_real = 0;
  for (int i = 0; i < 4000; ++i) {
    const StaticReply r = get(ui, "/assets/passwd");
    ASSERT_EQ(r.body.find("root:"), std::string::npos) << "the link was followed";
    served_real += r.body == "fine";
  }
  stop.store(true);
  swapper.join();
  // Requests that hit the gap or the link get the page, so without one "fine" the loop would have
  // proved nothing.
  EXPECT_GT(served_real, 0);
}

}  // namespace
}  // namespace velmora::test
