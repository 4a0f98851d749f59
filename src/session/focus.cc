/*
 * Finds a session's process under the sessions lock, then climbs the parent table from that
 * process to build the list of ids offered to the window activator. The unseen mark is cleared
 * before the window search, so it stays cleared even when no window is found.
 */
#include "session/focus.h"

#include <mutex>
#include <optional>

#include "core/core.h"

namespace velmora {

std::vector<uint32_t> focus_chain(const ProcessMap& parents, uint32_t pid) {
  std::vector<uint32_t> chain{pid};
  // The chain also holds the starting process, so it ends at 17 ids. The cap also stops a loop of
  // several parents.
  while (chain.size() <= static_cast<std::size_t>(kMaxFocusParents)) {
    const uint32_t last = chain.back();
    auto it = parents.find(last);
    if (it == parents.end()) break;
    const uint32_t parent = it->second;
    if (parent == 0 || parent == 1 || parent == last) break;
    chain.push_back(parent);
  }
  return chain;
}

Result<std::string> focus_session(Core& core, AppHandle& app, WindowActivator& activator,
                                  const std::function<ProcessMap()>& read_parents, std::string_view session_id) {
  uint32_t pid = 0;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    Adventurer* first = nullptr;
    for (Adventurer& a : core.sessions.list) {
      if (a.id == session_id) {
        first = &a;
        break;
      }
    }
    if (first == nullptr) return Result<std::string>::Err(kFocusNoSession);
    if (!first->pid) return Result<std::string>::Err(kFocusNoProcess);
    pid = *first->pid;
    // With duplicate ids, the marked entry may be a later one than the entry that gave the pid.
    for (Adventurer& a : core.sessions.list) {
      if (a.id == session_id && a.unseen) {
        a.unseen = false;
        break;
      }
    }
  }
  broadcast_state(core, app);

  const std::vector<uint32_t> chain = focus_chain(read_parents(), pid);
  if (!activator.activate_first(chain)) return Result<std::string>::Err(kFocusNoWindow);
  return Result<std::string>::Ok(kFocusWindow);
}

}  // namespace velmora
