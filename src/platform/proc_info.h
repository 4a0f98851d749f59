// What session tracking asks of the process table: whether a process lives,
// how much memory it holds, and who its parent is. Reads /proc directly; the
// `ps` fallback runs a child process, so no caller may hold a Core lock
// around `process_parents`.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace velmora {

// Process id to parent process id.
using ProcessMap = std::map<uint32_t, uint32_t>;

// True when signal 0 reaches `pid` or is refused with EPERM (it exists but is
// someone else's). `pid` must be > 0. Any thread, any lock.
bool process_alive(pid_t pid);

// The resident memory of `pid` in bytes from /proc/<pid>/statm; none when the
// process is gone or the file is unreadable. Any thread, any lock.
std::optional<uint64_t> resident_bytes(uint32_t pid);

// The parent of `pid` from /proc/<pid>/stat (the field after the last ")").
std::optional<uint32_t> parent_of(uint32_t pid);

// The whole process map from /proc, or from `ps -A -o pid= -o ppid=` when /proc
// cannot be listed; empty when neither works. Never call with a Core lock or
// a registry lock held.
ProcessMap process_parents();

// The map from `ps` output: per line, the first two words as unsigned 32-bit
// decimals (an optional "+" allowed); a later pair for the same id replaces
// an earlier one; other lines are ignored. Pure.
ProcessMap parse_ps_table(std::string_view text);

// The parent id in the text of a /proc/<pid>/stat file; none when malformed. Pure.
std::optional<uint32_t> parse_stat_parent(std::string_view stat);

}  // namespace velmora
