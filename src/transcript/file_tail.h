// Reading the last bytes of an agent's record file, which the agent may be
// appending to at the same time. Used by the transcript reader and by the
// history views (per-turn changes, conversation graph).
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace velmora {

// The tail of one file.
struct FileTail {
  std::string text;   // UTF-8 (invalid bytes replaced); never starts mid-line when `cut`
  bool cut = false;   // the file was longer than the limit
  uint64_t size = 0;  // the whole file's size when it was opened
};

// At most the last `limit` bytes of the file (and whatever was appended since
// it was opened); when cut, the partial first line is dropped. The system's
// error text on failure. No locks; blocking file I/O.
Result<FileTail> read_file_tail(const std::string& path, uint64_t limit);

}  // namespace velmora
