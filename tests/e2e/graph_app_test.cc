// The conversation graph through the running app: a session's transcript
// found under the Claude folder, a transcript larger than the part read, and
// session ids that name no transcript.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/app_harness.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace velmora {
namespace {

TEST(GraphApp, ALongTranscriptIsReadFromItsTailAndMarkedTruncated) {
  AppHarness h;
  const std::string path = h.claude_dir() + "/projects/-work/graph-long-1.jsonl";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // 40 MiB of one chained conversation: prompt, answer with a tool call, and
  // its large result, over and over.
  {
    std::ofstream out(path, std::ios::binary);
    const std::string output(6000, 'o');
    std::string parent;
    for (int i = 0; out.tellp() < 40 * 1024 * 1024; ++i) {
      const std::string n = std::to_string(i);
      const Json p = parent.empty() ? Json(nullptr) : Json(parent);
      out << Json{{"parentUuid", p}, {"type", "user"}, {"uuid", "u" + n}, {"timestamp", "2026-12-18T10:00:00Z"},
                  {"message", {{"role", "user"}, {"content", "요청 " + n}}}}.dump() << "\n";
      out << Json{{"parentUuid", "u" + n}, {"type", "assistant"}, {"uuid", "a" + n}, {"timestamp", "2026-12-18T10:00:01Z"},
                  {"message", {{"role", "assistant"}, {"content", {{{"type", "tool_use"}, {"id", "t" + n}, {"name", "Bash"},
                                                                   {"input", {{"command", "make " + n}}}}}}}}}.dump() << "\n";
      out << Json{{"parentUuid", "a" + n}, {"type", "user"}, {"uuid", "r" + n}, {"timestamp", "2026-12-18T10:00:02Z"},
                  {"message", {{"role", "user"}, {"content", {{{"type", "tool_result"}, {"tool_use_id", "t" + n},
                                                              {"content", output}}}}}}}.dump() << "\n";
      parent = "r" + n;
    }
  }
  const uint64_t size = std::filesystem::file_size(path);
  ASSERT_TRUE(h.start());
  const Json r = h.ipc().call("get_graph", {{"sessionId", "graph-long-1"}});
  ASSERT_TRUE(r.value("ok", false)) << r.dump().substr(0, 400);
  const Json& g = r["result"];
  EXPECT_TRUE(g["truncated"].get<bool>());
  EXPECT_EQ(g["size"].get<uint64_t>(), size);
  ASSERT_EQ(g["nodes"].size(), 4000u);
  EXPECT_EQ(g["rails"], 1);
  EXPECT_EQ(g["forks"], 0);
  // The newest call is the last node, with its result; the first kept node
  // lost its parent to the cut.
  const Json& last = g["nodes"][3999];
  EXPECT_EQ(last["kind"], "tool");
  EXPECT_EQ(last["ok"], true);
  EXPECT_EQ(last["result"].get<std::string>(), std::string(300, 'o') + "…");
  EXPECT_TRUE(g["nodes"][0]["parent"].is_null());
  EXPECT_EQ(g["nodes"][1]["parent"], 0);
}

TEST(GraphApp, AnIdWithoutATranscriptIsAnErrorNotAnEmptyGraph) {
  AppHarness h;
  write_text(h.claude_dir() + "/projects/-work/graph-there.jsonl", "");
  ASSERT_TRUE(h.start());
  for (const std::string id : {"graph-missing", "../-work/graph-there", ""}) {
    const Json r = h.ipc().call("get_graph", {{"sessionId", id}});
    EXPECT_FALSE(r.value("ok", true)) << id;
    EXPECT_EQ(r.value("error", ""), "이 세션의 기록 파일을 찾지 못했어요") << id;
  }
  Json r = h.ipc().call("get_graph", {{"sessionId", "graph-there"}});
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["result"]["rails"], 1);
  EXPECT_TRUE(r["result"]["nodes"].empty());
  r = h.ipc().call("get_graph", {{"sessionId", 5}});
  EXPECT_FALSE(r.value("ok", true)) << "a session id that is not text is refused";
}

}  // namespace
}  // namespace velmora
