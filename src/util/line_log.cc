/*
 * Joins a line and its line feed in one buffer, then appends it to a descriptor opened once; write
 * and write_text both end in write_parts, which takes the lock.
 */
#include "util/line_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace velmora {

LineLog::LineLog(std::string path) {
  if (!path.empty()) fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

LineLog::~LineLog() {
  if (fd_ >= 0) ::close(fd_);
}

void LineLog::write(const OJson& line) {
  if (fd_ < 0) return;
  write_text(dump_compact(line));
}

void LineLog::write_text(const std::string& line) { write_parts({line}); }

void LineLog::write_parts(std::initializer_list<std::string_view> parts) {
  if (fd_ < 0) return;
  // Starts at 1 for the line feed: parts of 3 and 4 bytes reserve 8.
  std::size_t size = 1;
  for (const std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view part : parts) text += part;
  text += '\n';
  // Held across the whole loop, so a line that needs several ::write calls is not interleaved with
  // another thread's.
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace velmora
