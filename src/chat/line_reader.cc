/*
 * Cuts a byte stream into lines through one buffer that lives between calls. Each call first
 * searches the bytes left over and reads only when they hold no line feed, so one read can serve
 * many short lines.
 */
#include "chat/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora {
namespace {
// Big reads keep the system calls few on a busy stream; a line may span many.
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

LineReader::Got LineReader::next(std::string& line) {
  std::size_t scan_from = pos_;
  for (;;) {
    const char* start = buf_.data() + pos_;
    const std::size_t avail = buf_.size() - pos_;
    const std::size_t skip = scan_from - pos_;
    const void* nl = avail > skip ? std::memchr(start + skip, '\n', avail - skip) : nullptr;
    if (nl != nullptr) {
      std::size_t len = static_cast<const char*>(nl) - start;
      // Counted before the carriage return is dropped: "ab\r\n" gives a line of 2 bytes but moves
      // on by 4.
      const std::size_t consumed = len + 1;
      if (len > 0 && start[len - 1] == '\r') --len;
      if (len > max_line_) return Got::kTooLong;
      line.assign(start, len);
      pos_ += consumed;
      return Got::kLine;
    }
    if (avail > max_line_) return Got::kTooLong;
    if (eof_) {
      if (avail == 0) return Got::kEnd;
      line.assign(start, avail);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos_ = buf_.size();
      return Got::kLine;
    }
    // Keep the unread tail, then read more after it.
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    // The bytes kept so far hold no line feed, so the next search starts after them and a long
    // line is not rescanned with every chunk.
    scan_from = buf_.size();
    const std::size_t old = buf_.size();
    buf_.resize(old + kChunk);
    ssize_t n;
    do {
      n = ::read(fd_, buf_.data() + old, kChunk);
    } while (n < 0 && errno == EINTR);
    // Cuts off the unfilled part of the chunk, which would otherwise be handed out as zero bytes.
    buf_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0) eof_ = true;
  }
}

}  // namespace velmora
