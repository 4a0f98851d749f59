// Prints how long the app takes from its start until the page in its real
// window fires its load event (the UI-ready mark until the UI sets one of its
// own), and how much memory the app holds with the window open, WebKit's own
// processes apart. Runs on a private Xvfb display with openbox and a session
// bus of its own; PATH repair is left out (the login shell is /bin/false).
// Usage: window_bench [path to velmora] [runs]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "util/clock.h"
#include "util/json.h"

namespace {


// Starts a program with exactly the given environment, its standard output sent to `out` and its
// errors dropped. The child leads its own process group, which end() needs. Returns -1 when the
// start fails.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& out = "/dev/null") {
  std::vector<char*> args, envp;
  // posix_spawn takes arrays of non-const char pointers, so the strings are copied and the
  // pointers taken from the copies. The copies must not grow or go away before the call; both
  // arrays end in a null pointer.
  std::vector<std::string> a = argv, e = env;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, so kill(-pid) later reaches the
  // child and the helpers that stayed in its group.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // This call does not search PATH, so args[0] must be a path to the program. It returns an error
  // number on failure, and the pid is then put back to -1 for the callers.
  if (::posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Kills the child's whole group and then reaps the child, so no zombie is left. The guard is
// vital: with -1 from a failed spawn, kill(pid) would signal every process the user may signal,
// and with 0 the benchmark's own group.
void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Checks about every 10 ms, so 10000 means 1000 tries. It tests only that the path exists, not
// that anyone is listening there.
bool wait_path(const std::string& path, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One request on the test socket; the answer line, or "".
std::string ipc(const std::string& path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path stays terminated even when
  // strncpy fills its limit.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  std::string out;
  // While the app has not yet made its socket, the connection fails and the answer is empty, which
  // the polling in main takes as "not ready yet".
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req = line + "\n";
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n') out.push_back(c);
    }
  }
  ::close(fd);
  return out;
}

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The line looks like "VmRSS:   123456 kB"; atol starts after the six-character label, skips
    // the blanks and stops before the unit. A process that has gone yields 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Every descendant of `root`.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    // Only all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // is the reliable mark. From "42 (a) b) S 7", skipping two characters past it leaves "S 7",
    // the state and the parent's pid.
    const auto close = stat.rfind(')');
    // A process that ended during the scan gives empty text and is passed over.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::atoi(name.c_str())] = ppid;
  }
  std::vector<pid_t> out;
  for (const auto& [pid, pp] : parent) {
    // Climbs from each process through its parents until it meets `root`, reaches pid 1 or finds
    // no entry. With root 100, 101 under 100 and 102 under 101, both are found: 102 climbs by way
    // of 101. The root itself is not in the result.
    for (pid_t p = pp; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// Sorts its own copy, so the caller's order is kept. The vector must not be empty; with an even
// count the upper middle value is taken, index 3 of 6.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The local name hides the namespace only for plain use; before `::` the lookup considers only
  // namespaces and types, so `velmora::now_ms()` below still works.
  const std::string velmora = velmora::velmora_path(argc, argv);
  // Text that is not a number reads as 0, so anything below 5 becomes 5 runs.
  const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
  // A missing app ends with status 0, while a missing tool below ends with 1.
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("window start: %s not found; build it first (make build)\n", velmora.c_str());
    return 0;
  }
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/dbus-daemon"}) {
    if (::access(tool, X_OK) != 0) {
      std::printf("window start: %s is missing; run scripts/deps.sh\n", tool);
      return 1;
    }
  }
  char tmpl[] = "/tmp/velmora-window-XXXXXX";
  const std::string base = ::mkdtemp(tmpl);
  // The order matters: each run replaces entry 1, HOME, by its index.
  const std::vector<std::string> plain_env = {"PATH=/usr/bin:/bin", "HOME=" + base};
  // Xvfb picks a free display itself and writes its number to standard output.
  const pid_t x = spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                        plain_env, base + "/display");
  std::string display;
  for (int i = 0; i < 500 && display.empty(); ++i) {
    std::ifstream in(base + "/display");
    std::string n;
    // getline also succeeds on a line whose newline has not arrived, but then sets eof. Refusing
    // that case keeps a half-written number, such as "1" of "12", from being used as the display.
    // The loop allows about 10 seconds.
    if (std::getline(in, n) && !in.eof()) display = ":" + n;
    if (display.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string bus = "unix:path=" + base + "/bus";
  const pid_t dbus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, plain_env);
  if (display.empty() || !wait_path(base + "/bus", 10000)) {
    std::printf("window start: the private display or bus did not start\n");
    end(x), end(dbus);
    return 1;
  }
  std::vector<std::string> desk_env = plain_env;
  desk_env.push_back("DISPLAY=" + display);
  desk_env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
  desk_env.push_back("NO_AT_BRIDGE=1");
  const pid_t wm = spawn({"/usr/bin/openbox", "--sm-disable"}, desk_env);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<double> start_ms, app_mb, webkit_mb;
  for (int i = 0; i < runs; ++i) {
    // Each run gets its own home, data and runtime folders and its own socket, so nothing an
    // earlier run stored can speed up a later start.
    const std::string root = base + "/run" + std::to_string(i);
    std::filesystem::create_directories(root + "/data/com.orlenta.tessark");
    std::filesystem::create_directories(root + "/home");
    std::filesystem::create_directories(root + "/xdg");
    std::filesystem::permissions(root + "/xdg", std::filesystem::perms::owner_all);
    // The stream closes at the end of the statement, so the settings are on disk before the app
    // starts.
    std::ofstream(root + "/data/com.orlenta.tessark/config.json") << "{\"port\": " << velmora::free_loopback_port()
                                                                  << "}";
    const std::string sock = root + "/ipc.sock";
    std::vector<std::string> env = desk_env;
    env[1] = "HOME=" + root + "/home";
    env.push_back("XDG_DATA_HOME=" + root + "/data");
    env.push_back("XDG_RUNTIME_DIR=" + root + "/xdg");
    env.push_back("SHELL=/bin/false");
    env.push_back("VELMORA_IPC=" + sock);
    env.push_back("VELMORA_UI_PORT=" + std::to_string(velmora::free_loopback_port()));
    // Taken before the spawn, so creating the process counts too. The app's answer is subtracted
    // from it, so both must be milliseconds on the same clock.
    const int64_t t0 = velmora::now_ms();
    const pid_t app = spawn({velmora}, env);
    int64_t loaded = 0;
    while (velmora::now_ms() - t0 < 30000) {
      const std::string answer = ipc(sock, R"({"cmd":"__window","args":{"op":"loaded"}})");
      // Parsing with exceptions off turns an empty or broken answer into a discarded value, which
      // must be tested before value() is called on it.
      const velmora::Json j = velmora::Json::parse(answer, nullptr, false);
      if (!j.is_discarded() && j.value("ok", false) && j["result"].is_number()) {
        loaded = j["result"].get<int64_t>();
        break;
      }
      // The pause does not blur the result, since the time used is the one in the answer and not
      // the moment the answer came.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A run that did not load within 30 seconds adds to none of the lists, so they stay equal in
    // length.
    if (loaded) {
      start_ms.push_back(static_cast<double>(loaded - t0));
      std::this_thread::sleep_for(std::chrono::seconds(2));  // let the page settle
      app_mb.push_back(rss_kb(app) / 1024.0);
      long helpers = 0;
      // The helpers must be read while the app still runs, as they are found through their
      // parents. Pages shared between processes are counted once for each, so the sum can exceed
      // the memory really in use.
      for (pid_t p : descendants(app)) helpers += rss_kb(p);
      webkit_mb.push_back(helpers / 1024.0);
    }
    end(app);
  }
  // The window manager goes before the bus and the display it uses.
  end(wm), end(dbus), end(x);
  std::filesystem::remove_all(base);
  // This stops before median() and back() would be called on empty lists.
  if (start_ms.empty()) {
    std::printf("window start: the page never loaded\n");
    return 1;
  }
  std::sort(start_ms.begin(), start_ms.end());
  std::printf("window start to the page's load event (UI-ready mark): median %.0f ms, max %.0f ms over %zu runs "
              "(target: under 1500 ms)\n",
              median(start_ms), start_ms.back(), start_ms.size());
  std::printf("memory with the window open: app %.1f MB RSS (target: under 200 MB); WebKit's own processes "
              "%.1f MB apart\n",
              median(app_mb), median(webkit_mb));
  velmora::report("window_bench", "start to the page's load event in the WebKitGTK window", median(start_ms),
                  velmora::Aim::kAtMost, 1500, " ms", velmora::median_of_runs(start_ms.size()));
  // Only the app's own memory is held to a target; the helpers' figure is printed above and not
  // reported.
  velmora::report("window_bench", "app resident memory with the window open", median(app_mb), velmora::Aim::kAtMost, 200,
                  " MB", velmora::median_of_runs(app_mb.size()) + ", WebKit's processes apart");
  return 0;
}
