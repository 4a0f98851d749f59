// Prints how long a headless start takes until both listeners answer: the
// hook server's /health and the UI bridge's port. PATH repair is left out (the
// login shell is /bin/false, which fails at once).
// Usage: start_bench [path to velmora] [runs]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "hooks/local_http.h"

namespace {


bool accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

extern char** environ;

int main(int argc, char** argv) {
  const std::string velmora = argc > 1 ? argv[1] : "build/release/velmora";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("headless start: %s not found; build it first (make build)\n", velmora.c_str());
    return 0;
  }
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    char tmpl[] = "/tmp/velmora-start-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    const uint16_t hook_port = velmora::free_loopback_port(), ui_port = velmora::free_loopback_port();
    std::filesystem::create_directories(root + "/data/com.orlenta.tessark");
    std::filesystem::create_directories(root + "/home");
    std::ofstream(root + "/data/com.orlenta.tessark/config.json") << "{\"port\": " << hook_port << "}";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root + "/home", "XDG_DATA_HOME=" + root + "/data",
                                    "SHELL=/bin/false", "VELMORA_HEADLESS=1",
                                    "VELMORA_UI_PORT=" + std::to_string(ui_port)};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* args[] = {const_cast<char*>(velmora.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (::posix_spawn(&pid, velmora.c_str(), &fa, nullptr, args, envp.data()) != 0) return 1;
    posix_spawn_file_actions_destroy(&fa);
    bool up = false;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
      if (accepts(ui_port)) {
        auto health = velmora::local_get(hook_port, "/health", 500);
        if (health.ok() && health->body == "velmora ok") {
          up = true;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(root);
    if (up) ms.push_back(elapsed);
  }
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) {
    std::printf("headless start: never listened\n");
    return 1;
  }
  std::printf("headless start to listening (hook /health and UI port): median %.1f ms, max %.1f ms over %zu runs "
              "(target: within 300 ms)\n",
              ms[ms.size() / 2], ms.back(), ms.size());
  return 0;
}
