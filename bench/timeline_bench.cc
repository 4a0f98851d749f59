// The history commands measured through the built app: a generated tree of
// 5,000 Claude Code transcripts appears at once under the app's Claude folder,
// the first get_timeline reads it cold (the scan rate), and the calls after it
// are passes that find nothing new; then get_changes of a session whose
// repository has 2,000 changed files, and get_graph of a 40 MiB transcript.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "proc/run.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using velmora::OJson;

constexpr int kFolders = 50;
constexpr int kFiles = 5000;
constexpr std::size_t kFileBytes = 60'000;

std::string stamp(int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

// A transcript as sessions write them: prompts, assistant text and tool
// calls, large tool results, to-do updates, all two days old.
std::string transcript(int n, int64_t start) {
  const std::string sid = "bench-" + std::to_string(n);
  const std::string cwd = "/home/dev/projects/service-" + std::to_string(n % 17);
  std::string out;
  int64_t t = start;
  for (int turn = 0; out.size() < kFileBytes; ++turn) {
    t += 20'000;
    out += OJson{{"parentUuid", "x"}, {"isSidechain", false}, {"cwd", cwd}, {"sessionId", sid}, {"gitBranch", "main"},
                 {"type", "user"}, {"message", {{"role", "user"}, {"content", "빌드 고치고 테스트 돌려 줘 " + std::to_string(turn)}}},
                 {"uuid", "u"}, {"timestamp", stamp(t)}}.dump() + "\n";
    out += OJson{{"parentUuid", "u"}, {"isSidechain", false}, {"cwd", cwd}, {"sessionId", sid}, {"type", "assistant"},
                 {"message", {{"role", "assistant"}, {"model", "claude-opus-4"},
                              {"content", {{{"type", "text"}, {"text", std::string(600, 'a')}},
                                           {{"type", "tool_use"}, {"id", "t"}, {"name", "Bash"}, {"input", {{"command", "npm test"}}}}}},
                              {"usage", {{"input_tokens", 1200}, {"output_tokens", 300}}}}},
                 {"timestamp", stamp(t + 1000)}}.dump() + "\n";
    out += OJson{{"parentUuid", "a"}, {"isSidechain", false}, {"cwd", cwd}, {"sessionId", sid}, {"type", "user"},
                 {"message", {{"role", "user"}, {"content", {{{"type", "tool_result"}, {"tool_use_id", "t"},
                                                             {"content", std::string(4000, 'r')}}}}}},
                 {"timestamp", stamp(t + 2000)}}.dump() + "\n";
    if (turn % 5 == 0) {
      out += OJson{{"isSidechain", false}, {"sessionId", sid}, {"type", "assistant"},
                   {"message", {{"role", "assistant"}, {"content", {{{"type", "tool_use"}, {"name", "TodoWrite"},
                                {"input", {{"todos", {{{"content", "step"}, {"status", "in_progress"}}}}}}}}}}},
                   {"timestamp", stamp(t + 3000)}}.dump() + "\n";
    }
  }
  return out;
}

// A long session as the agent writes it: each turn a prompt, an answer with
// text and a tool call, the call's large result and a closing answer, every
// line naming its parent; every 50th prompt rewinds to an earlier answer.
std::string long_transcript(std::size_t bytes, int64_t start) {
  std::string out;
  out.reserve(bytes + 100'000);
  std::string parent;
  const std::string result(9000, 'r');
  int64_t t = start;
  for (int turn = 0; out.size() < bytes; ++turn) {
    const std::string n = std::to_string(turn);
    t += 30'000;
    const std::string from = turn % 50 == 49 ? "a" + std::to_string(turn - 20) : parent;
    const auto head = [&](const std::string& uuid, const std::string& up, int64_t at) {
      return OJson{{"parentUuid", up.empty() ? OJson(nullptr) : OJson(up)}, {"isSidechain", false}, {"userType", "external"},
                   {"cwd", "/home/dev/projects/graph"}, {"sessionId", "graph-bench"}, {"version", "2.1.353"},
                   {"gitBranch", "main"}, {"uuid", uuid}, {"timestamp", stamp(at)}};
    };
    OJson u = head("u" + n, from, t);
    u["type"] = "user";
    u["message"] = {{"role", "user"}, {"content", "테스트가 깨졌어요, 원인을 찾아 고쳐 줘 " + n}};
    out += u.dump() + "\n";
    OJson a = head("a" + n, "u" + n, t + 1000);
    a["type"] = "assistant";
    a["message"] = {{"role", "assistant"}, {"model", "claude-opus-4"},
                    {"content", {{{"type", "text"}, {"text", std::string(400, 'a')}},
                                 {{"type", "tool_use"}, {"id", "toolu_" + n}, {"name", turn % 3 ? "Bash" : "Read"},
                                  {"input", {{"command", "npm test -- --grep case" + n}, {"file_path", "/w/src/f" + n + ".ts"}}}}}},
                    {"usage", {{"input_tokens", 1200}, {"output_tokens", 300}}}};
    out += a.dump() + "\n";
    OJson r = head("r" + n, "a" + n, t + 2000);
    r["type"] = "user";
    r["message"] = {{"role", "user"}, {"content", {{{"type", "tool_result"}, {"tool_use_id", "toolu_" + n},
                                                    {"content", result}, {"is_error", turn % 7 == 0}}}}};
    out += r.dump() + "\n";
    OJson e = head("e" + n, "r" + n, t + 3000);
    e["type"] = "assistant";
    e["message"] = {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "고쳤어요 " + n}}}}};
    out += e.dump() + "\n";
    parent = "e" + n;
  }
  return out;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The fastest of three raw reads of every file below `root`.
double raw_read_ms(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) paths.push_back(e.path().string());
  }
  std::vector<char> buf(1 << 20);
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& p : paths) {
      const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      while (::read(fd, buf.data(), buf.size()) > 0) {
      }
      ::close(fd);
    }
    const double ms = ms_since(t0);
    if (round == 0 || ms < best) best = ms;
  }
  return best;
}


// One fresh app whose Claude folder receives the staged tree at once: the
// first get_timeline's wall time and the app's CPU time for it, and the
// no-change passes after it. The tree goes back to `staging` afterwards.
struct Cold {
  bool ok = false;
  double wall_ms = 0, cpu_s = 0;
  std::vector<double> idle_ms;
};

Cold cold_scan(const std::string& velmora, const std::string& staging) {
  Cold c;
  velmora::BenchApp app(velmora);
  if (app.wait_listening() < 0) return c;
  const std::string cookie = app.log_in();
  if (cookie.empty()) return c;
  const std::string projects = app.root() + "/claude/projects";
  fs::remove_all(projects);
  fs::rename(staging, projects);
  const std::string args = R"({"range":"today","shift":0})";
  const double cpu0 = app.cpu_secs();
  const auto t0 = std::chrono::steady_clock::now();
  const std::string cold = app.invoke(cookie, "get_timeline", args);
  c.wall_ms = ms_since(t0);
  // On a shared machine the one scanning thread does not get a core of its
  // own; the app's CPU time shows the rate the scan itself reaches.
  c.cpu_s = app.cpu_secs() - cpu0;
  const OJson answer = velmora::parse_ordered_or_discarded(cold);
  const OJson reply = answer.is_object() && answer.contains("result") ? answer["result"] : OJson();
  c.ok = reply.is_object() && reply.value("files", 0) == kFiles;
  if (!c.ok) std::printf("timeline bench: unexpected reply %s\n", cold.substr(0, 200).c_str());
  for (int i = 0; c.ok && i < 15; ++i) {
    const auto t1 = std::chrono::steady_clock::now();
    (void)app.invoke(cookie, "get_timeline", args);
    c.idle_ms.push_back(ms_since(t1));
  }
  app.stop();
  fs::rename(projects, staging);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string velmora = velmora::velmora_path(argc, argv);
  char tmpl[] = "/tmp/velmora-timeline-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string staging = std::string(tmpl) + "/projects";
  const int64_t two_days_ago =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      2 * 86'400'000;
  uint64_t bytes = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string dir = staging + "/-home-dev-projects-p" + std::to_string(i % kFolders);
    fs::create_directories(dir);
    const std::string text = transcript(i, two_days_ago);
    bytes += text.size();
    const std::string path = dir + "/bench-" + std::to_string(i) + ".jsonl";
    std::ofstream(path, std::ios::binary) << text;
    // Modified 60 days ago: inside the timeline's 90-day window, before the
    // cost worker's cut-off (at most about 45 days back), so the cost
    // worker's own first read of new transcripts does not run beside the
    // scan measured here and count in its CPU time.
    const timespec when{static_cast<time_t>((two_days_ago - 58 * 86'400'000LL) / 1000), 0};
    const timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  // Five fresh apps, the raw read of the same files on one thread (open, read
  // in 1 MiB steps, close, from the page cache as the scan reads them) by
  // turns with them.
  constexpr int kColdRuns = 5;
  std::vector<double> cold_wall, cold_rate, raw, idle;
  for (int run = 0; run < kColdRuns; ++run) {
    raw.push_back(raw_read_ms(staging));
    const Cold c = cold_scan(velmora, staging);
    if (!c.ok) return 1;
    cold_wall.push_back(c.wall_ms);
    cold_rate.push_back(c.cpu_s > 0 ? mb / c.cpu_s : 0.0);
    idle.insert(idle.end(), c.idle_ms.begin(), c.idle_ms.end());
  }
  fs::remove_all(tmpl);
  std::printf("timeline cold scan: %d files, %.1f MB in %.1f ms = %.0f MB/s wall, %.0f MB/s per CPU second; raw read "
              "%.1f ms\n",
              kFiles, mb, velmora::median_of(cold_wall), mb / (velmora::median_of(cold_wall) / 1000.0),
              velmora::median_of(cold_rate), velmora::median_of(raw));
  velmora::report("timeline_bench", "timeline cold scan of 5,000 transcripts, per CPU second of its one thread",
                  velmora::median_of(cold_rate), velmora::Aim::kAtLeast, 500, " MB/s",
                  velmora::median_of_runs(cold_rate.size()) + " (fresh apps)");
  char wall[64];
  std::snprintf(wall, sizeof wall, "%.0f ms (%.2fx a one-thread raw read)", velmora::median_of(cold_wall),
                velmora::median_of(cold_wall) / velmora::median_of(raw));
  velmora::report_info("timeline_bench", "timeline cold scan, wall time", wall, velmora::median_of_runs(cold_wall.size()));
  velmora::report("timeline_bench", "timeline no-change pass over 5,000 files", velmora::median_of(idle),
                  velmora::Aim::kAtMost, 30, " ms", velmora::median_of_runs(idle.size()) + " (call round trip)");

  velmora::BenchApp app(velmora);
  if (app.wait_listening() < 0) {
    std::printf("timeline bench: the app did not start\n");
    return 1;
  }
  const std::string cookie = app.log_in();
  if (cookie.empty()) {
    std::printf("timeline bench: could not log in to the bridge\n");
    return 1;
  }
  const std::string args = R"({"range":"today","shift":0})";
  auto t0 = std::chrono::steady_clock::now();

  // A repository with 2,000 changed files, known to the app through one more
  // transcript whose session works in it.
  const std::string repo = app.root() + "/repo";
  fs::create_directories(repo);
  const auto git = [&](const std::vector<std::string>& a) {
    std::vector<std::string> all = {"-c", "user.email=b@b", "-c", "user.name=b"};
    all.insert(all.end(), a.begin(), a.end());
    return velmora::run_command("git", all, repo, 120).ok();
  };
  git({"init", "-q"});
  for (int i = 0; i < 2000; ++i) {
    std::ofstream(repo + "/f" + std::to_string(i) + ".txt") << "line one\nline two\nline three\n";
  }
  git({"add", "."});
  git({"commit", "-q", "-m", "base"});
  for (int i = 0; i < 2000; ++i) {
    std::ofstream(repo + "/f" + std::to_string(i) + ".txt") << "line one\nline 2\nline three\nline four\n";
  }
  const std::string dir = app.root() + "/claude/projects/-repo";
  fs::create_directories(dir);
  std::ofstream(dir + "/changes-bench.jsonl")
      << OJson{{"type", "user"}, {"message", {{"role", "user"}, {"content", "고쳐 줘"}}}, {"sessionId", "changes-bench"},
               {"cwd", repo}, {"timestamp", stamp(two_days_ago)}}.dump()
      << "\n";
  (void)app.invoke(cookie, "get_timeline", args);  // the cache learns the session's folder
  std::vector<double> changes;
  std::size_t files = 0;
  for (int i = 0; i < 5; ++i) {
    t0 = std::chrono::steady_clock::now();
    const std::string body = app.invoke(cookie, "get_changes", R"({"sessionId":"changes-bench"})");
    changes.push_back(ms_since(t0));
    const OJson v = velmora::parse_ordered_or_discarded(body);
    if (v.is_object() && v.contains("result") && v["result"]["git"].is_object()) files = v["result"]["git"]["files"].size();
  }
  std::sort(changes.begin(), changes.end());
  std::printf("get_changes with %zu changed files: median %.1f ms, max %.1f ms\n", files, changes[changes.size() / 2],
              changes.back());
  velmora::report("timeline_bench", "get_changes of a session whose repository has 2,000 changed files",
                  velmora::median_of(changes), velmora::Aim::kAtMost, 300, " ms", velmora::median_of_runs(changes.size()));
  velmora::report_check("timeline_bench", "get_changes lists every changed file", files == 2000, std::to_string(files),
                        "2000", "the last call");

  // get_graph reads the last 32 MiB of a 40 MiB transcript.
  const std::string gdir = app.root() + "/claude/projects/-home-dev-projects-graph";
  fs::create_directories(gdir);
  const std::string long_text = long_transcript(40u << 20, two_days_ago);
  std::ofstream(gdir + "/graph-bench.jsonl", std::ios::binary) << long_text;
  std::vector<double> graph;
  std::size_t nodes = 0;
  bool truncated = false;
  for (int i = 0; i < 7; ++i) {
    t0 = std::chrono::steady_clock::now();
    const std::string body = app.invoke(cookie, "get_graph", R"({"sessionId":"graph-bench"})");
    graph.push_back(ms_since(t0));
    const OJson v = velmora::parse_ordered_or_discarded(body);
    if (!v.is_object() || !v.contains("result") || !v["result"].is_object()) {
      std::printf("graph bench: unexpected reply %s\n", body.substr(0, 200).c_str());
      return 1;
    }
    nodes = v["result"]["nodes"].size();
    truncated = v["result"].value("truncated", false);
  }
  std::sort(graph.begin(), graph.end());
  std::printf("get_graph on a %.1f MiB transcript (%zu nodes%s): median %.1f ms, max %.1f ms\n",
              static_cast<double>(long_text.size()) / (1 << 20), nodes, truncated ? ", truncated" : "",
              graph[graph.size() / 2], graph.back());
  velmora::report("timeline_bench", "get_graph of a 40 MiB transcript", velmora::median_of(graph), velmora::Aim::kAtMost,
                  150, " ms", velmora::median_of_runs(graph.size()));
  return 0;
}
