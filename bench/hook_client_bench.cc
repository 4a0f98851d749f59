// How long an agent waits on the hook clients compared with curl doing the
// same POST: `velmora --hook codex` with the app down (connection refused)
// and `velmora --hook-sig` against a signing stub server on loopback.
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
                const std::vector<std::string>& env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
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

struct Figures {
  double mean = 0;
  double median = 0;
};

std::optional<Figures> measure(const char* label, const std::vector<std::string>& argv,
                               const std::string& input_path, const std::vector<std::string>& env,
                               int runs) {
  std::vector<double> times;
  run_once(argv, input_path, env);  // warm the page cache
  for (int i = 0; i < runs; ++i) {
    const double t = run_once(argv, input_path, env);
    if (t < 0) {
      std::printf("%-34s could not start %s\n", label, argv[0].c_str());
      return std::nullopt;
    }
    times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  Figures f;
  for (const double t : times) f.mean += t;
  f.mean /= static_cast<double>(times.size());
  f.median = times[times.size() / 2];
  std::printf("%-34s mean %7.3f ms  median %7.3f ms  (%d runs)\n", label, f.mean, f.median, runs);
  return f;
}

void print_ratio(const char* label, const std::optional<Figures>& ours,
                 const std::optional<Figures>& curl) {
  if (!ours || !curl) return;
  const double ratio = ours->median / curl->median;
  std::printf("%-34s %.2fx curl's median (%s)\n", label, ratio,
              ratio <= 1.0 ? "target met: no slower than curl" : "target missed: slower than curl");
}

int bench_main(int argc, char** argv) {
  const std::string velmora = argc > 1 ? argv[1] : "build/release/velmora";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("hook_client_bench: skipped, no velmora binary at %s (build it first)\n",
                velmora.c_str());
    return 0;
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
  const auto hook_down = measure("velmora --hook codex (app down)", {velmora, "--hook", "codex"},
                                 input_path, env, runs);
  const auto sig_up = measure("velmora --hook-sig (stub up)",
                              {velmora, "--hook-sig", kKey, "--hook-url", up_url}, input_path, env, runs);
  if (!curl) {
    std::printf("curl not found on PATH: no comparison\n");
  } else {
    const std::vector<std::string> curl_post = {*curl, "-s", "-o", "/dev/null", "-X", "POST", "-H",
                                                "content-type: application/json", "--data-binary",
                                                "@-"};
    std::vector<std::string> down = curl_post;
    down.push_back(down_url);
    std::vector<std::string> up = curl_post;
    up.push_back(up_url);
    const auto curl_down = measure("curl POST (app down)", down, input_path, env, runs);
    const auto curl_up = measure("curl POST (stub up)", up, input_path, env, runs);
    print_ratio("--hook codex, app down:", hook_down, curl_down);
    print_ratio("--hook-sig, stub up:", sig_up, curl_up);
  }
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) { return velmora::bench_main(argc, argv); }
