#include "scan/line_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "util/unique_fd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmora {

namespace {

std::atomic<uint64_t> g_files_opened{0};

constexpr std::size_t kPad = simdjson::SIMDJSON_PADDING;

// One folder of the walk, already open as `dir_fd` (consumed).
void walk_dir(int dir_fd, const std::string& path, const std::function<bool(std::string_view)>& want,
              std::vector<FileStat>& out) {
  DIR* d = ::fdopendir(dir_fd);
  if (d == nullptr) {
    ::close(dir_fd);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = e->d_type;
    if (type == DT_LNK) continue;  // links inside the tree are not followed
    if (type == DT_DIR) {
      const int sub = ::openat(::dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) walk_dir(sub, path + "/" + name, want, out);
      continue;
    }
    // Regular files and file systems that do not fill d_type: ask the inode,
    // but only for names the caller wants, so a big tree costs one stat per
    // candidate and nothing for the rest.
    if (type != DT_UNKNOWN && type != DT_REG) continue;
    if (type == DT_REG && !want(name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(::dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) walk_dir(sub, path + "/" + name, want, out);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (type == DT_UNKNOWN && !want(name)) continue;
    FileStat f;
    f.path = path + "/" + name;
    f.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    f.mtime_sec = st.st_mtim.tv_sec;
    f.mtime_nsec = st.st_mtim.tv_nsec;
    out.push_back(std::move(f));
  }
  ::closedir(d);
}

bool memmem_finds(const char* hay, std::size_t n, std::string_view needle) {
  return ::memmem(hay, n, needle.data(), needle.size()) != nullptr;
}

#if defined(__x86_64__)
// Two positions of the needle that many candidate starts are tested on at
// once: its first and its last byte that is not a double quote (JSON text is
// full of quotes, so a quote would let nearly every start through).
std::pair<std::size_t, std::size_t> anchors_of(std::string_view needle) {
  std::size_t a = 0, b = needle.size() - 1;
  while (a < b && needle[a] == '"') ++a;
  while (b > a && needle[b] == '"') --b;
  if (a == b) return {0, needle.size() - 1};
  return {a, b};
}

// The starts of `mask` (bit i: start at + i) where the whole needle stands.
bool any_match(const char* s, std::size_t at, uint64_t mask, std::size_t last_start, std::string_view needle) {
  while (mask != 0) {
    const std::size_t start = at + static_cast<std::size_t>(__builtin_ctzll(mask));
    if (start <= last_start && std::memcmp(s + start, needle.data(), needle.size()) == 0) return true;
    mask &= mask - 1;
  }
  return false;
}

// Sixteen starts at a time (SSE2, which every x86-64 has). Returns where it
// stopped in `*rest`, or true on a match.
bool screen_sse2(std::string_view hay, std::string_view needle, std::size_t a, std::size_t b, std::size_t* rest) {
  const char* s = hay.data();
  const std::size_t last_start = hay.size() - needle.size();
  const __m128i want_a = _mm_set1_epi8(needle[a]);
  const __m128i want_b = _mm_set1_epi8(needle[b]);
  std::size_t i = *rest;
  // Starts i to i + 15; both loads stay inside the text.
  for (; i + b + 16 <= hay.size(); i += 16) {
    const __m128i at_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + a));
    const __m128i at_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + b));
    const unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_a, want_a), _mm_cmpeq_epi8(at_b, want_b))));
    if (mask != 0 && any_match(s, i, mask, last_start, needle)) return true;
  }
  *rest = i;
  return false;
}

// The same, thirty-two starts at a time, where the processor has AVX2.
__attribute__((target("avx2"))) bool screen_avx2(std::string_view hay, std::string_view needle, std::size_t a,
                                                 std::size_t b, std::size_t* rest) {
  const char* s = hay.data();
  const std::size_t last_start = hay.size() - needle.size();
  const __m256i want_a = _mm256_set1_epi8(needle[a]);
  const __m256i want_b = _mm256_set1_epi8(needle[b]);
  std::size_t i = *rest;
  for (; i + b + 32 <= hay.size(); i += 32) {
    const __m256i at_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + a));
    const __m256i at_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + b));
    const uint32_t mask = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(at_a, want_a), _mm256_cmpeq_epi8(at_b, want_b))));
    if (mask != 0 && any_match(s, i, mask, last_start, needle)) return true;
  }
  *rest = i;
  return false;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// memmem's answer. Every byte of every line passes through here (a tool
// result runs to tens of kilobytes), and glibc's memmem walks them one at a
// time: many starts are screened at once by two bytes of the needle, and
// only the starts that pass both are compared whole.
bool contains(std::string_view hay, std::string_view needle) {
  const std::size_t k = needle.size();
  if (k == 0) return true;
  if (hay.size() < k) return false;
#if defined(__x86_64__)
  if (k >= 2) {
    const auto [a, b] = anchors_of(needle);
    std::size_t rest = 0;
    if (have_avx2() && screen_avx2(hay, needle, a, b, &rest)) return true;
    if (screen_sse2(hay, needle, a, b, &rest)) return true;
    // The last few starts one by one: memmem's set-up would cost more than
    // they do, once for every line.
    for (std::size_t i = rest; i + k <= hay.size(); ++i) {
      if (hay[i + a] == needle[a] && std::memcmp(hay.data() + i, needle.data(), k) == 0) return true;
    }
    return false;
  }
#endif
  return memmem_finds(hay.data(), hay.size(), needle);
}

}  // namespace

void walk_files(const std::string& root, const std::function<bool(std::string_view name)>& want,
                std::vector<FileStat>& out) {
  // The root itself may be a link (a moved configuration folder), so it is
  // opened following links; nothing below it is.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  walk_dir(fd, base, want, out);
}

std::string_view file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

uint64_t FileCursors::offset(const std::string& path) const {
  const auto it = cursors_.find(path);
  return it == cursors_.end() ? 0 : it->second.offset;
}

bool FileCursors::changed(const FileStat& f) const {
  const auto it = cursors_.find(f.path);
  return f.size != (it == cursors_.end() ? 0 : it->second.seen);
}

void FileCursors::set(const std::string& path, uint64_t offset, std::optional<uint64_t> seen) {
  cursors_[path] = Cursor{offset, seen.value_or(offset)};
}

void FileCursors::prune_missing() {
  for (auto it = cursors_.begin(); it != cursors_.end();) {
    struct stat st {};
    if (::stat(it->first.c_str(), &st) != 0) {
      it = cursors_.erase(it);
    } else {
      ++it;
    }
  }
}

bool LineFilter::accepts(std::string_view line) const {
  if (line.size() < min_length) return false;
  for (const std::string& n : all_of) {
    if (!contains(line, n)) return false;
  }
  if (any_of.empty()) return true;
  for (const std::string& n : any_of) {
    if (contains(line, n)) return true;
  }
  return false;
}

LineScanner::LineScanner(LineFilter filter, std::size_t chunk)
    : filter_(std::move(filter)), chunk_(chunk < 64 ? 64 : chunk) {}

ScanOutcome LineScanner::read_source(const ReadFn& read, uint64_t base, const LineFn& on_line, bool final_line) {
  ScanOutcome out;
  if (buf_.size() < chunk_ + kPad) buf_.assign(chunk_ + kPad, ' ');
  std::size_t have = 0;        // bytes of data in buf_
  std::size_t line_start = 0;  // first byte of the line not yet consumed
  std::size_t scan_from = 0;   // where the search for the next line feed resumes

  const auto hand_over = [&](std::size_t begin, std::size_t end_incl_nl, std::size_t text_len) {
    const std::string_view with_nl(buf_.data() + begin, end_incl_nl - begin);
    const uint64_t at = base + out.consumed;
    out.consumed += with_nl.size();
    ++out.lines;
    if (!filter_.accepts(with_nl)) return;
    ++out.kept;
    on_line(Line{std::string_view(buf_.data() + begin, text_len), at});
  };

  for (;;) {
    // Keep only the unfinished line, at the front; grow when it fills the buffer.
    if (line_start > 0) {
      std::memmove(buf_.data(), buf_.data() + line_start, have - line_start);
      have -= line_start;
      scan_from -= line_start;
      line_start = 0;
    }
    if (have + kPad >= buf_.size()) buf_.resize((buf_.size() - kPad) * 2 + kPad, ' ');
    const std::size_t room = buf_.size() - kPad - have;
    const long n = read(buf_.data() + have, room);
    if (n < 0) {
      out.end = ReadEnd::kReadError;
      return out;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    out.read += static_cast<uint64_t>(n);
    // Whatever follows the data is initialised, so the parser's look-ahead
    // past a line's end never reads stale or undefined bytes.
    std::memset(buf_.data() + have, ' ', kPad);
    while (scan_from < have) {
      const void* nl = std::memchr(buf_.data() + scan_from, '\n', have - scan_from);
      if (nl == nullptr) {
        scan_from = have;
        break;
      }
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
      hand_over(line_start, at + 1, at - line_start);
      line_start = at + 1;
      scan_from = at + 1;
    }
  }
  if (final_line && have > line_start) hand_over(line_start, have, have - line_start);
  return out;
}

ScanOutcome LineScanner::read_file(const std::string& path, uint64_t offset, const LineFn& on_line) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return ScanOutcome{ReadEnd::kOpenFailed, 0, 0, 0, 0};
  g_files_opened.fetch_add(1, std::memory_order_relaxed);
  if (offset > 0 && ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return ScanOutcome{ReadEnd::kOpenFailed, 0, 0, 0, 0};
  }
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint; its failure changes nothing
  const int raw = fd.get();
  return read_source(
      [raw](char* buf, std::size_t cap) -> long {
        for (;;) {
          const ssize_t n = ::read(raw, buf, cap);
          if (n < 0 && errno == EINTR) continue;
          return static_cast<long>(n);
        }
      },
      offset, on_line);
}

ScanOutcome advance_file(LineScanner& scanner, FileCursors& cursors, const FileStat& f, const LineFn& on_line) {
  uint64_t start = cursors.offset(f.path);
  if (f.size < start) start = 0;  // cut or rewritten: its lines are new again
  cursors.set(f.path, start);
  const ScanOutcome out = scanner.read_file(f.path, start, on_line);
  if (out.end == ReadEnd::kEnd) cursors.set(f.path, start + out.consumed, start + out.read);
  return out;
}

uint64_t scan_files_opened() { return g_files_opened.load(std::memory_order_relaxed); }

}  // namespace velmora
