// Shared pieces of the cost tests: file times
// and transcript lines shaped like the ones Claude Code writes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/tz_guard.h"

namespace velmora::test {

// Sets access and modification time alike. `ms` must not be negative: the remainder would be
// negative too, and `tv_nsec` has to lie within 0 to 999,999,999. For example, 1500 becomes 1
// second plus 500,000,000 nanoseconds.
inline void set_mtime_ms(const std::string& path, int64_t ms) {
  const timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  const timespec times[2] = {t, t};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// One assistant line of a transcript.
inline std::string claude_assistant_line(const std::string& id, const std::string& request_id, const std::string& model,
                                         const std::string& ts, const std::string& usage,
                                         const std::string& session = "s1", const std::string& cwd = "/w/app") {
  // The arguments are pasted in without escaping, so they must already be fit for a JSON string;
  // `usage` goes in raw and must be a complete JSON value. The closing newline lets calls be
  // joined into one transcript.
  return R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":")" + cwd + R"(","sessionId":")" +
         session + R"(","version":"2.1.353","type":"assistant","message":{"id":")" + id +
         R"(","type":"message","role":"assistant","model":")" + model +
         R"(","content":[{"type":"text","text":"done"}],"stop_reason":"end_turn","usage":)" + usage +
         R"(},"requestId":")" + request_id + R"(","uuid":"u-)" + id + request_id + R"(","timestamp":")" + ts + "\"}\n";
}

// Carries no usage object; `text` is not escaped either.
inline std::string claude_user_line(const std::string& text) {
  return R"({"type":"user","message":{"role":"user","content":")" + text +
         R"("},"uuid":"u","timestamp":"2026-12-16T00:00:00Z","sessionId":"s1"})" + "\n";
}

}  // namespace velmora::test
