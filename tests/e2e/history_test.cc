// The history commands of the running app over a Claude folder it finds by
// itself: the timeline and the recent-sessions list read the index the app
// builds from the transcripts.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "support/app_harness.h"
#include "support/temp_dir.h"
#include "timeline/git_fixture.h"
#include "util/json.h"

namespace velmora {
namespace {

// Drops the milliseconds by integer division and formats in UTC, so the literal Z in the pattern
// is true whatever the machine's time zone: 1500 becomes 1970-01-01T00:00:01Z.
std::string stamp(int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

TEST(HistoryApp, TimelineAndRecentSessionsShowAClaudeTranscript) {
  AppHarness h;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // One JSONL record, closed by a newline. Its sessionId matches the file name below, and its time
  // is a minute before now, so the prompt lies in the recent past.
  const std::string line = Json{{"type", "user"},
                                {"message", {{"role", "user"}, {"content", "타임라인에 보여 줘"}}},
                                {"sessionId", "hist-e2e-1"},
                                {"cwd", h.work_dir()},
                                {"timestamp", stamp(now - 60'000)}}
                               .dump() +
                           "\n";
  // Written before the app starts, so the transcript is already on disk when the first query
  // arrives.
  write_text(h.claude_dir() + "/projects/-work/hist-e2e-1.jsonl", line);
  ASSERT_TRUE(h.start());
  Json r = h.ipc().call("get_timeline", {{"range", "week"}, {"shift", 0}});
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  const Json& view = r["result"];
  // The exact counts here and below hold because this test writes a single transcript with a
  // single prompt.
  EXPECT_EQ(view["files"], 1);
  ASSERT_EQ(view["lanes"].size(), 1u) << view.dump();
  EXPECT_EQ(view["lanes"][0]["id"], "hist-e2e-1");
  EXPECT_EQ(view["lanes"][0]["title"], "타임라인에 보여 줘");
  EXPECT_EQ(view["events"][0]["k"], "prompt");
  EXPECT_TRUE(view["gitError"].is_null());
  r = h.ipc().call("recent_sessions");
  ASSERT_TRUE(r["result"].is_array()) << r.dump();
  ASSERT_EQ(r["result"].size(), 1u) << r.dump();
  EXPECT_EQ(r["result"][0]["agent"], "claude");
  EXPECT_EQ(r["result"][0]["id"], "hist-e2e-1");
  // A shift that is not a whole number is refused before any work.
  r = h.ipc().call("get_timeline", {{"range", "week"}, {"shift", 1.5}});
  // The default of true makes a reply without an ok field fail the check too.
  EXPECT_FALSE(r.value("ok", true));
}

// The level chip asks for the diary at page load and the changes view for a
// session's folder: with every folder a hostile repository, neither may start
// a program the repository names.
TEST(HistoryApp, OpeningTheDiaryAndTheChangesRunsNoProgramOfAHostileRepository) {
  AppHarness h;
  TempDir tmp;
  GitEnv git(tmp);
  // Keeps the machine's system-wide git configuration out of the git commands the app runs, so the
  // outcome depends on the repositories built here.
  h.set_env("GIT_CONFIG_NOSYSTEM", "1");
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<std::string> sessions;
  for (const HostileConfig& c : hostile_configs()) {
    const std::string dir = tmp.sub(c.what);
    GitRepo repo(git, dir + "/repo");
    std::ofstream(dir + "/repo/b.dat") << "dat\n";
    repo.git({"add", "b.dat"});
    // The commit time is in seconds, an hour back, while stamp() takes milliseconds. The commit
    // comes before the hostile configuration is applied.
    repo.commit("a.txt", "one\n", "base", now / 1000 - 3600);
    c.configure(repo, dir + "/markers");
    // Setting up a repository may itself leave markers. Clearing them means that one found at the
    // end was made after this point.
    for (const std::string& m : markers_made(dir + "/markers")) std::filesystem::remove(dir + "/markers/" + m);
    const std::string sid = std::string("hostile-") + c.what;
    const std::string line = Json{{"type", "user"},
                                  {"message", {{"role", "user"}, {"content", "고쳐 줘"}}},
                                  {"sessionId", sid},
                                  {"cwd", dir + "/repo"},
                                  {"timestamp", stamp(now - 60'000)}}
                                 .dump() +
                             "\n";
    write_text(h.claude_dir() + "/projects/-hostile-" + c.what + "/" + sid + ".jsonl", line);
    sessions.push_back(sid);
  }
  ASSERT_TRUE(h.start());
  const Json diary = h.ipc().call("get_diary");
  ASSERT_TRUE(diary.value("ok", false)) << diary.dump();
  // A lower bound of one commit per repository. Without it the test could pass merely because the
  // diary skipped the repositories and so ran nothing.
  EXPECT_GE(diary["result"]["totals"]["commits"].get<int>(), static_cast<int>(sessions.size()))
      << "the diary read every repository's history";
  for (const std::string& sid : sessions) {
    const Json changes = h.ipc().call("get_changes", {{"sessionId", sid}});
    ASSERT_TRUE(changes.value("ok", false)) << changes.dump();
    // Likewise shows that the changes view got a git result for this folder instead of giving up
    // early.
    EXPECT_TRUE(changes["result"]["git"].is_object()) << sid << ": " << changes["result"]["gitError"];
  }
  for (const HostileConfig& c : hostile_configs()) {
    const std::vector<std::string> ran = markers_made(tmp.sub(c.what) + "/markers");
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(ran.empty()) << c.what << ": " << ran.front();
  }
}

}  // namespace
}  // namespace velmora
