#include "core/log_turn.h"

#include <mutex>
#include <string>

#include "util/clock.h"

namespace velmora {
namespace {

void log_turn_of(Core& core, std::string sid) {
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& a : core.sessions.list) {
      if (a.id == sid) {
        entry.name = a.name;
        entry.cwd = a.cwd;
        break;
      }
    }
  }
  const int64_t now = now_ms();
  entry.ts = now < 0 ? 0 : static_cast<uint64_t>(now);
  entry.sid = std::move(sid);
  entry.kind = kEntryKindTurn;
  std::lock_guard<std::mutex> lock(core.journal_mu);
  append_decision_log(core.journal, std::move(entry));
}

template <typename J>
std::string session_id_of(const J& input) {
  if (!input.is_object()) return {};
  auto it = input.find("session_id");
  if (it == input.end() || !it->is_string()) return {};
  return it->template get<std::string>();
}

}  // namespace

void log_turn(Core& core, const Json& input) { log_turn_of(core, session_id_of(input)); }
void log_turn(Core& core, const OJson& input) { log_turn_of(core, session_id_of(input)); }

}  // namespace velmora
