/*
 * Answers questions about processes from the text files under /proc, cut into words by one small
 * scanner. The process map comes from listing the numeric folders and reading each one's parent,
 * or from the output of ps when that yields nothing. Nothing is cached, and processes come and go
 * during the reads, so a map is not a picture of one instant.
 */
#include "platform/proc_info.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "proc/run.h"
#include "util/fs.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace velmora {

namespace {

// Small /proc files only; anything past 64 KiB is not theirs.
std::optional<std::string> read_small(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return read_fd(fd.get(), 64 * 1024);
}

// An unsigned 32-bit decimal word with an optional leading "+".
std::optional<uint32_t> parse_u32_word(std::string_view w) {
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so `v` cannot wrap in 64 bits before it is refused: 4294967295
    // passes, 4294967296 does not.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next white-space separated word of `s` from `i`; empty at the end.
std::string_view next_word(std::string_view s, std::size_t& i) {
  while (i < s.size() && is_space(s[i])) ++i;
  const std::size_t start = i;
  while (i < s.size() && !is_space(s[i])) ++i;
  // `i` stays just past the word, so repeated calls walk the fields in order.
  return s.substr(start, i - start);
}

}  // namespace

bool process_alive(pid_t pid) {
  // To kill(), zero and negative ids mean process groups, so they would answer a different
  // question.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only tests. An ended process that its parent has not yet reaped
  // still counts as alive.
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

std::optional<uint64_t> resident_bytes(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const auto text = read_small("/proc/" + std::to_string(pid) + "/statm");
  if (!text) return std::nullopt;
  std::size_t i = 0;
  next_word(*text, i);  // total program size
  const std::string_view rss = next_word(*text, i);
  uint64_t pages = 0;
  if (rss.empty()) return std::nullopt;
  for (char c : rss) {
    if (c < '0' || c > '9') return std::nullopt;
    pages = pages * 10 + static_cast<uint64_t>(c - '0');
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  // The file counts pages, not bytes: 2500 pages of 4096 bytes make 10240000.
  return pages * static_cast<uint64_t>(page > 0 ? page : 4096);
}

std::optional<uint32_t> parse_stat_parent(std::string_view stat) {
  // The command name may hold spaces and ")"; the fields after the last ")"
  // are fixed: state, then the parent id.
  const std::size_t close = stat.rfind(')');
  // With "42 (a b) c) S 7 42" the search from the end leaves " S 7 42", so the parent is 7;
  // counting words from the start would go wrong.
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  std::size_t i = 0;
  if (next_word(rest, i).empty()) return std::nullopt;  // state
  return parse_u32_word(next_word(rest, i));
}

std::optional<uint32_t> parent_of(uint32_t pid) {
  const auto text = read_small("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  return parse_stat_parent(*text);
}

ProcessMap parse_ps_table(std::string_view text) {
  ProcessMap map;
  std::size_t pos = 0;
  // A last line without a newline is still read, since `end` then becomes the text's size and
  // `pos` moves past it. Text that ends in a newline gives one more empty line, which holds no
  // pair.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    std::size_t i = 0;
    const auto pid = parse_u32_word(next_word(line, i));
    const auto ppid = parse_u32_word(next_word(line, i));
    if (pid && ppid) map[*pid] = *ppid;
    pos = end + 1;
  }
  return map;
}

namespace {

std::optional<ProcessMap> read_proc_table() {
  DIR* dir = ::opendir("/proc");
  if (!dir) return std::nullopt;
  std::vector<uint32_t> pids;
  while (const dirent* e = ::readdir(dir)) {
    // Names such as "self" fail to parse. The "+" test is needed because the parser would accept a
    // sign.
    if (auto pid = parse_u32_word(e->d_name); pid && e->d_name[0] != '+') pids.push_back(*pid);
  }
  ::closedir(dir);
  ProcessMap map;
  // A process that ended between the listing and the read is simply absent.
  for (uint32_t pid : pids) {
    if (auto parent = parent_of(pid)) map[pid] = *parent;
  }
  return map;
}

}  // namespace

ProcessMap process_parents() {
  // An empty map counts as a failure too, so ps is also tried when /proc lists but shows no
  // process.
  if (auto map = read_proc_table(); map && !map->empty()) return *map;
  Result<std::string> out = run_command("ps", {"-A", "-o", "pid=", "-o", "ppid="}, "/", 10);
  if (!out.ok()) return {};
  return parse_ps_table(utf8_lossy(out.value()));
}

}  // namespace velmora
