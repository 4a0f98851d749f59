// Reads one child's output a line at a time: a line ends at a line feed, which
// is removed with a carriage return just before it. An optional cap bounds
// the memory one line may take.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace velmora {

class LineReader {
 public:
  // Reads from `fd` (not owned). `max_line` bytes at most per line.
  explicit LineReader(int fd, std::size_t max_line = std::numeric_limits<std::size_t>::max())
      : fd_(fd), max_line_(max_line) {}

  enum class Got { kLine, kEnd, kTooLong };
  // The next whole line into `line`; kEnd at the end of output or on a read
  // error (a last line without a line feed is still given first); kTooLong
  // once a line grows past the cap (nothing more is read).
  Got next(std::string& line);

 private:
  int fd_;
  std::size_t max_line_;
  std::string buf_;
  std::size_t pos_ = 0;  // start of the unread part of buf_
  bool eof_ = false;
};

}  // namespace velmora
