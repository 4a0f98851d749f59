/*
 * Joins the chat and terminal registries with the session records by session id. The functions
 * that lock first copy what they need from a registry, then apply it to the records under the
 * sessions lock, so the copy can be slightly out of date by then. Both link functions write a
 * record only where its link differs, which makes their result usable as a change flag. Idle
 * terminals are picked by filtering the registry first and the records second.
 */
#include "watcher/app_links.h"

#include <map>
#include <unordered_map>

namespace velmora {

void mark_waiting_chat_rows(const std::vector<Adventurer>& list, std::vector<SessionRow>& rows) {
  for (SessionRow& row : rows) {
    for (const Adventurer& a : list) {
      if (a.id != row.session_id) continue;
      // A held request is tested before a question, so a session with both shows the permission
      // prompt; with neither, the row keeps its status.
      if (!a.pending.empty()) {
        row.status = "waiting";
        row.waiting_for = "permission prompt";
      } else if (a.question) {
        row.status = "waiting";
        row.waiting_for = "input needed";
      }
      break;
    }
  }
}

std::vector<SessionRow> chat_session_rows(Chats& chats, Core& core, HoldMeter* meter) {
  std::vector<SessionRow> rows;
  {
    std::lock_guard<std::mutex> lock(chats.mu);
    // next_chat_session moves `it` past the row it returns, so each call resumes there until none
    // is left.
    auto it = chats.entries.begin();
    while (auto row = next_chat_session(it, chats.entries.end())) rows.push_back(std::move(*row));
  }
  if (rows.empty()) return rows;
  MeteredLock lock(core.sessions_mu, meter);
  mark_waiting_chat_rows(core.sessions.list, rows);
  return rows;
}

bool link_chats(Chats& chats, Core& core, HoldMeter* meter) {
  // Session id -> highest live chat id.
  std::unordered_map<std::string, uint32_t> live;
  for (const ChatInfo& c : list_chats(chats)) {
    if (c.exited || c.sid.empty()) continue;  // a Codex chat still starting belongs to no session
    // emplace leaves an existing entry alone, so the next line settles duplicates: chats 3 and 7
    // of one session leave 7, in whatever order they come.
    auto [it, fresh] = live.emplace(c.sid, c.id);
    if (!fresh && c.id > it->second) it->second = c.id;
  }
  bool changed = false;
  MeteredLock lock(core.sessions_mu, meter);
  for (Adventurer& a : core.sessions.list) {
    const auto it = live.find(a.id);
    if (it != live.end()) {
      if (a.chat != it->second) {
        a.chat = it->second;
        changed = true;
      }
    } else if (a.chat) {
      a.chat.reset();
      changed = true;
    }
  }
  return changed;
}

bool descends_from(uint32_t pid, uint32_t ancestor, const ProcessMap& parents) {
  uint32_t current = pid;
  if (current == ancestor) return true;
  // The bound also ends a walk through a parent cycle. With parents 50 -> 40 -> 30, asking whether
  // 50 descends from 30 moves to 40, then to 30, and returns true.
  for (int step = 0; step < kMaxParentSteps; ++step) {
    const auto it = parents.find(current);
    if (it == parents.end() || it->second == 0 || it->second == current) return false;
    current = it->second;
    if (current == ancestor) return true;
  }
  return false;
}

namespace {

// What link_terminals needs of one terminal, copied under the Terms lock.
struct TermView {
  uint32_t id = 0;
  std::optional<uint32_t> pid;
  std::optional<std::string> sid;
};

}  // namespace

bool link_terminals(Terms& terms, AppHandle& app, const std::vector<SessionRow>& rows, Core& core,
                    const ProcessMapReader& read_map, HoldMeter* meter) {
  std::vector<TermView> views;
  bool need_map = false;
  {
    std::lock_guard<std::mutex> lock(terms.mu);
    for (const auto& [id, t] : terms.entries) {
      if (t.exited || t.kind != "claude") continue;
      views.push_back({id, t.pid, t.sid});
      // One terminal without an id is enough to need the map. When all have one, the map stays
      // empty and descends_from matches only a row whose pid is the terminal's own.
      need_map |= !t.sid.has_value();
    }
  }
  // Read outside the registry lock: the ps fallback is a child process.
  const ProcessMap parents = need_map && read_map ? read_map() : ProcessMap{};

  std::map<uint32_t, std::string> learned;  // terminal id -> new session id
  std::unordered_map<std::string, uint32_t> by_session;
  for (TermView& v : views) {
    if (v.pid && !rows.empty()) {
      for (const SessionRow& row : rows) {
        // Rows are tried in order and the first match decides, even when the terminal already has
        // that id.
        if (!descends_from(row.pid, *v.pid, parents)) continue;
        if (v.sid != row.session_id) {
          v.sid = row.session_id;
          learned[v.id] = row.session_id;
        }
        break;
      }
    }
    if (v.sid) by_session[*v.sid] = v.id;  // a later terminal of the same session wins
  }

  bool terms_changed = false;
  if (!learned.empty()) {
    std::lock_guard<std::mutex> lock(terms.mu);
    for (const auto& [id, sid] : learned) {
      auto it = terms.entries.find(id);
      // The lock was released since the copy, so the terminal may be gone or may already hold this
      // id.
      if (it == terms.entries.end() || it->second.sid == sid) continue;
      it->second.sid = sid;
      terms_changed = true;
    }
  }
  if (terms_changed) emit_term_list(terms, app);

  // Covers the records only: a newly learned id that alters no record is announced above but not
  // returned as a change.
  bool changed = false;
  MeteredLock lock(core.sessions_mu, meter);
  for (Adventurer& a : core.sessions.list) {
    const auto it = by_session.find(a.id);
    if (it != by_session.end()) {
      if (a.term != it->second) {
        a.term = it->second;
        changed = true;
      }
    } else if (a.term) {
      a.term.reset();
      changed = true;
    }
  }
  return changed;
}

std::vector<std::string> idle_terminal_sessions(Terms& terms, Core& core, uint32_t limit_min, uint64_t now,
                                                HoldMeter* meter) {
  // Widened before multiplying, as a 32-bit product would wrap above 71,582 minutes.
  const uint64_t span = static_cast<uint64_t>(limit_min) * 60'000;
  // Guards the unsigned subtraction. A limit of 10 minutes at now = 1,000,000 gives a span of
  // 600,000 and a cutoff of 400,000; a span beyond now gives 0.
  const uint64_t cutoff = span > now ? 0 : now - span;
  std::vector<std::string> candidates;
  {
    // Copied first, so the sessions lock never waits on this registry.
    std::lock_guard<std::mutex> lock(terms.mu);
    for (const auto& [id, t] : terms.entries) {
      if (t.exited || t.slept || t.kind != "claude" || t.unsent_input || !t.sid) continue;
      // A negative last_input passes as no recent input; it is tested before the cast, which would
      // turn it into a huge, recent-looking time.
      if (t.last_input >= 0 && static_cast<uint64_t>(t.last_input) >= cutoff) continue;
      candidates.push_back(*t.sid);
    }
  }
  std::vector<std::string> kept;
  if (candidates.empty()) return kept;
  MeteredLock lock(core.sessions_mu, meter);
  for (const std::string& sid : candidates) {
    for (const Adventurer& a : core.sessions.list) {
      // A candidate whose id matches no record is dropped.
      if (a.id != sid) continue;
      const bool idle = a.status == AdventurerStatus::kIdle || a.status == AdventurerStatus::kReturned;
      if (idle && a.pending.empty() && !a.question && a.updated < cutoff) kept.push_back(sid);
      break;
    }
  }
  return kept;
}

void sleep_idle_terminals(Terms& terms, Core& core, uint32_t limit_min, uint64_t now, const SleepSessionFn& sleep,
                          HoldMeter* meter) {
  // Calling an empty std::function would throw.
  if (!sleep) return;
  for (const std::string& sid : idle_terminal_sessions(terms, core, limit_min, now, meter)) sleep(sid);
}

}  // namespace velmora
