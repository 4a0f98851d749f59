// Runs the built velmora the way a user does, in a private home: its own data
// folder, Claude and Codex folders, a free hook port, the test socket and the
// event log. Used by the integration tests that drive the app from outside.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ipc_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora {

class AppHarness {
 public:
  AppHarness();
  ~AppHarness();

  const std::string& root() const { return tmp_.path(); }
  std::string home() const { return tmp_.sub("home"); }
  std::string data_dir() const { return tmp_.sub("data/com.orlenta.tessark"); }
  std::string claude_dir() const { return tmp_.sub("claude"); }
  std::string codex_dir() const { return tmp_.sub("home/.codex-home"); }
  std::string work_dir() const { return tmp_.sub("work"); }
  std::string event_log() const { return tmp_.sub("events.jsonl"); }
  std::string notify_log() const { return tmp_.sub("notify.jsonl"); }
  std::string socket_path() const { return tmp_.sub("ipc.sock"); }
  // The hook port: the one config.json names (the app moves it to a later
  // port when the one picked here was taken meanwhile), else the one picked.
  uint16_t port() const;
  // The UI's port: the one the app's printed link names (it moves to a later
  // port when the one picked here was taken meanwhile by a parallel test),
  // else the one picked.
  uint16_t ui_port() const;
  // What the app printed so far.
  std::string app_stdout() const;
  // The hook token of config.json (the path part of the hook routes); empty
  // before the app wrote it.
  std::string hook_token() const;
  // Points config.json at another hook port (before start()).
  void use_port(uint16_t port);

  // The environment of every child: the private folders and the hook port,
  // with the changes of set_env; an empty value removes the variable.
  EnvMap env() const;
  void set_env(const std::string& name, const std::string& value) { env_changes_[name] = value; }
  // Adds `extra` to that environment and drops the names in `drop` (before
  // start()); a desktop run drops VELMORA_HEADLESS and adds the display.
  void use_env(EnvMap extra, std::vector<std::string> drop = {});
  // Runs `path` in place of the built executable (before cli() or start()),
  // for example an installed copy.
  void use_binary(std::string path) { binary_ = std::move(path); }
  // The running app's process id; -1 when none.
  pid_t pid() const { return app_pid_; }
  // Waits for the app to end by itself: its exit code, or none on time-out.
  std::optional<int> wait_exit(int timeout_ms);

  // Runs `velmora args...` to completion.
  RunOutcome cli(const std::vector<std::string>& args, const std::string& stdin_text = "");

  // Starts the headless app and waits for its test socket. False on failure.
  // `launcher` (for example prlimit and its options) runs the app when given.
  bool start(const std::vector<std::string>& launcher = {});
  void stop();
  IpcClient& ipc() { return *ipc_; }

  // Every event the app emitted so far, one JSON object each.
  std::vector<Json> events() const;

 private:
  // config.json as the app last wrote it; discarded when unreadable.
  Json config_file() const;

  TempDir tmp_;
  uint16_t port_ = 0;
  uint16_t ui_port_ = 0;
  pid_t app_pid_ = -1;
  EnvMap extra_env_;
  std::vector<std::string> drop_env_;
  std::unique_ptr<IpcClient> ipc_;
  EnvMap env_changes_;
  std::string binary_;  // empty: velmora_binary()
};

// The built velmora executable.
std::string velmora_binary();

// The pinned agent CLIs installed by scripts/peers.sh ("" when missing).
std::string peer_binary(const std::string& name);

}  // namespace velmora
