// Incremental reading of append-only JSON Lines files (agent transcripts and
// rollouts): a directory walk that stats every file without opening it, a
// cursor per file so an unchanged file is never opened, and a reader that
// hands each complete new line to a callback, behind a cheap byte filter, in
// a padded buffer that simdjson's On-Demand parser can read in place.
// Knows nothing of what the lines mean; the cost scans and the history scans
// build on it. One LineScanner per thread; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <simdjson.h>

namespace velmora {

// One file as the walk saw it.
struct FileStat {
  std::string path;
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  bool operator==(const FileStat&) const = default;
};

// Appends to `out` every regular file below `root` (any depth) whose name
// `want` accepts, in the walk's order. `root` itself may be a symbolic link;
// links inside it are not followed. Unreadable folders and entries are skipped.
void walk_files(const std::string& root, const std::function<bool(std::string_view name)>& want,
                std::vector<FileStat>& out);

// The text after the last "." of a file name that does not begin with that
// "."; empty when there is none.
std::string_view file_extension(std::string_view name);

// Per file, the byte offset just after the last complete line consumed, and
// the size the file had when it was last read (past the offset when its last
// line was still unfinished).
class FileCursors {
 public:
  // The stored offset of `path`, 0 when none is stored.
  uint64_t offset(const std::string& path) const;
  // True when `f`'s size differs from the size last read (0 when never
  // read): only then is there anything new. A file whose unfinished last
  // line has not grown is not opened again. Never touches the file.
  bool changed(const FileStat& f) const;
  // Stores the offset; `seen` (the size read up to) defaults to the offset.
  void set(const std::string& path, uint64_t offset, std::optional<uint64_t> seen = std::nullopt);
  void erase(const std::string& path) { cursors_.erase(path); }
  // Drops the entry of every file whose metadata can no longer be read.
  void prune_missing();
  std::size_t size() const { return cursors_.size(); }

 private:
  struct Cursor {
    uint64_t offset = 0;
    uint64_t seen = 0;
  };
  std::unordered_map<std::string, Cursor> cursors_;
};

// Which lines reach the callback: at least `min_length` bytes long (line feed
// included), holding every text of `all_of` and, when `any_of` is not empty,
// at least one of it. Tested on the raw bytes before any parsing.
struct LineFilter {
  std::size_t min_length = 0;
  std::vector<std::string> all_of;
  std::vector<std::string> any_of;
  bool accepts(std::string_view line_with_newline) const;
};

// One complete line handed to the callback. `text` excludes the line feed;
// at least SIMDJSON_PADDING readable bytes follow it, so `padded()` can go
// to the parser without a copy. Valid during the callback only.
struct Line {
  std::string_view text;
  uint64_t offset = 0;  // of the line's first byte in the file (or stream)
  simdjson::padded_string_view padded() const {
    return simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
  }
};

using LineFn = std::function<void(const Line&)>;

// How reading ended.
enum class ReadEnd {
  kEnd,         // the end of the data (an unfinished last line is left unread)
  kOpenFailed,  // the file could not be opened or positioned; nothing read
  kReadError,   // a read failed; the lines before it were handed over
};

struct ScanOutcome {
  ReadEnd end = ReadEnd::kEnd;
  uint64_t consumed = 0;  // bytes of complete lines read, from the start offset
  uint64_t read = 0;      // every byte read, an unfinished last line included
  uint64_t lines = 0;     // complete lines seen
  uint64_t kept = 0;      // lines that passed the filter
};

// Fills `buf` with at most `cap` bytes; returns the count, 0 at the end, -1
// on an error.
using ReadFn = std::function<long(char* buf, std::size_t cap)>;

class LineScanner {
 public:
  // `chunk` is the read size (1 MiB by default); lines longer than it grow the
  // buffer, starting from `line_buffer`.
  explicit LineScanner(LineFilter filter = {}, std::size_t chunk = 1 << 20);
  LineScanner(const LineScanner&) = delete;
  LineScanner& operator=(const LineScanner&) = delete;

  // Reads `path` from `offset` and hands every complete line that passes the
  // filter to `on_line`, in file order.
  ScanOutcome read_file(const std::string& path, uint64_t offset, const LineFn& on_line);

  // The same over any byte source; `base` is the offset of its first byte.
  // With `final_line` an unterminated last line is handed over too (and
  // counted as consumed), for sources that are read whole every time.
  ScanOutcome read_source(const ReadFn& read, uint64_t base, const LineFn& on_line, bool final_line = false);

  // The one parser of this scanner, reused for every line.
  simdjson::ondemand::parser& parser() { return parser_; }

  const LineFilter& filter() const { return filter_; }

 private:
  LineFilter filter_;
  std::size_t chunk_;
  std::vector<char> buf_;
  simdjson::ondemand::parser parser_;
};

// Reads the complete lines `f` gained since its cursor and advances the
// cursor past them. A file smaller than its cursor (cut or rewritten) is read
// again from its start. A file that cannot be opened keeps its cursor; after
// a read error the cursor stays too (the lines read are still handed over).
ScanOutcome advance_file(LineScanner& scanner, FileCursors& cursors, const FileStat& f, const LineFn& on_line);

// Files this process opened for line reading so far (a test's and a
// benchmark's proof that an idle pass opens nothing). Any thread.
uint64_t scan_files_opened();

}  // namespace velmora
