#include "chat/registry.h"

namespace velmora {

uint32_t next_chat_id(Chats& chats) { return chats.next_id.fetch_add(1) + 1; }

OJson chat_info_json(const ChatInfo& c) {
  OJson o = OJson::object();
  o["id"] = c.id;
  o["agent"] = c.agent;
  o["sid"] = c.sid;
  o["cwd"] = c.cwd;
  o["account"] = c.account;
  o["pid"] = or_null(c.pid);
  o["started"] = c.started;
  o["exited"] = or_null(c.exited);
  o["busy"] = c.busy;
  o["queued"] = c.queued;
  o["activity"] = or_null(c.activity);
  o["error"] = or_null(c.error);
  o["lastEvent"] = c.last_event;
  o["forkedFrom"] = or_null(c.forked_from);
  return o;
}

std::vector<ChatInfo> list_chats(Chats& chats) {
  std::vector<ChatInfo> out;
  std::lock_guard<std::mutex> lock(chats.mu);
  out.reserve(chats.entries.size());
  for (const auto& [id, e] : chats.entries) out.push_back(e.info);  // map order is id order
  return out;
}

std::optional<uint32_t> find_chat_by_session(Chats& chats, std::string_view sid) {
  std::optional<uint32_t> best;
  std::lock_guard<std::mutex> lock(chats.mu);
  for (const auto& [id, e] : chats.entries) {
    if (e.info.exited || e.info.sid != sid) continue;
    if (!best || id > *best) best = id;
  }
  return best;
}

}  // namespace velmora
