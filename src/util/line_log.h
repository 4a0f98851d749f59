// Append-only line files: the JSON lines of the test seams (VELMORA_EVENT_LOG,
// VELMORA_NOTIFY_LOG) and the command-line modes' cli.log. One whole line per
// write, safe from any thread.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velmora {

class LineLog {
 public:
  // Opens nothing when `path` is empty; every write is then dropped.
  explicit LineLog(std::string path);
  ~LineLog();
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  bool enabled() const { return fd_ >= 0; }
  // Appends the compact JSON and a line feed. Takes the log's own lock.
  void write(const OJson& line);
  // Appends `text` (one line without its line feed) and a line feed.
  void write_text(const std::string& text);
  // The same for a line given in parts (a large event's payload is not
  // copied into a line of its own first).
  void write_parts(std::initializer_list<std::string_view> parts);

 private:
  std::mutex mu_;
  int fd_ = -1;  // written under mu_
};

// The value of an environment variable, or "" when unset.
std::string env_or_empty(const char* name);

}  // namespace velmora
