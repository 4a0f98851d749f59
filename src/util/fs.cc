/*
 * Reads files whole or up to their first line, replaces them atomically, and handles folders and
 * path strings. Reads and writes run in loops, since one system call may move fewer bytes than
 * asked or be interrupted. An atomic write gathers the content in a temporary file and touches the
 * target only by the final rename, so a reader sees either the old content or the new. Errors
 * carry errno's text, so errno is copied before a cleanup call can change it.
 */
#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "util/unique_fd.h"

namespace velmora {
namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A rename is recorded in the folder, so a power cut may undo it until the folder is synced. This
// is best effort: the new file is already in place by then, and a failure here is not reported.
void fsync_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

ReadOutcome read_file(const std::string& path) {
  ReadOutcome out;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    // ENOTDIR means a parent component is not a folder, so nothing can exist at this path either.
    out.kind = (err == ENOENT || err == ENOTDIR) ? ReadOutcome::kMissing : ReadOutcome::kError;
    out.error = errno_text(err);
    return out;
  }
  std::optional<std::string> bytes = read_fd(fd.get());
  if (!bytes) {
    out.kind = ReadOutcome::kError;
    out.error = errno_text(errno);
    return out;
  }
  out.bytes = std::move(*bytes);
  out.kind = ReadOutcome::kOk;
  return out;
}

std::optional<std::string> read_fd(int fd, std::size_t limit, std::size_t size_hint) {
  // Read straight into the string, grown as it fills, so a large file is
  // copied once.
  std::string out;
  std::size_t have = 0;
  while (have < limit) {
    if (have == out.size()) {
      // The spare byte leaves room for the read that returns 0 at the end: a 10000-byte file with
      // that hint gets a 10001-byte buffer and needs no doubling. The cap keeps a read from
      // passing `limit`.
      const std::size_t grown = out.empty() ? std::max<std::size_t>(size_hint + 1, 4096) : out.size() * 2;
      out.resize(std::min(limit, grown));
    }
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

std::optional<std::string> read_first_line_fd(int fd) {
  std::string line;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    const std::string_view chunk(buf, static_cast<std::size_t>(n));
    const std::size_t nl = chunk.find('\n');
    if (nl != std::string_view::npos) {
      line.append(chunk.substr(0, nl + 1));
      break;
    }
    line.append(chunk);
  }
  return line;
}

Status write_file_new(const std::string& path, std::string_view content, mode_t mode) {
  // O_EXCL refuses an existing entry with EEXIST, so the unlink after a failed write removes a
  // file this call created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Status::Err(errno_text(errno));
  ::fchmod(fd, mode);
  const bool ok = write_all(fd, content) && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return Status::Err(errno_text(err));
  }
  return Status::Ok();
}

Status write_file_atomic(const std::string& path, std::string_view content, mode_t mode,
                         const std::string& tmp_arg) {
  return write_file_atomic_from(
      path, [&](const ChunkWriter& write) { return write(content); }, mode, tmp_arg);
}

Status write_file_atomic_from(const std::string& path, const std::function<bool(const ChunkWriter&)>& produce,
                              mode_t mode, const std::string& tmp_arg) {
  const std::string tmp = tmp_arg.empty() ? path + ".tmp" : tmp_arg;
  // A stale temporary file may carry looser bits; start from a fresh inode.
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Status::Err(errno_text(errno));
  ::fchmod(fd, mode);  // independent of the umask
  // The first write error sticks: later pieces are refused, and the temporary file is discarded
  // even if `produce` ignores the refusal and returns true.
  int write_err = 0;
  const ChunkWriter write = [&](std::string_view piece) {
    if (write_err != 0) return false;
    if (write_all(fd, piece)) return true;
    write_err = errno != 0 ? errno : EIO;
    return false;
  };
  // The fsync has to come before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (!produce(write) || write_err != 0 || ::fsync(fd) != 0) {
    const int err = write_err != 0 ? write_err : errno != 0 ? errno : EIO;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Status::Err(errno_text(err));
  }
  // close may report a delayed write error, so it is checked while the old file is still in place.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Status::Err(errno_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return Status::Err(errno_text(errno));
  }
  fsync_dir(parent_of(path));
  return Status::Ok();
}

Status ensure_dir(const std::string& path, mode_t mode) {
  if (path.empty()) return Status::Err(errno_text(ENOENT));
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 passes over a leading slash: "/a/b" makes "/a", then "/a/b".
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    const bool last = pos == std::string::npos;
    // EEXIST is expected for parents already there; a plain file as the last component also gets
    // through, and the S_ISDIR test below rejects it.
    if (::mkdir(partial.c_str(), last ? mode : 0755) != 0 && errno != EEXIST) {
      return Status::Err(errno_text(errno));
    }
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Status::Err(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return Status::Err(errno_text(ENOTDIR));
  // The umask cuts the mode given to mkdir, so this also corrects a folder just created.
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode) ::chmod(path.c_str(), mode);
  return Status::Ok();
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  out.append(name);
  return out;
}

std::string folder_name(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // "/home/me/" gives "me"; a path of slashes alone is empty by now and ends as "?".
  const std::size_t cut = path.find_last_of("/\\");
  if (cut != std::string_view::npos) path.remove_prefix(cut + 1);
  return path.empty() ? std::string("?") : std::string(path);
}

}  // namespace velmora
