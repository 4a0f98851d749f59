// How long the built app takes from its start until both listeners answer
// (the hook server's /health and the UI bridge's port), started headless in
// a private home. Measured twice: with PATH repair left out (the login shell
// is /bin/false, which fails at once), and with PATH repair asking the user's
// real login shell, which reads the user's own profile.
// Usage: start_bench [path to velmora] [runs]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

struct Figures {
  double median = -1;
  double max = -1;
  std::size_t runs = 0;
};

Figures measure(const std::string& velmora, const velmora::BenchAppOptions& options, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    velmora::BenchApp app(velmora, options);
    const double t = app.wait_listening();
    if (t >= 0) ms.push_back(t);
  }
  Figures f;
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.median = ms[ms.size() / 2];
  f.max = ms.back();
  f.runs = ms.size();
  return f;
}

void print(const char* label, const Figures& f, double target_ms) {
  if (f.runs == 0) {
    std::printf("%s: never listened\n", label);
    return;
  }
  std::printf("%s: median %.1f ms, max %.1f ms over %zu runs (target: under %.0f ms, %s)\n", label, f.median, f.max,
              f.runs, target_ms, f.median < target_ms ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string velmora = velmora::velmora_path(argc, argv);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("start_bench: %s not found; build it first (make bench)\n", velmora.c_str());
    return 1;
  }
  const Figures bare = measure(velmora, {}, runs);
  print("real app, headless start to both listeners, PATH repair left out", bare, 300);

  velmora::BenchAppOptions login;
  login.shell = velmora::user_login_shell();
  login.user_home = true;
  const Figures repaired = measure(velmora, login, runs);
  const std::string label = "real app, headless start to both listeners, PATH repair with " + login.shell;
  print(label.c_str(), repaired, 1000);
  if (bare.runs > 0 && repaired.runs > 0) {
    std::printf("PATH repair's share (%s -ilc with the user's profile): median %.1f ms\n", login.shell.c_str(),
                repaired.median - bare.median);
  }
  return 0;
}
