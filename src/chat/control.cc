/*
 * Finds a session's live chat, then either asks the agent to stop its turn or ends the chat. The
 * id lookup and the later look at the entry take the registry lock separately, so the entry can
 * vanish in between and each step checks for it again. The lock is released before writing,
 * emitting or ending the process, because the first two take it themselves and the last can run
 * for seconds.
 */
#include "chat/control.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "proc/process_tree.h"
#include "util/clock.h"

namespace velmora {
namespace {
constexpr int kCloseGraceMs = 3000;
}  // namespace

Status chat_interrupt(Chats& chats, const std::string& sid) {
  const std::optional<uint32_t> id = find_chat_by_session(chats, sid);
  if (!id) return Status::Err(kNotAChatSession);
  bool codex = false;
  std::string chat_sid;
  std::optional<std::string> turn;
  {
    std::lock_guard<std::mutex> lock(chats.mu);
    const auto it = chats.entries.find(*id);
    if (it != chats.entries.end() && it->second.info.agent == "codex") {
      codex = true;
      chat_sid = it->second.info.sid;
      turn = it->second.info.turn_id;
    }
  }
  if (codex) {
    // The request must name the turn it stops, so without a recorded turn id nothing is sent.
    if (!turn) return Status::Err(kNothingRunning);
    OJson params = OJson::object();
    params["threadId"] = chat_sid;
    params["turnId"] = *turn;
    Result<uint64_t> sent = send_rpc_request(chats, *id, "turn/interrupt", params);
    if (!sent) return Status::Err(sent.error());
    std::lock_guard<std::mutex> lock(chats.mu);
    const auto it = chats.entries.find(*id);
    if (it != chats.entries.end()) it->second.info.interrupt_requested = true;
    return Status::Ok();
  }
  OJson line = OJson::object();
  line["type"] = "control_request";
  line["request_id"] = "vl-int-" + std::to_string(now_ms());
  line["request"] = OJson{{"subtype", "interrupt"}};
  VELMORA_RETURN_IF_ERROR(write_chat_line(chats, *id, dump_compact(line)));
  std::lock_guard<std::mutex> lock(chats.mu);
  const auto it = chats.entries.find(*id);
  // Copies busy instead of setting true, so an interrupt sent to an idle chat leaves no request
  // marked.
  if (it != chats.entries.end()) it->second.info.interrupt_requested = it->second.info.busy;
  return Status::Ok();
}

void kill_chat_process(std::shared_ptr<ChildProcess> process, int grace_ms) {
  // Linux takes at most 15 characters here, and this name has exactly 15; a longer one would be
  // refused.
  pthread_setname_np(pthread_self(), "velmora-chatend");
  end_process_tree(process, SIGTERM, std::chrono::milliseconds(grace_ms));
}

Status chat_close(Chats& chats, AppHandle& app, const std::string& sid) {
  const std::optional<uint32_t> id = find_chat_by_session(chats, sid);
  if (!id) return Status::Err(kNotAnOpenChat);
  std::shared_ptr<ChildProcess> process;
  {
    std::lock_guard<std::mutex> lock(chats.mu);
    const auto it = chats.entries.find(*id);
    if (it == chats.entries.end()) return Status::Err(kChatNotFound);
    if (it->second.input) it->second.input->close();
    // Set under the lock and before the kill thread starts, so code that later handles the exit
    // can tell a requested end from a failure.
    it->second.info.close_requested = true;
    process = it->second.process;
  }
  if (process) std::thread(kill_chat_process, process, kCloseGraceMs).detach();
  emit_chat_list(chats, app);
  return Status::Ok();
}

}  // namespace velmora
