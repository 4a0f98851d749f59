// A private world for the session watcher: its own home, Claude folder and
// Codex folder (through the environment), a Core, both registries and a
// recording app handle. Waits for the tray threads of every broadcast.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "chat/registry.h"
#include "core/core.h"
#include "pty/registry.h"
#include "support/env_guard.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "watcher/watcher.h"

namespace velmora::test {

using velmora::write_text;

class WatcherWorld : public ::testing::Test {
 protected:
  WatcherWorld()
      : env_({"HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR", "CODEX_HOME"}),
        core_(tmp_.sub("data"), settings(), JournalState{}) {
    for (const char* d : {"home", "claude", "codex", "data", "work"}) std::filesystem::create_directories(tmp_.sub(d));
    env_.set("HOME", tmp_.sub("home"));
    env_.set("CLAUDE_CONFIG_DIR", claude_dir());
    env_.unset("TESSARK_CLAUDE_DIR");
    env_.set("CODEX_HOME", tmp_.sub("codex"));
  }
  ~WatcherWorld() override {
    EXPECT_TRUE(core_.tray_worker.wait_idle(std::chrono::seconds(5)));
    uninstall_state_listener();
  }

  static Settings settings() {
    Settings s;
    s.machine_name = "pc";
    s.port = 47999;
    s.token = "0123456789abcdef0123456789abcdef";
    s.sign_key = "fedcba9876543210fedcba9876543210";
    return s;
  }

  std::string claude_dir() const { return tmp_.sub("claude"); }
  std::string codex_sessions() const { return tmp_.sub("codex/sessions"); }
  std::string work_dir() const { return tmp_.sub("work"); }

  // A status file for a live process (this test's own by default).
  void status_file(const std::string& name, const std::string& sid, const std::string& extra = "",
                   long long pid = ::getpid()) {
    write_text(claude_dir() + "/sessions/" + name,
               R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + sid + R"(","cwd":")" + work_dir() + "\"" +
                   extra + "}");
  }

  std::vector<Adventurer> list() {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    return core_.sessions.list;
  }
  std::optional<Adventurer> find(const std::string& id) {
    for (const Adventurer& a : list()) {
      if (a.id == id) return a;
    }
    return std::nullopt;
  }
  // The state broadcasts sent so far, once the broadcast worker ran dry.
  std::size_t broadcasts() {
    EXPECT_TRUE(core_.tray_worker.wait_idle(std::chrono::seconds(5)));
    return app_.events_named("rozid://state").size();
  }

  SessionWatcher& watcher(WatcherOptions options = {}) {
    if (!watcher_) watcher_ = std::make_unique<SessionWatcher>(core_, app_, terms_, chats_, std::move(options));
    return *watcher_;
  }

  TempDir tmp_;
  EnvGuard env_;
  RecordingAppHandle app_;  // outlives the core's tray worker
  Core core_;
  Terms terms_;
  Chats chats_;
  std::unique_ptr<SessionWatcher> watcher_;
};

}  // namespace velmora::test
