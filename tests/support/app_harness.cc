/*
 * Prepares a private folder tree and environment, starts the app in it and reads back what the app
 * leaves behind. The constructor picks the ports and writes config.json; start() then launches the
 * program and waits for its test socket and hook port. The app may settle on other ports, so the
 * getters look at its files and output first and fall back to the picked numbers. Environment and
 * binary changes must precede the launch, and the destructor ends a process that is still running.
 */
#include "support/app_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/stub_http_server.h"

namespace velmora {

std::string velmora_binary() { return VELMORA_BINARY; }

namespace {

// Probes by connecting and hanging up at once, without sending a byte. Any failure counts as not
// ready.
bool loopback_accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string peer_binary(const std::string& name) {
  const std::string p = std::string(VELMORA_SOURCE_DIR) + "/.peers/node_modules/.bin/" + name;
  // A file that exists but may not be executed also gives the empty string.
  return ::access(p.c_str(), X_OK) == 0 ? p : std::string();
}

AppHarness::AppHarness() {
  for (const char* d : {"home", "data", "claude", "work"}) std::filesystem::create_directories(tmp_.sub(d));
  std::filesystem::create_directories(data_dir());
  // A private port keeps parallel tests and a real app on 47821 apart.
  use_port(StubHttpServer::unused_port());
  // The port is free now but not reserved, so another process can take it before the app binds it.
  ui_port_ = StubHttpServer::unused_port();
}

void AppHarness::use_port(uint16_t port) {
  port_ = port;
  // Replaces the whole file, so any other key in it is lost, the hook token included.
  std::ofstream(data_dir() + "/config.json", std::ios::trunc) << "{\"port\": " << port_ << "}";
}

// Runs before the members are destroyed, so the app is gone by the time its temporary folder goes.
AppHarness::~AppHarness() { stop(); }

EnvMap AppHarness::env() const {
  EnvMap e = base_env(home());
  e["XDG_DATA_HOME"] = tmp_.sub("data");
  e["CLAUDE_CONFIG_DIR"] = claude_dir();
  e["CODEX_HOME"] = codex_dir();
  e["VELMORA_HEADLESS"] = "1";
  e["VELMORA_EVENT_LOG"] = event_log();
  e["VELMORA_NOTIFY_LOG"] = notify_log();
  e["VELMORA_IPC"] = socket_path();
  e["VELMORA_UI_PORT"] = std::to_string(ui_port_);
  // The exchange-rate service stays on loopback too: nothing listens on the
  // discard port, so the cost worker keeps its built-in rate.
  e["VELMORA_FX_URL"] = "http://127.0.0.1:9";
  e["ASAN_OPTIONS"] = "detect_leaks=0";
  // Later steps win: names are dropped first, then the extras are added, then the set_env()
  // changes apply. A name both dropped and given as an extra therefore ends up set.
  for (const std::string& name : drop_env_) e.erase(name);
  for (const auto& [k, v] : extra_env_) e[k] = v;
  for (const auto& [name, value] : env_changes_) {
    if (value.empty()) {
      e.erase(name);
    } else {
      e[name] = value;
    }
  }
  return e;
}

void AppHarness::use_env(EnvMap extra, std::vector<std::string> drop) {
  // Replaces what an earlier call gave; the lists do not add up.
  extra_env_ = std::move(extra);
  drop_env_ = std::move(drop);
}

std::optional<int> AppHarness::wait_exit(int timeout_ms) {
  if (app_pid_ <= 0) return std::nullopt;
  const auto code = wait_process(app_pid_, timeout_ms);
  // On a time-out the pid is kept, so stop() can still end the app.
  if (code) {
    ::kill(-app_pid_, SIGKILL);  // whatever it left behind in its group (the web view's helpers)
    app_pid_ = -1;
  }
  return code;
}

RunOutcome AppHarness::cli(const std::vector<std::string>& args, const std::string& stdin_text) {
  std::vector<std::string> argv = {binary_.empty() ? velmora_binary() : binary_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, env(), work_dir(), root(), 30000, stdin_text);
}

bool AppHarness::start(const std::vector<std::string>& launcher) {
  std::vector<std::string> argv = launcher;
  argv.push_back(binary_.empty() ? velmora_binary() : binary_);
  const Spawned s = spawn_process(argv, env(), work_dir(), tmp_.sub("app.out"), tmp_.sub("app.err"));
  // This is the launcher's pid when one is given; it is the app's own only if the launcher
  // replaces itself by exec.
  app_pid_ = s.pid;
  if (app_pid_ < 0) return false;
  ipc_ = std::make_unique<IpcClient>(socket_path(), 15000);
  // The pid stays set on this failure, so stop() still cleans up the process.
  if (!ipc_->connected()) return false;
  // The hook server binds on a thread of its own, so on a busy machine the
  // test socket can answer before the hook port does. A test that posts a
  // hook event at once would meet a refused connection.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // port() is read again on each pass because the app may write a later port into config.json
  // meanwhile.
  while (!loopback_accepts(port()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Parses without exceptions: a missing or half-written file gives a discarded value, which callers
// catch with is_object().
Json AppHarness::config_file() const { return Json::parse(slurp(data_dir() + "/config.json"), nullptr, false); }

uint16_t AppHarness::port() const {
  const Json cfg = config_file();
  if (!cfg.is_object() || !cfg.contains("port") || !cfg["port"].is_number_unsigned()) return port_;
  const auto port = cfg["port"].get<uint64_t>();
  // The range is checked before narrowing; 70000 would otherwise wrap to 4464.
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : port_;
}

void AppHarness::stop() {
  // The client closes first, then the process ends. A second call does nothing.
  ipc_.reset();
  if (app_pid_ > 0) {
    kill_process(app_pid_);
    app_pid_ = -1;
  }
}

std::string AppHarness::app_stdout() const { return slurp(tmp_.sub("app.out")); }

uint16_t AppHarness::ui_port() const {
  const std::string out = app_stdout();
  const std::string head = "http://127.0.0.1:";
  const auto link = out.find("/__open?t=");
  const auto at = link == std::string::npos ? std::string::npos : out.rfind(head, link);
  if (at == std::string::npos) return ui_port_;
  unsigned port = 0;
  const char* first = out.data() + at + head.size();
  const auto [end, ec] = std::from_chars(first, out.data() + link, port);
  return ec == std::errc() && end == out.data() + link && port > 0 && port <= 65535 ? static_cast<uint16_t>(port)
                                                                                    : ui_port_;
}

std::string AppHarness::hook_token() const {
  const Json cfg = config_file();
  return cfg.is_object() ? cfg.value("token", std::string()) : std::string();
}

std::vector<Json> AppHarness::events() const {
  std::vector<Json> out;
  std::ifstream in(event_log());
  std::string line;
  while (std::getline(in, line)) {
    Json j = Json::parse(line, nullptr, false);
    // A line the app is still writing does not parse and is skipped; a later call reads the file
    // from the start and picks it up.
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

}  // namespace velmora
