// The one way the app starts another program. Chats, terminals, git and gh,
// the login shell, xdg-open, the terminal launcher, console typing and the
// connection test all come through here:
// - an argument vector, never a shell text; the whole environment or the
//   app's own, with the PATH that the start repaired (a child started while
//   the repair runs waits for it, see proc/search_path.h); a working folder;
// - a process group or a session of its own (a session may also take a
//   terminal as its controlling terminal, for the app's own terminals);
// - standard input, output and error each from /dev/null, a pipe to the app
//   or a descriptor the caller hands over; every other descriptor of the app
//   is closed in the child (closefrom), whatever its close-on-exec flag says;
// - the signal mask emptied and every signal back at its default action, so
//   the app's ignored SIGPIPE is no business of the child;
// - the tree mark VELMORA_TREE in its environment, which its descendants
//   inherit, so an agent's tools are found again after they were reparented;
// - a pidfd for waiting and signalling (proc/child.h).
// Any thread; blocks only for the spawn itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proc/child.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace velmora {

// What one standard stream of the child is connected to.
struct Stdio {
  enum class Kind { kNull, kPipe, kFd };
  Kind kind = Kind::kNull;
  int fd = -1;  // kFd: a descriptor of the caller's; the child gets a copy

  static Stdio null() { return {}; }
  static Stdio pipe() { return {Kind::kPipe, -1}; }
  static Stdio of(int fd) { return {Kind::kFd, fd}; }
};

enum class ProcessGroup { kOwnGroup, kOwnSession };

struct SpawnSpec {
  // argv[0] is the program: a path, or a bare name looked up on the app's
  // PATH as repaired (which waits while the start's repair is under way).
  std::vector<std::string> argv;
  // The whole environment ("NAME=value"); none: the app's own.
  std::optional<std::vector<std::string>> env;
  std::string cwd;  // empty: the app's own
  Stdio in, out, err;
  ProcessGroup group = ProcessGroup::kOwnGroup;
  // A terminal's path, opened as 0, 1 and 2 once the child leads a session
  // of its own, which makes it the controlling terminal. Replaces in, out
  // and err, and implies kOwnSession.
  std::string terminal;
};

struct SpawnedChild {
  std::shared_ptr<ChildProcess> process;
  UniqueFd in;   // our write end of its standard input, when piped
  UniqueFd out;  // our read end of its standard output, when piped
  UniqueFd err;  // our read end of its standard error, when piped
};

// Starts the program; the operating system's error text when it cannot start.
Result<SpawnedChild> spawn_process(const SpawnSpec& spec);

// The name of the tree mark and this run's prefix of its values ("<run>.").
inline constexpr std::string_view kTreeMarkName = "VELMORA_TREE";
const std::string& tree_mark_prefix();

// The app's own environment as "NAME=value" entries, with the repaired PATH
// (proc/search_path.h): while the start's repair is under way this waits for
// it. What every child's environment is built from.
std::vector<std::string> current_environment();

// The environment as the process inherited it, without waiting: only for the
// repair's own login shell, which cannot wait for itself.
std::vector<std::string> inherited_environment();

// A close-on-exec pipe (read end first) or socket pair whose ends both lie
// above 0-2; false with errno's value in `err` when it cannot be had.
enum class PairKind { kPipe, kSocket };
bool open_pair(PairKind kind, UniqueFd& first, UniqueFd& second, int& err);

// Moves a descriptor above 0-2 (close-on-exec), closing the original: a pipe
// that lands on a standard stream while the app runs with one closed would be
// overwritten by the child's own redirections. -1 and errno on failure.
int lift_above_stdio(int fd);

}  // namespace velmora
