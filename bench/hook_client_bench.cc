// How long an agent waits on the hook clients compared with curl doing the
// same POST, both started the same way and run by turns (A B A B ...), with
// the ratio of their medians: `velmora --hook-sig @config` (the installed
// form, every Claude Code permission request runs it) and `velmora --hook
// codex` with the app down (connection refused), and `velmora --hook-sig
// @config` against a signing stub server on loopback, its answer verified.
// Usage: hook_client_bench [path/to/velmora] [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "config/settings.h"
#include "hooks/signature.h"
#include "util/fs.h"

// Benchmarks build from one file each; the tests' stub server is compiled in.
#include "../tests/support/stub_http_server.cc"

extern char** environ;

namespace velmora {
namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kToken = "feedfacefeedfacefeedfacefeedface";
constexpr const char* kEvent =
    "{\"session_id\":\"bench\",\"hook_event_name\":\"PermissionRequest\",\"tool_name\":\"Bash\","
    "\"tool_input\":{\"command\":\"ls -la\"}}";
constexpr const char* kAnswer =
    "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":{\"behavior\":"
    "\"allow\"}}}";

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Runs argv with stdin from `input_path`, stdout and stderr to /dev/null and
// `extra_env` added; returns the wall time in ms, or a negative value when
// the program could not start.
double run_once(const std::vector<std::string>& argv, const std::string& input_path,
                const std::vector<std::string>& env, const std::string& output_path = "/dev/null") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Contender {
  const char* label;
  std::vector<std::string> argv;
};

// Runs the two programs in turn, run by run (A B A B ...), so that whatever
// else the machine does at a moment weighs on both alike; reports the ratio
// of their medians against `target`. False when one could not start.
bool measure_pair(const std::string& figure, const Contender& ours, const Contender& theirs,
                  const std::string& input_path, const std::vector<std::string>& env, int runs, double target) {
  run_once(ours.argv, input_path, env);  // warm the page cache
  run_once(theirs.argv, input_path, env);
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    const double ta = run_once(ours.argv, input_path, env);
    const double tb = run_once(theirs.argv, input_path, env);
    if (ta < 0 || tb < 0) {
      std::printf("hook_client_bench: could not start %s\n", (ta < 0 ? ours : theirs).argv[0].c_str());
      return false;
    }
    a.push_back(ta);
    b.push_back(tb);
  }
  std::printf("%-38s median %7.3f ms\n%-38s median %7.3f ms\n", ours.label, median_of(a), theirs.label, median_of(b));
  report("hook_client_bench", figure, median_of(a) / median_of(b), Aim::kAtMost, target, "x curl",
         "ratio of medians of " + std::to_string(runs) + " runs each, alternated");
  return true;
}

int bench_main(int argc, char** argv) {
  const std::string velmora = velmora_path(argc, argv);
  const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 200;
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("hook_client_bench: no velmora binary at %s (build it first)\n", velmora.c_str());
    return 1;
  }
  const std::optional<std::string> curl = find_on_path("curl");

  char tmpl[] = "/tmp/velmora-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string tmp = tmpl;
  const std::string data_dir = join_path(join_path(tmp, "data"), "com.orlenta.tessark");
  const std::string input_path = join_path(tmp, "event.json");
  if (const Status made = ensure_dir(data_dir, 0700); !made.ok()) {
    std::printf("hook_client_bench: %s: %s\n", data_dir.c_str(), made.error().c_str());
    return 1;
  }
  if (const Status written = write_file_atomic(input_path, kEvent, 0600); !written.ok()) {
    std::printf("hook_client_bench: %s: %s\n", input_path.c_str(), written.error().c_str());
    return 1;
  }

  // The app is down: config.json names a port nothing listens on.
  const uint16_t down_port = StubHttpServer::unused_port();
  Settings s;
  s.port = down_port;
  s.token = kToken;
  s.sign_key = kKey;
  if (const Status written = write_file_atomic(join_path(data_dir, "config.json"), settings_to_json(s), 0600);
      !written.ok()) {
    std::printf("hook_client_bench: config.json: %s\n", written.error().c_str());
    return 1;
  }

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.emplace_back(*e);
  }
  env.push_back("XDG_DATA_HOME=" + join_path(tmp, "data"));

  // Signs for each request's own nonce, as the app does, so the client's
  // check passes and its cost is counted.
  StubHttpServer server([](const StubRequest& req) {
    StubReply reply;
    reply.body = kAnswer;
    reply.headers = {{"content-type", "application/json"},
                     {kSignatureHeader, answer_signature(kKey, req.header(kNonceHeader), kAnswer)}};
    return reply;
  });
  const std::string down_url =
      "http://127.0.0.1:" + std::to_string(down_port) + "/tessark/codex/" + kToken;
  const std::string up_url = server.url("/tessark/claude/" + std::string(kToken));

  std::printf("hook client start-up, %d runs each, event of %zu bytes\n", runs, std::strlen(kEvent));
  if (!curl) {
    std::printf("curl not found on PATH: no comparison (scripts/deps.sh installs it)\n");
    return 1;
  }
  const std::vector<std::string> curl_post = {*curl, "-s", "-o", "/dev/null", "-X", "POST", "-H",
                                              "content-type: application/json", "--data-binary", "@-"};
  const std::string down_sig_url = "http://127.0.0.1:" + std::to_string(down_port) + "/tessark/claude/";
  std::vector<std::string> down = curl_post;
  down.push_back(down_url);
  std::vector<std::string> down_sig = curl_post;
  down_sig.push_back(down_sig_url + kToken);
  std::vector<std::string> up = curl_post;
  up.push_back(up_url);
  const std::string up_config_url = server.url("/tessark/claude/@config");
  // Once, with the answer kept: the stub's signature must pass the client's
  // check, or the figure below would time a client that prints nothing.
  const std::vector<std::string> up_client = {velmora, "--hook-sig", "@config", "--hook-url", up_config_url};
  const std::string answer_path = join_path(tmp, "answer.json");
  run_once(up_client, input_path, env, answer_path);
  const ReadOutcome answer = read_file(answer_path);
  bool ok = report_check("hook_client_bench", "velmora --hook-sig @config prints the verified answer",
                         answer.kind == ReadOutcome::kOk && answer.bytes == kAnswer,
                         answer.kind == ReadOutcome::kOk && answer.bytes == kAnswer ? "printed" : "not printed",
                         "printed", "one run");
  ok = measure_pair("velmora --hook-sig @config, app down (the same POST)",
                    {"velmora --hook-sig @config (app down)",
                     {velmora, "--hook-sig", "@config", "--hook-url", down_sig_url + "@config"}},
                    {"curl POST (app down)", down_sig}, input_path, env, runs, 0.6) && ok;
  ok = measure_pair("velmora --hook codex, app down (the same POST)",
                    {"velmora --hook codex (app down)", {velmora, "--hook", "codex"}}, {"curl POST (app down)", down},
                    input_path, env, runs, 0.6) && ok;
  ok = measure_pair("velmora --hook-sig @config, signed answer verified",
                    {"velmora --hook-sig @config (stub up)", up_client},
                    {"curl POST (stub up)", up}, input_path, env, runs, 1.0) && ok;
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) { return velmora::bench_main(argc, argv); }
