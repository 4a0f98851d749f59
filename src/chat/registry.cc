/*
 * Keeps the map of chats and offers the lookups, writes and events built on it. Functions take the
 * registry lock for a short copy or update and release it before any pipe write or event, so a
 * stalled child does not hold up the other chats. The exception is prune_ended_chats, which
 * expects its caller to hold the lock. Requests to Codex go through send_rpc_request, which
 * numbers them and passes the text to write_chat_line.
 */
#include "chat/registry.h"

#include <algorithm>

#include "util/fs.h"

namespace velmora {

// fetch_add returns the value before the addition, so the counter's start at 0 gives the first
// chat 1.
uint32_t next_chat_id(Chats& chats) { return chats.next_id.fetch_add(1) + 1; }

OJson chat_info_json(const ChatInfo& c) {
  OJson o = OJson::object();
  o["id"] = c.id;
  o["agent"] = c.agent;
  o["sid"] = c.sid;
  o["cwd"] = c.cwd;
  o["account"] = c.account;
  // Optional fields go through or_null, so their keys stay in the object when there is no value.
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
  // A Codex chat has no session id until its thread opens: an empty id names
  // no chat, never that one.
  if (sid.empty()) return std::nullopt;
  std::optional<uint32_t> best;
  std::lock_guard<std::mutex> lock(chats.mu);
  for (const auto& [id, e] : chats.entries) {
    if (e.info.exited || e.info.sid != sid) continue;
    // Several live chats may share a session; with ids 3 and 7 the answer is 7.
    if (!best || id > *best) best = id;
  }
  return best;
}

std::optional<ChatInfo> chat_info(Chats& chats, uint32_t id) {
  std::lock_guard<std::mutex> lock(chats.mu);
  const auto it = chats.entries.find(id);
  if (it == chats.entries.end()) return std::nullopt;
  return it->second.info;
}

Status write_chat_line(Chats& chats, uint32_t id, std::string_view text) {
  std::shared_ptr<PipeWriter> input;
  {
    std::lock_guard<std::mutex> lock(chats.mu);
    const auto it = chats.entries.find(id);
    if (it == chats.entries.end()) return Status::Err(kChatNotFound);
    // The copied pointer keeps the writer alive even if the entry is pruned during the write.
    input = it->second.input;
  }
  if (!input || input->closed()) return Status::Err(kChatInputClosed);
  const PipeWriter::WriteResult r = input->write_all(text, "\n");
  switch (r.outcome) {
    case PipeWriter::Outcome::kWritten:
      return Status::Ok();
    // The input can still be closed between the check above and the write, so the same answer is
    // given here.
    case PipeWriter::Outcome::kClosed:
      return Status::Err(kChatInputClosed);
    case PipeWriter::Outcome::kFailed:
      break;
  }
  return Status::Err(std::string(kChatWriteFailed) + errno_text(r.err));
}

Result<uint64_t> send_rpc_request(Chats& chats, uint32_t id, std::string_view method, const OJson& params) {
  uint64_t n = 0;
  {
    std::lock_guard<std::mutex> lock(chats.mu);
    const auto it = chats.entries.find(id);
    if (it == chats.entries.end()) return Result<uint64_t>::Err(kChatNotFound);
    // Counting under the lock gives each request of a chat its own number, from 1 up. The write
    // happens after release, so two threads sending at once may put their lines out in either
    // order.
    n = ++it->second.info.rpc_seq;
  }
  OJson msg = OJson::object();
  msg["jsonrpc"] = "2.0";
  msg["id"] = n;
  msg["method"] = std::string(method);
  msg["params"] = params;
  VELMORA_RETURN_IF_ERROR(write_chat_line(chats, id, dump_compact(msg)));
  return Result<uint64_t>::Ok(n);
}

OJson chat_list_json(const std::vector<ChatInfo>& list) {
  OJson arr = OJson::array();
  for (const ChatInfo& c : list) arr.push_back(chat_info_json(c));
  return arr;
}

void emit_chat_list(Chats& chats, AppHandle& app) { app.emit_event("chat://list", chat_list_json(list_chats(chats))); }

void emit_chat_changed(AppHandle& app, uint32_t id, const std::string& sid) {
  OJson o = OJson::object();
  o["id"] = id;
  o["sid"] = sid;
  app.emit_event("chat://changed", o);
}

// Other characters are dropped, not replaced, so the result is always one folder directly under
// base: "ab/../cd" gives "chat-abcd".
std::string chat_attachment_dir(const std::string& base, std::string_view sid) {
  std::string kept;
  for (const char c : sid) {
    if (kept.size() == 80) break;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (ok) kept += c;
  }
  return base + "/chat-" + kept;
}

std::optional<std::string> image_media_type(std::string_view name) {
  // The shortest accepted ending, ".png", has four characters, so a shorter name cannot match.
  if (name.size() < 4) return std::nullopt;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto ends = [&](std::string_view suffix) { return lower.ends_with(suffix); };
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".gif")) return "image/gif";
  if (ends(".webp")) return "image/webp";
  return std::nullopt;
}

std::vector<ChatEntry> prune_ended_chats(Chats& chats) {
  std::vector<std::pair<int64_t, uint32_t>> ended;
  for (const auto& [id, e] : chats.entries) {
    if (e.info.exited) ended.emplace_back(*e.info.exited, id);
  }
  std::vector<ChatEntry> removed;
  if (ended.size() <= kEndedChatsKept) return removed;
  // Pairs sort by exit time and then by id, which puts the oldest first. With ten ended chats and
  // eight kept, the first two go.
  std::sort(ended.begin(), ended.end());
  const std::size_t drop = ended.size() - kEndedChatsKept;
  for (std::size_t i = 0; i < drop; ++i) {
    // The ids were collected from this same map under the caller's lock, so the lookup cannot
    // miss.
    auto it = chats.entries.find(ended[i].second);
    if (it->second.input) it->second.input->close();
    removed.push_back(std::move(it->second));
    chats.entries.erase(it);
  }
  return removed;
}

}  // namespace velmora
