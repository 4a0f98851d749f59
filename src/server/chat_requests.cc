/*
 * Turns a chat's permission request into a pending entry with its decision sender already
 * registered.
 */
#include "server/chat_requests.h"

#include "server/held.h"
#include "util/clock.h"

namespace velmora {

HeldRecord record_chat_request(Core& core, const OJson& payload, uint64_t req_id, OneShotSender<Decision> tx) {
  RecordedRequest rec;
  {
    // Journal before sessions, the order handle_hook also takes, so the two cannot deadlock.
    std::lock_guard<std::mutex> journal_lock(core.journal_mu);
    std::lock_guard<std::mutex> sessions_lock(core.sessions_mu);
    core.waiters.insert(req_id, std::move(tx));
    rec = record_permission_request(core.journal, core.sessions, "codex", payload, req_id, wall_now());
  }
  return HeldRecord{rec.name, rec.tool, rec.summary};
}

}  // namespace velmora
