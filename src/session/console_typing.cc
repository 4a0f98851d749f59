#include "session/console_typing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/core.h"
#include "proc/run.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::string_view kEscKey = "esc";
// Typing a few lines takes well under a second; a child still at it after
// this is stuck.
constexpr auto kTypingLimit = std::chrono::seconds(30);

// Runs the child with the text on its standard input and its standard error
// captured. The typing mode ends once the text is typed; at the app's exit
// anything still running is ended with the rest.
Status run_typing_child(const std::string& exe, const std::vector<std::string>& args, std::string_view text) {
  SpawnSpec spec;
  spec.argv.push_back(exe);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.err = Stdio::pipe();
  const RunResult o = run_to_end(std::move(spec), text, kTypingLimit);
  switch (o.end) {
    case RunResult::End::kStartFailed:
    case RunResult::End::kWaitFailed:
      return Status::Err(o.error);
    case RunResult::End::kTimedOut:
      return Status::Err(kConsoleFailed);
    case RunResult::End::kExited:
      break;
  }
  if (WIFEXITED(o.wstatus) && WEXITSTATUS(o.wstatus) == 0) return Status::Ok();
  const std::string text_err = utf8_lossy(o.err);
  const std::string_view msg = trim_unicode(text_err);
  return Status::Err(msg.empty() ? std::string(kConsoleFailed) : std::string(msg));
}

}  // namespace

Status type_into_console_with(Core& core, const std::string& exe, std::string_view session_id,
                              std::string_view text, const std::optional<std::string>& key) {
  uint32_t pid = 0;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    const Adventurer* found = nullptr;
    for (const Adventurer& a : core.sessions.list) {
      if (a.id == session_id) {
        found = &a;
        break;
      }
    }
    if (found == nullptr) return Status::Err(kConsoleNoSession);
    if (!found->can_type) return Status::Err(kConsoleCannotType);
    if (!found->pid) return Status::Err(kConsoleNoProcess);
    pid = *found->pid;
  }
  if (key) {
    if (*key != kEscKey) return Status::Err(kConsoleUnknownKey);
  } else if (is_blank(utf8_lossy(text))) {
    return Status::Err(kConsoleBlank);
  }
  std::vector<std::string> args{"--type-console", std::to_string(pid)};
  if (key) {
    args.push_back("--key");
    args.push_back(*key);
  }
  return run_typing_child(exe, args, text);
}

}  // namespace velmora

namespace velmora {

Status type_into_console(Core& core, std::string_view session_id, std::string_view text,
                         const std::optional<std::string>& key) {
  // The running file as the system reports it; the typing mode needs no
  // lasting path, so a temporary location is fine here.
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Status::Err(errno_text(errno));
  return type_into_console_with(core, std::string(buf, static_cast<std::size_t>(n)), session_id, text, key);
}

}  // namespace velmora
