/*
 * Finds sessions by id through position hints, and carries changes of the session list outward. A
 * broadcast first wakes the listener held in one process-wide slot, then leaves the copy, the tray
 * refresh and the snapshot to the tray worker. The list is copied under the sessions lock, and the
 * JSON is written from that copy after release. Lookups need the caller to hold that lock, because
 * a search may rewrite the hints.
 */
#include "core/core.h"

#include <exception>
#include <utility>

#include "core/tray_order.h"
#include "util/thread_annotations.h"

namespace velmora {
namespace {

// The process-wide state-listener slot: at most one sender, set by setup.
struct ListenerSlot {
  std::mutex mu;
  std::optional<WakeSender> sender GUARDED_BY(mu);
};

ListenerSlot& listener_slot() {
  static ListenerSlot* slot = new ListenerSlot();  // outlives every broadcasting thread
  return *slot;
}

std::vector<Adventurer> copy_sessions(Core& core) {
  std::lock_guard<std::mutex> lock(core.sessions_mu);
  return core.sessions.list;
}

}  // namespace

std::optional<std::size_t> SessionPositions::hint(std::string_view id) const {
  const auto it = at_.find(id);
  if (it == at_.end()) return std::nullopt;
  return it->second;
}

void SessionPositions::remember(std::string_view id, std::size_t at) {
  const auto it = at_.find(id);
  if (it != at_.end()) {
    it->second = at;
  } else {
    at_.emplace(std::string(id), at);
  }
}

void SessionPositions::forget(std::string_view id) {
  if (const auto it = at_.find(id); it != at_.end()) at_.erase(it);
}

void SessionPositions::trim(const std::vector<Adventurer>& list) {
  // Up to twice the live count plus 64 hints are kept: with 10 sessions, the 85th hint triggers
  // the rebuild. Refilling from the list keeps live ids findable without a walk.
  if (at_.size() <= 2 * list.size() + 64) return;
  at_.clear();
  for (std::size_t i = 0; i < list.size(); ++i) at_.emplace(list[i].id, i);
}

std::optional<std::size_t> find_session(Sessions& sessions, std::string_view id) {
  const std::vector<Adventurer>& list = sessions.list;
  // The bounds check comes first because the list may have shrunk since the hint was stored; the
  // id comparison then rejects a slot that now holds another record.
  if (const auto at = sessions.positions.hint(id); at && *at < list.size() && list[*at].id == id) return at;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id != id) continue;
    sessions.positions.remember(id, i);
    sessions.positions.trim(list);
    return i;
  }
  sessions.positions.forget(id);
  return std::nullopt;
}

Core::Core(std::string dir, Settings s, JournalState j)
    : data_dir(std::move(dir)), settings(std::move(s)), journal(std::move(j)) {
  // Reads the member, since the parameter `s` has already been moved from.
  sessions.machine = settings.machine_name;
}

uint64_t next_request_id(Core& core) { return core.next_req_id.fetch_add(1, std::memory_order_relaxed); }

void broadcast_state(Core& core, AppHandle& app) {
  wake_state_listener();
  core.tray_worker.post(app, [&core, &app] {
    std::vector<Adventurer> list;
    uint64_t seq = 0;
    {
      // Numbered under the lock, so a higher number always means a later copy.
      std::lock_guard<std::mutex> lock(core.sessions_mu);
      list = core.sessions.list;
      seq = next_tray_seq();
    }
    // A failure to write or to emit is ignored; the UI catches up with the
    // next broadcast.
    std::optional<std::string> snapshot;
    // Written before the tray refresh, which takes the list by move.
    try {
      snapshot = write_state_snapshot(list);
    } catch (const std::exception&) {
    }
    app.refresh_tray(std::move(list), seq);
    if (!snapshot) return;
    try {
      app.emit_event_text("rozid://state", *snapshot);
    } catch (const std::exception&) {
    }
  });
}

void wake_state_listener() {
  ListenerSlot& slot = listener_slot();
  std::lock_guard<std::mutex> lock(slot.mu);
  if (slot.sender) (void)slot.sender->send();
}

WakeReceiver install_state_listener() {
  auto [tx, rx] = make_wake_channel();
  std::optional<WakeSender> old;
  {
    ListenerSlot& slot = listener_slot();
    std::lock_guard<std::mutex> lock(slot.mu);
    old = std::exchange(slot.sender, std::move(tx));
  }
  return std::move(rx);
}

void uninstall_state_listener() {
  // Declared before the lock, so it is destroyed after the unlock and the old sender is dropped
  // outside the slot's lock.
  std::optional<WakeSender> old;
  ListenerSlot& slot = listener_slot();
  std::lock_guard<std::mutex> lock(slot.mu);
  old = std::exchange(slot.sender, std::nullopt);
}

std::string get_state(Core& core) { return write_state_snapshot(copy_sessions(core)); }

}  // namespace velmora
