// How long the built app takes from its start in a terminal (a
// pseudo-terminal that is its controlling terminal and its output) until both
// listeners answer (the hook server's /health and the UI bridge's port), and
// until the one-time link stands on the terminal. Started headless in a
// private home, with three login shells for the PATH repair: one that fails
// at once, one whose profile takes a second (as pyenv, a virtualenv and cargo
// in a profile do), and the user's own login shell with the user's own
// profile. Whatever the profile, the targets are the same: the repair runs
// beside the start, and only the app's children wait for it.
// Usage: start_bench [path to velmora] [runs]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

constexpr const char* kBench = "start_bench";
constexpr double kListenTargetMs = 100;
constexpr double kLinkTargetMs = 300;

struct Figures {
  std::vector<double> listen_ms, link_ms;
};

// One start: the milliseconds until both listeners answer and until the link
// is on the terminal, polled together so neither waits on the other.
bool start_once(const std::string& velmora, const velmora::BenchAppOptions& options, Figures& f) {
  velmora::BenchApp app(velmora, options);
  double listen = -1, link = -1;
  const auto t0 = std::chrono::steady_clock::now();
  while ((listen < 0 || link < 0) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(15)) {
    const double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (listen < 0 && velmora::loopback_accepts(app.ui_port())) {
      auto health = velmora::local_get(app.hook_port(), "/health", 500);
      if (health.ok() && health->body == "velmora ok") listen = now;
    }
    if (link < 0 && !app.link(std::chrono::milliseconds(0)).empty()) link = now;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (listen < 0 || link < 0) return false;
  f.listen_ms.push_back(listen);
  f.link_ms.push_back(link);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string velmora = velmora::velmora_path(argc, argv);
  const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 9;
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("start_bench: %s not found; build it first (make bench)\n", velmora.c_str());
    return 1;
  }
  char dir[] = "/tmp/velmora-start-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  // A profile that takes a second before it prints the PATH, as a login
  // shell with pyenv, a virtualenv and cargo set up does.
  const std::string slow_shell = std::string(dir) + "/slow-login-shell";
  std::ofstream(slow_shell) << "#!/bin/sh\nsleep 1\nexec /bin/sh \"$@\"\n";
  ::chmod(slow_shell.c_str(), 0755);

  struct Shell {
    std::string label, path;
    bool user_home;
  };
  const std::vector<Shell> shells = {
      {"login shell failing at once", "/bin/false", false},
      {"login shell taking 1 s", slow_shell, false},
      {"the user's login shell " + velmora::user_login_shell(), velmora::user_login_shell(), true},
  };
  int status = 0;
  for (const Shell& shell : shells) {
    velmora::BenchAppOptions options;
    options.shell = shell.path;
    options.user_home = shell.user_home;
    options.terminal = true;
    Figures f;
    for (int i = 0; i < runs; ++i) {
      if (!start_once(velmora, options, f)) {
        std::printf("start_bench: %s: the app never listened or printed no link\n", shell.label.c_str());
        status = 1;
        break;
      }
    }
    if (f.listen_ms.empty()) continue;
    const std::string measured = velmora::median_of_runs(f.listen_ms.size()) + ", max " +
                                 std::to_string(static_cast<int>(velmora::quantile_of(f.link_ms, 1.0))) + " ms";
    velmora::report(kBench, "start in a terminal to both listeners, " + shell.label, velmora::median_of(f.listen_ms),
                    velmora::Aim::kAtMost, kListenTargetMs, " ms", velmora::median_of_runs(f.listen_ms.size()));
    velmora::report(kBench, "start in a terminal to the printed link, " + shell.label, velmora::median_of(f.link_ms),
                    velmora::Aim::kAtMost, kLinkTargetMs, " ms", measured);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
