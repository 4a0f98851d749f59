#include "transcript/file_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <simdjson.h>

#include "util/fs.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace velmora {

Result<FileTail> read_file_tail(const std::string& path, uint64_t limit) {
  const UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return Result<FileTail>::Err(errno_text(errno));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return Result<FileTail>::Err(errno_text(errno));
  const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const uint64_t start = size <= limit ? 0 : size - limit;
  if (::lseek(f.get(), static_cast<off_t>(start), SEEK_SET) < 0) return Result<FileTail>::Err(errno_text(errno));

  // Read to the end, not just `size - start`: the agent may have appended since.
  std::optional<std::string> read = read_fd(f.get(), std::string::npos, static_cast<std::size_t>(size - start));
  if (!read) return Result<FileTail>::Err(errno_text(errno));
  std::string bytes = std::move(*read);

  FileTail tail;
  tail.size = size;
  tail.cut = limit < size;
  // Valid text (the usual case) is checked at memory speed and kept as is.
  tail.text = simdjson::validate_utf8(bytes.data(), bytes.size()) ? std::move(bytes) : utf8_lossy(bytes);
  if (tail.cut) {
    const std::size_t nl = tail.text.find('\n');
    if (nl == std::string::npos) {
      tail.text.clear();
    } else {
      tail.text.erase(0, nl + 1);
    }
  }
  return Result<FileTail>::Ok(std::move(tail));
}

}  // namespace velmora
