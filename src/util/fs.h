// File helpers: whole-file reads that tell "missing" from other failures, and
// the one atomic writer every module uses (temporary sibling, fsync, rename,
// fsync of the folder).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmora {

struct ReadOutcome {
  enum Kind { kOk, kMissing, kError } kind = kError;
  std::string bytes;  // the content when kOk
  std::string error;  // the system's text when kError
};

// Reads the whole file. Missing (ENOENT/ENOTDIR) is reported apart from other
// failures so that callers never treat an unreadable file as absent.
ReadOutcome read_file(const std::string& path);

// Reads from `fd` to its end, or until `limit` bytes are in, retrying reads an
// interrupt cut short; none on a read error (errno tells which). `size_hint`,
// the size expected, saves regrowing. Does not close `fd`.
std::optional<std::string> read_fd(int fd, std::size_t limit = std::string::npos, std::size_t size_hint = 0);

// Reads from `fd` through its first line feed, which is kept, or to its end
// when there is none; retries interrupted reads; none on a read error. Reads in
// 8 KiB pieces, so it may consume bytes past the line. Does not close `fd`.
std::optional<std::string> read_first_line_fd(int fd);

// Writes `content` to `tmp_path`, created with `mode` (0600 for files that
// hold secrets), fsyncs it, renames it over `path` and fsyncs the folder. The
// previous file stays untouched on any failure; the error is the system's text.
// `tmp_path` defaults to path + ".tmp".
Status write_file_atomic(const std::string& path, std::string_view content, mode_t mode,
                         const std::string& tmp_path = {});

// The same, for content too large to hold whole: `produce` hands its pieces
// in order to the writer it is given, which returns false once a write has
// failed; `produce` returns false to give up (the old file stays then too).
using ChunkWriter = std::function<bool(std::string_view)>;
Status write_file_atomic_from(const std::string& path, const std::function<bool(const ChunkWriter&)>& produce,
                              mode_t mode, const std::string& tmp_path = {});

// Writes `content` to a fresh file (O_EXCL) at `path` with `mode`.
Status write_file_new(const std::string& path, std::string_view content, mode_t mode);

// Creates the folder and its missing parents; the last component gets `mode`
// (and is chmod-ed to it when it already exists and is ours).
Status ensure_dir(const std::string& path, mode_t mode);

// The system error text for errno `err`.
std::string errno_text(int err);

bool is_dir(const std::string& path);   // follows links
bool exists(const std::string& path);   // any kind of entry, link itself counts

// The last component of a folder path for display: trailing "/" and "\\"
// removed, then the part after the last of them; "?" when nothing is left.
std::string folder_name(std::string_view path);

// path joined with name with exactly one "/" between.
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace velmora
