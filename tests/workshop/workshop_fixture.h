// What the workshop's tests share: a copy of the fixture home with its
// placeholder filled in, and a Core whose Claude folder list and sessions
// the test sets.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/temp_dir.h"
#include "timeline/timeline_state.h"
#include "util/fs.h"

namespace velmora::test {

// Copies tests/fixtures/workshop/home into `to`, replacing "@ROOT@" in every
// file with `to` itself.
inline void copy_workshop_home(const std::string& to) {
  namespace fs = std::filesystem;
  const fs::path from = fs::path(VELMORA_SOURCE_DIR) / "tests/fixtures/workshop/home";
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path dest = fs::path(to) / fs::relative(e.path(), from);
    if (e.is_directory()) {
      fs::create_directories(dest);
      continue;
    }
    std::string text = read_file(e.path().string()).bytes;
    for (auto at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@", at)) {
      text.replace(at, 6, to);
      at += to.size();
    }
    write_text(dest.string(), text);
  }
}

// A Core over `data` whose Claude folder list is `claude` alone (none when
// empty) and whose sessions work in `cwds`.
struct WorkshopCore {
  WorkshopCore(const std::string& data, const std::string& claude, const std::vector<std::string>& cwds)
      : core(data, Settings{}, JournalState{}) {
    if (!claude.empty()) core.claude_dir_cache.replace({ClaudeDir{"기본", claude, "기본", true}});
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    int n = 0;
    for (const std::string& cwd : cwds) {
      Adventurer a;
      a.id = "s" + std::to_string(++n);
      a.cwd = cwd;
      core.sessions.list.push_back(a);
    }
  }
  Core core;
  TimelineState timeline;
};

}  // namespace velmora::test
