// Prints the cost of `get_transcript` on a long Claude Code transcript: a full
// read of the 4 MiB tail (targets: under 40 ms) and the unchanged repeat with
// the known size (under 1 ms). Two shapes: a typical session (many turns, so
// the 400-message cap is reached well inside the tail) and a worst case where
// fewer than 400 large messages fill the whole tail and every line is parsed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "transcript/transcript.h"
#include "util/json.h"

namespace {

using velmora::OJson;

// Dumping without an indent keeps the value on one line, and newlines inside strings come out
// escaped, so the added '\n' ends exactly one JSONL record. The builders below rely on this: their
// results are joined with no separator.
std::string line(const OJson& v) {
  std::string out = v.dump();
  out += '\n';
  return out;
}

// Appending instead of `"x" + std::to_string(i)` keeps GCC 12's -Wrestrict
// false positive out of the optimised build.
std::string tagged(const char* prefix, int i) {
  std::string out = prefix;
  out += std::to_string(i);
  return out;
}

std::string user_prompt(int i) {
  return line({{"parentUuid", "p"}, {"isSidechain", false}, {"type", "user"},
               {"message", {{"role", "user"}, {"content", tagged("please fix the failing test number ", i)}}},
               {"uuid", tagged("u", i)}, {"timestamp", "2025-06-02T09:14:03.120Z"}, {"cwd", "/home/dev/app"},
               {"sessionId", "bench"}});
}

// The tool id is built from `i` just as in tool_result(i), so a turn that calls both with the same
// `i` holds a matching call and result. Without `with_text` the message carries only the tool_use
// block, with no filler.
std::string assistant_tool(int i, bool with_text = true) {
  OJson content = OJson::array();
  if (with_text) {
    content.push_back({{"type", "thinking"}, {"thinking", std::string(600, 't')}});
    content.push_back({{"type", "text"}, {"text", "Running the tests now."}});
  }
  content.push_back({{"type", "tool_use"}, {"id", tagged("toolu_", i)}, {"name", "Bash"},
                     {"input", {{"command", tagged("npm test -- --grep case", i)}}}});
  return line({{"parentUuid", "p"}, {"type", "assistant"},
               {"message", {{"id", tagged("msg_", i)}, {"model", "claude-x"}, {"role", "assistant"},
                            {"content", content}, {"usage", {{"input_tokens", 1200}, {"output_tokens", 300}}}}},
               {"timestamp", "2025-06-02T09:14:04.120Z"}});
}

// The output is stored twice, in the message and in toolUseResult, so a record takes a little over
// twice `bytes`: 16000 makes a line of more than 32000 bytes.
std::string tool_result(int i, std::size_t bytes) {
  return line({{"type", "user"},
               {"message", {{"role", "user"},
                            {"content", {{{"type", "tool_result"}, {"tool_use_id", tagged("toolu_", i)},
                                          {"content", std::string(bytes, 'o')}, {"is_error", false}}}}}},
               {"toolUseResult", {{"stdout", std::string(bytes, 'o')}}},
               {"timestamp", "2025-06-02T09:14:05.120Z"}});
}

std::string bookkeeping(int i) {
  return line({{"type", "attachment"}, {"attachment", {{"type", "hook_success"}, {"content", std::string(800, 'h')}}},
               {"uuid", tagged("a", i)}});
}

// Writes at least `size` bytes of turns built by `turn` to the file.
template <typename F>
void write_transcript(const std::string& path, std::size_t size, F turn) {
  // The size is tested before each turn, so the text ends with the first whole turn that reaches
  // `size` and no record is cut at the end.
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += turn(i);
  // Opening truncates the file, so a second call on the same path replaces the first shape. The
  // stream is a temporary and closes at the end of this statement, before a reader opens the path.
  std::ofstream(path, std::ios::binary) << text;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Each of the 15 rounds makes one full read and then one repeat that passes back the size the full
// read returned, so the repeat depends on the read before it.
void measure(const char* label, const std::string& root) {
  const std::vector<std::string> folders{root};
  std::vector<double> full, repeat;
  uint64_t size = 0;
  std::size_t count = 0;
  for (int round = 0; round < 15; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    // No known size is passed here, so the loader has nothing to compare against and must read.
    auto t = velmora::load_transcript_from(folders, std::nullopt, "bench", std::nullopt);
    full.push_back(ms_since(t0));
    // A failed load ends this shape with no report at all; main still goes on to the next shape
    // and the clean-up.
    if (!t.ok()) {
      std::printf("%s: %s\n", label, t.error().c_str());
      return;
    }
    size = t->size;
    count = t->messages.size();
    t0 = std::chrono::steady_clock::now();
    auto u = velmora::load_transcript_from(folders, std::nullopt, "bench", size);
    repeat.push_back(ms_since(t0));
    // A repeat that misses the shortcut is only announced; its time stays in the list and counts
    // in the median.
    if (!u.ok() || !u->unchanged) std::printf("%s: repeat was not unchanged\n", label);
  }
  // After sorting, index 15 / 2 = 7 is the eighth of 15 values, the median, and back() is the
  // maximum.
  std::sort(full.begin(), full.end());
  std::sort(repeat.begin(), repeat.end());
  std::printf("%-34s file %7.2f MiB  messages %3zu  full read median %7.2f ms (max %7.2f)  unchanged median %6.3f ms (max %6.3f)\n",
              label, static_cast<double>(size) / 1048576.0, count, full[full.size() / 2], full.back(),
              repeat[repeat.size() / 2], repeat.back());
  const std::string measured = "in-process, " + velmora::median_of_runs(full.size());
  velmora::report("transcript_bench", std::string("get_transcript full read of the 4 MiB tail, ") + label,
                  velmora::median_of(full), velmora::Aim::kAtMost, 40, " ms", measured);
  velmora::report("transcript_bench", std::string("get_transcript unchanged repeat, ") + label, velmora::median_of(repeat),
                  velmora::Aim::kAtMost, 1, " ms", measured);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/velmora-bench-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  // The loader is given `root` and the session name "bench", so the file has to sit in a project
  // folder under `projects` and be called bench.jsonl.
  const std::string project = (std::filesystem::path(root) / "projects" / "-home-dev-app").string();
  std::filesystem::create_directories(project);
  const std::string path = (std::filesystem::path(project) / "bench.jsonl").string();

  // `6u << 20` is 6291456 bytes, so the file is longer than the tail. A turn has 800 + 600 + 2 *
  // 1500 = 4400 bytes of filler.
  write_transcript(path, 6u << 20, [](int i) {
    std::string turn = user_prompt(i);
    turn += bookkeeping(i);
    turn += assistant_tool(i);
    turn += tool_result(i, 1500);
    return turn;
  });
  measure("typical session (6 MiB, 4 MiB tail)", root);

  // Each turn has at least 800 + 2 * 16000 = 32800 bytes of filler, so fewer than 128 turns fit in
  // 4194304 bytes. Even with all three records of a turn counted, that stays below 400.
  write_transcript(path, 6u << 20, [](int i) {
    std::string turn = bookkeeping(i);
    turn += assistant_tool(i, false);
    turn += tool_result(i, 16000);
    return turn;
  });
  measure("worst case (<400 large messages)", root);

  std::filesystem::remove_all(root);
  return 0;
}
