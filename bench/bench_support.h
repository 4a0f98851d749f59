// Shared pieces of the benchmarks: realistic session lists, a free loopback
// port, the built app started headless in a private home to be measured
// from outside, and the result lines that `make bench` gathers into its
// table. Header-only, since each benchmark is built from one file.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/adventurer.h"
#include "../tests/support/proc_stat.h"
#include "hooks/local_http.h"
#include "util/json.h"

namespace velmora {

// The median of the values (the upper one of an even count); 0 for none.
inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The value at quantile q (0 to 1) of the values; 0 for none.
inline double quantile_of(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// This thread's CPU time in seconds: other work on a shared machine does not
// count against it.
inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The 1, 5 and 15 minute load averages, as uptime prints them.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
  return text;
}

// Whether a figure must stay at or below its target, or reach it.
enum class Aim { kAtMost, kAtLeast };

// Prints one figure beside its target, met or not, as a line scripts/bench.sh
// gathers into the table `make bench` ends with:
//   result: <bench> | <figure> | <value> | <target> | met | <how measured>
// `value` and `target` are in `unit`; `runs` is how many runs the median (or
// the figure) is taken over. Returns whether the target was met.
inline bool report(const std::string& bench, const std::string& figure, double value, Aim goal, double target,
                   const std::string& unit, const std::string& measured) {
  const bool met = std::isfinite(value) && (goal == Aim::kAtMost ? value <= target : value >= target);
  const auto number = [](double v) {
    char text[32];
    const double a = std::fabs(v);
    std::snprintf(text, sizeof text, a >= 100 || a == 0 ? "%.0f" : a >= 10 ? "%.1f" : "%.2f", v);
    return std::string(text);
  };
  std::printf("result: %s | %s | %s%s | %s %s%s | %s | %s, load %s\n", bench.c_str(), figure.c_str(),
              number(value).c_str(), unit.c_str(), goal == Aim::kAtMost ? "<=" : ">=", number(target).c_str(),
              unit.c_str(), met ? "met" : "MISSED", measured.c_str(), load_average().c_str());
  std::fflush(stdout);
  return met;
}

// A check with no number to compare (equal totals, a verified answer), in
// the same table: what was found and what was wanted, as texts.
inline bool report_check(const std::string& bench, const std::string& figure, bool ok, const std::string& found,
                         const std::string& wanted, const std::string& measured) {
  std::printf("result: %s | %s | %s | %s | %s | %s, load %s\n", bench.c_str(), figure.c_str(), found.c_str(),
              wanted.c_str(), ok ? "met" : "MISSED", measured.c_str(), load_average().c_str());
  std::fflush(stdout);
  return ok;
}

// A figure shown for reference beside the others, with no target of its own
// (what the kernel or a bare component gives, the app's share of a cost).
inline void report_info(const std::string& bench, const std::string& figure, const std::string& value,
                        const std::string& measured) {
  std::printf("result: %s | %s | %s | - | info | %s, load %s\n", bench.c_str(), figure.c_str(), value.c_str(),
              measured.c_str(), load_average().c_str());
  std::fflush(stdout);
}

// "median of N runs"
inline std::string median_of_runs(std::size_t runs) { return "median of " + std::to_string(runs) + " runs"; }

// `n` sessions, each awaiting a decision with a detailed pending request, a
// sub-agent and goals: what a busy UI shows.
inline std::vector<Adventurer> make_bench_sessions(int n) {
  std::vector<Adventurer> list;
  for (int i = 0; i < n; ++i) {
    Adventurer a = new_adventurer("0b6c3f0e-8f4a-4c55-9d1e-" + std::to_string(100000 + i),
                                                    i % 3 ? "claude" : "codex", 1700000000000 + i);
    a.account = "기본";
    a.machine = "studio";
    a.name = "모험가 " + std::to_string(i);
    a.cwd = "/home/dev/projects/service-" + std::to_string(i % 17);
    a.status = AdventurerStatus::kAwaiting;
    a.tool = "Bash";
    a.cost_krw = 1234.5 + i;
    a.context_pct = 37.5;
    a.model = "claude-opus-4";
    a.mem_mb = 412;
    a.entry = "cli";
    a.can_type = true;
    PendingRequest p;
    p.req_id = 1000 + i;
    p.tool = "Bash";
    p.summary = "npm run build && npm test -- --watch=false --reporter=dot";
    p.since = 1700000000000 + i;
    p.always_label = "항상 허용: npm run build";
    p.risks = {"네트워크", "파일 변경"};
    p.prior_allows = 3;
    p.detail = {{"명령", "npm run build && npm test -- --watch=false --reporter=dot", true},
                {"설명", "빌드하고 테스트를 한 번 돌려요", false},
                {"폴더", a.cwd, true}};
    a.pending.push_back(p);
    a.companions = {{"agent-" + std::to_string(i), "Explore", std::string("Grep"), false, 1700000000000}};
    a.goals = {{"1", "빌드 고치기", "in_progress"}, {"2", "테스트 추가", "pending"}};
    list.push_back(std::move(a));
  }
  return list;
}

// A loopback port that was free a moment ago.
inline uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// How often `needle` occurs in `text`.
inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Opens a connection and sends one whole hook request without reading the
// answer, as an agent does while the app holds its request; the socket, or -1.
inline int send_hook_request(uint16_t port, const std::string& path, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  return fd;
}

// A PermissionRequest that the app holds until a decision, for session `i`.
inline std::string held_request_body(int i) {
  return R"({"hook_event_name":"PermissionRequest","session_id":"held-)" + std::to_string(i) +
         R"(","cwd":"/home/dev/proj","tool_name":"Bash","tool_input":{"command":"rm -rf build/)" +
         std::to_string(i) + R"("}})";
}

// Whether something accepts connections on the loopback port.
inline bool loopback_accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The app's event log, read as it grows: each new payload of one event
// ("rozid://vault" unless named).
class EventWatch {
 public:
  explicit EventWatch(std::string path, std::string event = "rozid://vault")
      : path_(std::move(path)), quoted_('"' + event + '"') {}

  // Reads what was appended since the last call; the event's payloads in it.
  std::vector<Json> poll() {
    std::vector<Json> out;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) == read_) return out;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto last_nl = chunk.rfind('\n');
    if (last_nl == std::string::npos) return out;
    chunk.resize(last_nl + 1);
    read_ += chunk.size();
    std::size_t start = 0;
    for (std::size_t nl; (nl = chunk.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string_view line(chunk.data() + start, nl - start);
      if (line.find(quoted_) == std::string_view::npos) continue;
      Json j = Json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(j["payload"]);
    }
    return out;
  }

 private:
  std::string path_;
  std::string quoted_;
  uint64_t read_ = 0;
};

// The built executable as an absolute path (the app is started from a folder
// of its own): the first argument of a benchmark, else VELMORA_BENCH_BINARY
// (scripts/bench.sh sets it), else the release build.
inline std::string velmora_path(int argc, char** argv) {
  const char* from_env = std::getenv("VELMORA_BENCH_BINARY");
  const std::string path = argc > 1 ? argv[1] : from_env != nullptr && *from_env != '\0' ? from_env : "build/release/velmora";
  return std::filesystem::absolute(path).string();
}

// The user's login shell as the app would pick it: SHELL, else the account database.
inline std::string user_login_shell() {
  if (const char* s = std::getenv("SHELL"); s != nullptr && s[0] == '/') return s;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_shell && pw->pw_shell[0] == '/') {
    return pw->pw_shell;
  }
  return "/bin/sh";
}

struct BenchAppOptions {
  // The login shell that PATH repair asks; /bin/false fails at once, which
  // leaves PATH repair out of the figures.
  std::string shell = "/bin/false";
  // The user's own home, so the login shell reads the user's profile; the
  // app's data, Claude and Codex folders stay private all the same.
  bool user_home = false;
  // More NAME=value entries for the app's environment; they win over the defaults.
  std::vector<std::string> extra_env;
  // Started in a terminal of its own (a pseudo-terminal that is its
  // controlling terminal and its three streams), as a user starts it from a
  // shell; the link is then read from the terminal.
  bool terminal = false;
  // More members of config.json (`"team": {...}`), written after port and token.
  std::string extra_config;
  // When set, the app's open-file limit (soft and hard), through prlimit.
  unsigned open_files = 0;
};

// The built velmora, started headless as a user starts it, in a private
// home with its own data folder and ports. Killed and cleaned up at the end.
class BenchApp {
 public:
  static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

  BenchApp(const std::string& binary, const BenchAppOptions& options = {}) {
    char tmpl[] = "/tmp/velmora-bench-app-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    root_ = tmpl;
    hook_port_ = free_loopback_port();
    do {
      ui_port_ = free_loopback_port();
    } while (ui_port_ == hook_port_);
    namespace fs = std::filesystem;
    for (const char* d : {"home", "data/com.orlenta.tessark", "claude", "codex"}) fs::create_directories(root_ + "/" + d);
    std::ofstream(root_ + "/data/com.orlenta.tessark/config.json")
        << "{\"port\": " << hook_port_ << ", \"token\": \"" << kToken << "\""
        << (options.extra_config.empty() ? "" : ", " + options.extra_config) << "}";
    std::string home = root_ + "/home";
    if (options.user_home) {
      if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') home = h;
    }
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                    "HOME=" + home,
                                    "LANG=C.UTF-8",
                                    "XDG_DATA_HOME=" + root_ + "/data",
                                    "CLAUDE_CONFIG_DIR=" + root_ + "/claude",
                                    "CODEX_HOME=" + root_ + "/codex",
                                    "SHELL=" + options.shell,
                                    "VELMORA_HEADLESS=1",
                                    "VELMORA_UI_PORT=" + std::to_string(ui_port_),
                                    // Nothing listens on the discard port: the cost
                                    // worker keeps its built-in rate, off the network.
                                    "VELMORA_FX_URL=http://127.0.0.1:9"};
    // With the user's own home, only the private Claude folder is known: no
    // folder of the user's is looked for, let alone given hooks.
    if (options.user_home) env.push_back("TESSARK_CLAUDE_DIR=" + root_ + "/claude");
    // First, so that a name given here wins over the default above.
    env.insert(env.begin(), options.extra_env.begin(), options.extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Absolute, since the child changes folder before it runs the program.
    std::string program = std::filesystem::absolute(binary).string();
    std::vector<std::string> argv_s = {program};
    if (options.open_files > 0) {
      // prlimit sets the limit and then becomes the app: the same pid.
      const std::string n = std::to_string(options.open_files);
      argv_s = {"/usr/bin/prlimit", "--nofile=" + n + ":" + n, "--", program};
    }
    std::vector<char*> args;
    for (auto& a : argv_s) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string out = root_ + "/app.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    std::string slave;
    if (options.terminal) {
      terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (terminal_ >= 0 && ::grantpt(terminal_) == 0 && ::unlockpt(terminal_) == 0) slave = ::ptsname(terminal_);
    }
    if (!slave.empty()) {
      // A session of its own that opens the terminal first: its controlling terminal.
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
      posix_spawn_file_actions_addopen(&fa, 0, slave.c_str(), O_RDWR, 0);
      posix_spawn_file_actions_adddup2(&fa, 0, 1);
      posix_spawn_file_actions_adddup2(&fa, 0, 2);
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addchdir_np(&fa, (root_ + "/home").c_str());
    spawned_at_ = std::chrono::steady_clock::now();
    if (::posix_spawn(&pid_, argv_s[0].c_str(), &fa, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }

  ~BenchApp() {
    stop();
    if (terminal_ >= 0) ::close(terminal_);
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  // Waits until both listeners answer (the UI port accepts, /health says
  // "velmora ok"); the milliseconds since the spawn, or a negative value.
  double wait_listening(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    while (pid_ > 0 && std::chrono::steady_clock::now() - spawned_at_ < limit) {
      if (loopback_accepts(ui_port_)) {
        auto health = local_get(hook_port_, "/health", 500);
        if (health.ok() && health->body == "velmora ok") {
          return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned_at_).count();
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
  }

  // The one-time link the app printed, once it printed one.
  std::string link(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::string text;
      if (terminal_ >= 0) {
        // What the terminal shows so far; waits a moment for more.
        char buf[4096];
        pollfd p{terminal_, POLLIN, 0};
        if (::poll(&p, 1, 1) > 0) {
          const ssize_t n = ::read(terminal_, buf, sizeof buf);
          if (n > 0) shown_.append(buf, static_cast<std::size_t>(n));
        }
        text = shown_;
      } else {
        std::ifstream in(root_ + "/app.out");
        text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      }
      const auto at = text.find("http://127.0.0.1:");
      const auto end = at == std::string::npos ? std::string::npos : text.find_first_of("\r\n", at);
      if (end != std::string::npos) return text.substr(at, end - at);
      if (std::chrono::steady_clock::now() > until) return {};
      if (terminal_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Milliseconds from the spawn until the link stood complete on the
  // terminal or in the output (a negative value when it never did).
  double wait_link(std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
    if (link(limit).empty()) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned_at_).count();
  }

  // Resident memory of the app in MB (/proc/<pid>/statm).
  double rss_mb() const {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/statm").c_str(), "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  }

  // CPU seconds the app has used, user and system (/proc/<pid>/stat).
  double cpu_secs() const { return test::process_cpu_seconds(pid_); }

  // Spends the printed link on the bridge and returns the session cookie
  // ("name=value"), or "" when the bridge refused.
  std::string log_in() const {
    const std::string url = link();
    const auto at = url.find("/__open");
    if (at == std::string::npos) return {};
    HttpRequest open;
    open.port = ui_port_;
    open.path = url.substr(at);
    open.deadline_ms = 5000;
    auto r = http_exchange(open);
    if (!r.ok() || r->status != 303) return {};
    const std::string cookie = r->header("set-cookie").value_or("");
    return cookie.substr(0, cookie.find(';'));
  }

  // One command over the bridge as the page calls it; the reply body, or "".
  std::string invoke(const std::string& cookie, const std::string& name, const std::string& args = "{}") const {
    HttpRequest call;
    call.method = "POST";
    call.port = ui_port_;
    call.path = "/api/invoke/" + name;
    call.headers = {{"Cookie", cookie},
                    {"Origin", "http://127.0.0.1:" + std::to_string(ui_port_)},
                    {"Content-Type", "application/json"}};
    call.body = args;
    call.deadline_ms = 10000;
    auto r = http_exchange(call);
    return r.ok() && r->status == 200 ? r->body : std::string();
  }

  // Kills the app and reaps it; its connections end with it.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  pid_t pid() const { return pid_; }
  // The private folder: home, data, claude and codex live below it.
  const std::string& root() const { return root_; }
  uint16_t hook_port() const { return hook_port_; }
  uint16_t ui_port() const { return ui_port_; }
  std::string hook_path(const std::string& agent = "claude") const { return "/tessark/" + agent + "/" + kToken; }

 private:
  std::string root_;
  uint16_t hook_port_ = 0;
  uint16_t ui_port_ = 0;
  pid_t pid_ = -1;
  int terminal_ = -1;          // the terminal's master side, when started in one
  mutable std::string shown_;  // what the terminal showed so far
  std::chrono::steady_clock::time_point spawned_at_;
};

}  // namespace velmora
