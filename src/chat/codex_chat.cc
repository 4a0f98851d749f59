/*
 * Runs a chat with Codex's app server over JSON-RPC lines on the child's pipes. open_codex_chat
 * spawns the child, registers the chat, starts the reader and then performs the opening exchange,
 * with StartReplies carrying replies from the reader to the opener. The reader sorts messages into
 * replies, requests and notifications, whose handlers change the ChatInfo under the registry lock
 * and emit after releasing it. Approval requests wait for the user on threads of their own. The
 * exit waiter starts only once the Codex thread is open; a start that fails earlier is undone by
 * fail_start.
 */
#include "chat/codex_chat.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "chat/agent_cli.h"
#include "proc/agent_env.h"
#include "chat/line_reader.h"
#include "core/requests.h"
#include "gate/held_requests.h"
#include "notify/waiting.h"
#include "rozid/labels.h"
#include "proc/process_tree.h"
#include "proc/spawn.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr auto kExitPoll = std::chrono::milliseconds(400);
constexpr std::size_t kErrorChars = 300;
constexpr std::size_t kFileChangesKept = 64;
// The version the app announces to Codex in its client information.
constexpr const char kClientVersion[] = "0.2.16";
constexpr const char kUnknownRequestReply[] = "Velmora 대화창에서는 아직 이 요청에 답할 수 없어요";

// The thread is detached, so what `fn` captures must outlive it. Callers capture request data by
// value and take pointers only to the shared state that lives as long as the process.
template <typename Fn>
void on_own_thread(Fn fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::exception&) {
    // No thread to be had: this one notice is skipped.
  }
}

// Checks contains() first because at() throws on a missing path. A member that is present but null
// still gives a pointer, not nullptr.
const OJson* at_pointer(const OJson& v, const char* pointer) {
  const OJson::json_pointer p(pointer);
  return v.contains(p) ? &v.at(p) : nullptr;
}

std::optional<std::string> text_at_pointer(const OJson& v, const char* pointer) {
  const OJson* p = at_pointer(v, pointer);
  if (p && p->is_string()) return p->get<std::string>();
  return std::nullopt;
}

// Ends a killed child's tree and waits for the child so that it leaves no
// zombie, for at most about two seconds; the handle reaps it again when it is
// dropped.
void reap_soon(const std::shared_ptr<ChildProcess>& process) {
  end_process_tree(process, SIGKILL, std::chrono::milliseconds(0));
  (void)process->wait_for(std::chrono::seconds(2));
}

// Undoes a half-opened chat and returns `text` as the error. The entry leaves the registry under
// the lock, so later messages from the reader find no chat; the reaping, which can take about two
// seconds, happens after the lock is released.
Result<ChatInfo> fail_start(Chats& chats, uint32_t id, std::shared_ptr<StartReplies> start, const std::string& text) {
  std::shared_ptr<ChildProcess> process;
  {
    std::lock_guard<std::mutex> lock(chats.mu);
    auto it = chats.entries.find(id);
    if (it != chats.entries.end()) {
      process = it->second.process;
      // Signalled only while no exit status is known, since the pid of a reaped child can be
      // reused by another process.
      if (process && !process->status()) (void)process->signal(SIGKILL);
      if (it->second.input) it->second.input->close();
      chats.entries.erase(it);
    }
  }
  start->close();
  if (process) reap_soon(process);
  return Result<ChatInfo>::Err(text);
}

// The word Codex gets for a decision; a closed request is declined.
const char* decision_word(const OneShotWait<Decision>& got) {
  // Only a decided allow or always approves anything; a closed request, a missing value and every
  // other kind end as "decline".
  if (got.outcome != OneShotOutcome::kDecided || !got.value) return "decline";
  switch (got.value->kind) {
    case DecisionKind::kAllow:
      return "accept";
    case DecisionKind::kAlways:
      return "acceptForSession";
    default:
      return "decline";
  }
}

// Blocks until the request is decided or closed, so for held requests it runs on its own thread.
// Codex's request id goes back exactly as it came, number or string, because Codex matches the
// answer by it.
void answer_codex_approval(Chats& chats, uint32_t id, OJson request_id, OneShotReceiver<Decision> rx) {
  const OneShotWait<Decision> got = rx.wait();
  OJson reply = OJson::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = std::move(request_id);
  reply["result"] = OJson{{"decision", decision_word(got)}};
  // The chat may have ended meanwhile: nobody is left to tell.
  (void)write_chat_line(chats, id, dump_compact(reply));
}

// Recasts a Codex approval as a PermissionRequest hook payload: a command becomes a "Bash" call
// and a file change an "Edit" call.
OJson approval_payload(const OJson& msg, const std::optional<ChatInfo>& chat, const std::string& method) {
  // The check is needed because operator[] on a const object must not be given a missing key.
  const OJson params = msg.contains("params") ? msg["params"] : OJson();
  const auto param_text = [&](const char* key) -> std::optional<std::string> {
    if (const std::string* t = text_ptr_at(params, key)) return *t;
    return std::nullopt;
  };
  const std::string reason = param_text("reason").value_or("");
  OJson tool_input = OJson::object();
  const bool command = method == "item/commandExecution/requestApproval";
  if (command) {
    tool_input["command"] = param_text("command").value_or("");
    tool_input["description"] = reason;
  } else {
    const std::string item = param_text("itemId").value_or("");
    std::vector<std::string> paths;
    // A file approval is matched to its paths by item id. They were stored when item/started
    // arrived, so that message must be handled first; an unknown item shows the placeholder
    // instead.
    if (chat) {
      const auto it = chat->file_changes.find(item);
      if (it != chat->file_changes.end()) paths = it->second;
    }
    tool_input["file_path"] = paths.empty() ? std::string("(파일)") : paths.front();
    tool_input["paths"] = paths;
    tool_input["description"] = reason;
  }
  OJson p = OJson::object();
  p["hook_event_name"] = "PermissionRequest";
  // The request's own thread id comes first. The chat's sid is only a fallback and is still empty
  // until open_codex_chat has stored it.
  p["session_id"] = param_text("threadId").value_or(chat ? chat->sid : std::string());
  p["cwd"] = param_text("cwd").value_or(chat ? chat->cwd : std::string());
  p["tool_name"] = command ? "Bash" : "Edit";
  p["tool_input"] = std::move(tool_input);
  p["permission_suggestions"] = OJson::array();
  return p;
}

void enter_codex_approval(ChatDeps deps, uint32_t id, const OJson& msg, const std::string& method) {
  const OJson payload = approval_payload(msg, chat_info(deps.chats, id), method);
  const uint64_t req_id = next_request_id(deps.core);
  auto [tx, rx] = make_oneshot<Decision>();
  if (!deps.hold_approvals) {
    // Replacing the sender drops the original, so the receiver has nothing to wait for and the
    // answer can be written on this thread.
    tx = OneShotSender<Decision>();  // nobody to decide: declined at once
    answer_codex_approval(deps.chats, id, msg["id"], std::move(rx));
    return;
  }
  const RecordedRequest rec = record_chat_request(deps.core, payload, req_id, std::move(tx));
  {
    std::lock_guard<std::mutex> lock(deps.chats.mu);
    const auto it = deps.chats.entries.find(id);
    // Remembered so that the end of the turn or of the process can close a request the user has
    // not decided.
    if (it != deps.chats.entries.end()) it->second.info.held_request_ids.push_back(req_id);
  }
  broadcast_state(deps.core, deps.app);
  on_own_thread([core = &deps.core, app = &deps.app, rec] { notify_request(*core, *app, rec.name, rec.tool, rec.summary); });
  // Waiting on the reader's thread would stop all further messages, among them the turn/completed
  // that closes this very request. The lambda is mutable because the receiver and the id are moved
  // out of it.
  on_own_thread([chats = &deps.chats, id, rid = msg["id"], rx = std::move(rx)]() mutable {
    answer_codex_approval(*chats, id, std::move(rid), std::move(rx));
  });
}

// The activity label for an item that has started. None for other types, which leaves the current
// label in place.
std::optional<std::string> item_activity(const OJson& item, const std::string& type) {
  if (type == "reasoning") return "생각하는 중";
  if (type == "webSearch") return "웹 검색";
  if (type == "fileChange") return "파일 수정";
  if (type == "mcpToolCall") {
    const std::string* tool = text_ptr_at(item, "tool");
    return tool ? *tool : std::string("도구");
  }
  if (type == "agentMessage") return "답하는 중";
  if (type == "commandExecution") {
    const std::string* cmd = text_ptr_at(item, "command");
    return "명령 · " + std::string(utf8_prefix(cmd ? *cmd : std::string(), 40));
  }
  return std::nullopt;
}

// Ids below 3, and any that are not integers, go to the opener, whose opening exchange consists of
// two requests. From 3 on a reply belongs to a turn: id 2 is pushed to `start`, while id 3 with an
// error ends up as the chat's error.
void handle_reply(ChatDeps deps, uint32_t id, const OJson& msg, StartReplies* start) {
  const OJson& rid = msg["id"];
  const bool turn_reply = (rid.is_number_unsigned() && rid.get<uint64_t>() >= 3) ||
                          (rid.is_number_integer() && rid.get<int64_t>() >= 3);
  if (!turn_reply) {
    if (start) start->push(msg);
    return;
  }
  // A successful turn reply changes nothing, since the turn's state follows from notifications.
  if (!msg.contains("error")) return;
  {
    std::lock_guard<std::mutex> lock(deps.chats.mu);
    const auto it = deps.chats.entries.find(id);
    if (it == deps.chats.entries.end()) return;
    it->second.info.error = codex_error_text(msg["error"]);
    it->second.info.busy = false;
  }
  emit_chat_list(deps.chats, deps.app);
}

void handle_request(ChatDeps deps, uint32_t id, const OJson& msg, const std::string& method) {
  if (method == "item/commandExecution/requestApproval" || method == "item/fileChange/requestApproval") {
    enter_codex_approval(deps, id, msg, method);
    return;
  }
  OJson error = OJson::object();
  // JSON-RPC's code for "method not found". Codex gets this answer at once instead of waiting for
  // one that would not come.
  error["code"] = -32601;
  error["message"] = kUnknownRequestReply;
  OJson reply = OJson::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = msg["id"];
  reply["error"] = std::move(error);
  (void)write_chat_line(deps.chats, id, dump_compact(reply));  // a failed write changes nothing here
  {
    std::lock_guard<std::mutex> lock(deps.chats.mu);
    const auto it = deps.chats.entries.find(id);
    if (it == deps.chats.entries.end()) return;
    it->second.info.error = "Codex 가 이 대화창이 아직 못 받는 것을 물어 넘겼어요(" + method +
                            ") — 앱 안 터미널에서 이어 하면 직접 답할 수 있어요";
  }
  emit_chat_list(deps.chats, deps.app);
}

void handle_notification(ChatDeps deps, uint32_t id, const OJson& msg, const std::string& method) {
  const OJson params = msg.contains("params") ? msg["params"] : OJson();
  // The methods that always tell the UI. item/started adds itself below only when it yields a
  // label; other methods just refresh last_event.
  bool emit = method == "turn/started" || method == "turn/completed" || method == "item/completed" || method == "error";
  std::vector<uint64_t> held;
  std::string sid;
  {
    std::lock_guard<std::mutex> lock(deps.chats.mu);
    const auto it = deps.chats.entries.find(id);
    if (it == deps.chats.entries.end()) return;
    ChatInfo& c = it->second.info;
    c.last_event = now_ms();
    sid = c.sid;
    if (method == "turn/started") {
      c.busy = true;
      if (c.queued > 0) --c.queued;
      c.turn_id = text_at_pointer(params, "/turn/id");
      c.activity = "생각하는 중";
      c.error.reset();
    } else if (method == "item/started") {
      // Each level is checked before it is used, so an item of an unexpected shape is ignored
      // rather than throwing under the lock.
      const OJson* item = params.is_object() && params.contains("item") ? &params["item"] : nullptr;
      const std::string* type = item ? text_ptr_at(*item, "type") : nullptr;
      std::optional<std::string> activity = type ? item_activity(*item, *type) : std::nullopt;
      if (activity) {
        c.activity = *activity;
        emit = true;
        if (*type == "fileChange") {
          std::vector<std::string> paths;
          const auto changes = item->find("changes");
          if (changes != item->end() && changes->is_array()) {
            for (const OJson& ch : *changes) {
              if (const std::string* path = text_ptr_at(ch, "path")) paths.push_back(*path);
            }
          }
          // Kept for approval_payload, which looks the paths up by this item id.
          if (const std::string* item_id = text_ptr_at(*item, "id")) c.file_changes[*item_id] = std::move(paths);
        }
      }
    } else if (method == "turn/completed") {
      // Messages still queued keep the chat busy until their own turns complete.
      c.busy = c.queued != 0;
      c.activity.reset();
      c.turn_id.reset();
      // Reads and clears the flag in one step, so an interrupt excuses only the turn it was meant
      // for.
      const bool interrupted = std::exchange(c.interrupt_requested, false);
      // The text is optional: a missing status compares unequal to "failed" and sets no error.
      if (text_at_pointer(params, "/turn/status") == "failed" && !interrupted) {
        const OJson* err = at_pointer(params, "/turn/error");
        c.error = err ? codex_error_text(*err) : std::string("Codex 가 오류로 멈췄어요");
      }
      // Cleared only when a turn ends, because approvals within a running turn still need the
      // paths. 64 items stay; with 65 the whole map goes.
      if (c.file_changes.size() > kFileChangesKept) c.file_changes.clear();
      held = std::exchange(c.held_request_ids, {});
    } else if (method == "error") {
      // When Codex says it will retry, only the label changes; otherwise the error is shown.
      const OJson* retry = params.is_object() && params.contains("willRetry") ? &params["willRetry"] : nullptr;
      if (retry && retry->is_boolean() && retry->get<bool>()) {
        c.activity = "다시 연결하는 중";
      } else if (params.is_object() && params.contains("error")) {
        c.error = codex_error_text(params["error"]);
      }
    }
  }
  // Called after the registry lock is released, because it takes the sessions lock and broadcasts.
  close_held_requests(deps, held);
  // The sid stays empty until the thread is open, so notifications during the start update the
  // chat without an event.
  if (emit && !sid.empty()) {
    emit_chat_changed(deps.app, id, sid);
    emit_chat_list(deps.chats, deps.app);
  }
}

}  // namespace

// The Codex counterpart of wait_chat_exit. It adds no error of its own: the child's error output
// was sent to null at the spawn, so there is no tail to quote.
void wait_codex_exit(ChatDeps deps, uint32_t id, std::string sid, std::shared_ptr<ChildProcess> process) {
  while (!process->wait()) std::this_thread::sleep_for(kExitPoll);  // a failed wait tries again
  std::vector<uint64_t> held;
  std::vector<ChatEntry> removed;
  {
    std::lock_guard<std::mutex> lock(deps.chats.mu);
    const auto it = deps.chats.entries.find(id);
    if (it != deps.chats.entries.end()) {
      ChatInfo& c = it->second.info;
      c.exited = now_ms();
      c.busy = false;
      c.activity.reset();
      if (it->second.input) it->second.input->close();
      held = std::exchange(c.held_request_ids, {});
    }
    removed = prune_ended_chats(deps.chats);
  }
  // An entry can hold the last reference to its process, whose handle reaps the child when
  // dropped, so this happens with the registry lock free.
  removed.clear();
  close_held_requests(deps, held);
  emit_chat_changed(deps.app, id, sid);
  emit_chat_list(deps.chats, deps.app);
}

void StartReplies::push(OJson reply) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;  // the opener stopped listening
  replies_.push_back(std::move(reply));
  cv_.notify_all();
}

// Final: queued replies are discarded, later ones are refused, and a waiting opener wakes at once
// instead of sitting out its limit.
void StartReplies::close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  replies_.clear();
  cv_.notify_all();
}

// Gives the oldest reply, or none after a timeout or a close; the caller cannot tell those two
// apart. Replies are not matched by id, which works because the opener waits for one answer before
// it sends the next request.
std::optional<OJson> StartReplies::wait(int secs) {
  UniqueLock lock(mu_);
  cv_.wait_for(lock.native(), std::chrono::seconds(secs), [this]() REQUIRES(mu_) { return closed_ || !replies_.empty(); });
  if (replies_.empty()) return std::nullopt;
  OJson r = std::move(replies_.front());
  replies_.pop_front();
  return r;
}

// The login text is tried first, on a status code of 401 or on a message that mentions it: "401
// Unauthorized" gives the login hint, not the raw message. Without a message the general text is
// used.
std::string codex_error_text(const OJson& error) {
  const OJson* status = at_pointer(error, "/codexErrorInfo/responseStreamDisconnected/httpStatusCode");
  const bool unauthorized = status && status->is_number_integer() && !status->is_number_float() &&
                            status->get<int64_t>() == 401;
  const std::string message = text_at(error, "message");
  if (unauthorized || message.find("401") != std::string::npos || message.find("Unauthorized") != std::string::npos) {
    return "Codex 로그인이 필요해요(로그인이 풀렸거나 처음이에요)";
  }
  if (!message.empty()) return std::string(utf8_prefix(message, kErrorChars));
  return "Codex 가 오류로 멈췄어요";
}

// Sorts by JSON-RPC shape: an id alone is a reply, an id with a method a request, a method alone a
// notification. A null id counts as none, and a message with neither is ignored.
void handle_codex_message(ChatDeps deps, uint32_t id, const OJson& msg, StartReplies* start) {
  if (!msg.is_object()) return;
  const std::string* method = text_ptr_at(msg, "method");
  const bool has_id = msg.contains("id") && !msg["id"].is_null();
  if (!method && !has_id) return;
  if (has_id && !method) return handle_reply(deps, id, msg, start);
  if (has_id) return handle_request(deps, id, msg, *method);
  handle_notification(deps, id, msg, *method);
}

void run_codex_chat(ChatDeps deps, uint32_t id, UniqueFd out, std::shared_ptr<StartReplies> start,
                    std::size_t max_line) {
  LineReader reader(out.get(), max_line);
  std::string line;
  for (;;) {
    const LineReader::Got got = reader.next(line);
    if (got == LineReader::Got::kEnd) break;
    if (got == LineReader::Got::kTooLong) {
      // A runaway line would grow without bound: the chat fails instead.
      std::shared_ptr<ChildProcess> process;
      {
        std::lock_guard<std::mutex> lock(deps.chats.mu);
        const auto it = deps.chats.entries.find(id);
        if (it != deps.chats.entries.end()) {
          it->second.info.error = kCodexLineTooLong;
          it->second.info.busy = false;
          if (it->second.input) it->second.input->close();
          // Copied out so that the process tree is ended without holding the registry lock.
          process = it->second.process;
        }
      }
      if (process) end_process_tree(process, SIGKILL, std::chrono::milliseconds(0));
      emit_chat_list(deps.chats, deps.app);
      break;
    }
    // With `false` as the last argument a bad line gives a discarded value instead of an
    // exception, which on this detached thread would end the whole app.
    OJson msg = OJson::parse(is_valid_utf8(line) ? line : utf8_lossy(line), nullptr, false);
    if (msg.is_discarded()) continue;
    handle_codex_message(deps, id, msg, start.get());
  }
  // Reached at the end of the output and after an overlong line alike, so an opener still waiting
  // learns that no reply will come.
  start->close();
}

// Settles requests whose turn or process is over. The waiter is removed before the pending record
// is resolved, the sessions lock is taken anew for each id, and the log and broadcast follow
// without it. An id with nothing left to resolve adds no log entry.
void close_held_requests(ChatDeps deps, const std::vector<uint64_t>& ids) {
  if (ids.empty()) return;
  std::vector<DecisionEntry> entries;
  for (const uint64_t rid : ids) {
    deps.core.waiters.remove(rid);
    std::lock_guard<std::mutex> lock(deps.core.sessions_mu);
    if (std::optional<Resolved> r = resolve_pending(deps.core.sessions.list, rid, kResultClosed, kViaTerminal, wall_now())) {
      entries.push_back(std::move(r->entry));
    }
  }
  log_decisions(deps.core, std::move(entries));
  broadcast_state(deps.core, deps.app);
}

Result<ChatInfo> open_codex_chat(ChatDeps deps, const ChatOpenArgs& args, bool fork, const CodexStartLimits& limits) {
  if (!is_dir(args.cwd)) return Result<ChatInfo>::Err(kNoSuchFolder);
  if (args.resume && !valid_resume_id(*args.resume)) return Result<ChatInfo>::Err(kBadSessionId);
  // Resuming a thread that is already open returns its running chat instead of starting a second
  // process on it. A fork goes on, because it asks for a new thread.
  if (args.resume && !fork) {
    if (const std::optional<uint32_t> live = find_chat_by_session(deps.chats, *args.resume)) {
      if (std::optional<ChatInfo> c = chat_info(deps.chats, *live)) return Result<ChatInfo>::Ok(*c);
    }
  }
  const std::optional<std::string> cli = chat_codex_cli();
  if (!cli) return Result<ChatInfo>::Err(kCodexMissing);
  SpawnSpec spec;
  spec.argv = {*cli, "app-server"};
  spec.cwd = args.cwd;
  spec.env = scrub_agent_env(current_environment());
  spec.in = spec.out = Stdio::pipe();
  spec.err = Stdio::null();
  Result<SpawnedChild> spawned = spawn_process(spec);
  if (!spawned) return Result<ChatInfo>::Err("Codex 를 실행하지 못했어요: " + spawned.error());
  SpawnedChild child = std::move(spawned).value();

  const uint32_t id = next_chat_id(deps.chats);
  {
    // The entry must exist before the reader starts and the first request is sent, since both find
    // the chat and its input by id.
    std::lock_guard<std::mutex> lock(deps.chats.mu);
    ChatEntry& e = deps.chats.entries[id];
    e.info.id = id;
    e.info.agent = "codex";
    e.info.cwd = args.cwd;
    e.info.account = kDefaultAccount;
    e.info.pid = static_cast<uint32_t>(child.process->pid());
    e.info.started = now_ms();
    e.info.last_event = e.info.started;
    e.process = child.process;
    // release() hands the descriptor over, so `child` no longer closes it.
    e.input = std::make_shared<PipeWriter>(child.in.release());
  }
  auto start = std::make_shared<StartReplies>();
  // Started before the first request: without a reader nothing would push the reply that the wait
  // below needs.
  std::thread(run_codex_chat, deps, id, std::move(child.out), start, kCodexMaxLine).detach();

  OJson client = OJson::object();
  client["name"] = "velmora";
  client["title"] = "Velmora";
  client["version"] = kClientVersion;
  Result<uint64_t> init = send_rpc_request(deps.chats, id, "initialize", OJson{{"clientInfo", client}});
  if (!init) return fail_start(deps.chats, id, start, init.error());
  const std::optional<OJson> init_reply = start->wait(limits.initialize_secs);
  if (!init_reply) return fail_start(deps.chats, id, start, kCodexUnanswered);
  if (init_reply->contains("error")) {
    return fail_start(deps.chats, id, start,
                      "Codex 가 시작을 거절했어요: " + text_at_pointer(*init_reply, "/error/message").value_or(""));
  }
  // A notification carries no id, so no reply is awaited here; the protocol expects it between the
  // initialize reply and the thread request.
  OJson initialized = OJson::object();
  initialized["jsonrpc"] = "2.0";
  initialized["method"] = "initialized";
  initialized["params"] = OJson::object();
  if (Status s = write_chat_line(deps.chats, id, dump_compact(initialized)); !s.ok()) {
    return fail_start(deps.chats, id, start, s.error());
  }
  OJson params = OJson::object();
  std::string method = "thread/start";
  // A resume and a fork name the thread they build on; a plain start sends only the folder.
  if (args.resume) {
    method = fork ? "thread/fork" : "thread/resume";
    params["threadId"] = *args.resume;
  }
  params["cwd"] = args.cwd;
  Result<uint64_t> thread = send_rpc_request(deps.chats, id, method, params);
  if (!thread) return fail_start(deps.chats, id, start, thread.error());
  const std::optional<OJson> reply = start->wait(limits.thread_secs);
  if (!reply) return fail_start(deps.chats, id, start, kCodexThreadSlow);
  const std::optional<std::string> thread_id = text_at_pointer(*reply, "/result/thread/id");
  // Success is judged by the thread id alone. A reply without one fails the start and quotes the
  // error's message if there is one.
  if (!thread_id) {
    return fail_start(deps.chats, id, start,
                      "Codex 스레드를 열지 못했어요: " + text_at_pointer(*reply, "/error/message").value_or("알 수 없는 답"));
  }
  start->close();
  ChatInfo copy;
  std::shared_ptr<ChildProcess> process;
  {
    std::lock_guard<std::mutex> lock(deps.chats.mu);
    const auto it = deps.chats.entries.find(id);
    // The lock was free during the waits, so the entry is looked up again and not assumed to be
    // there.
    if (it == deps.chats.entries.end()) return Result<ChatInfo>::Err("대화창이 사라졌어요");
    ChatInfo& c = it->second.info;
    // From here on notifications reach the UI, as handle_notification stays silent while the sid
    // is empty.
    c.sid = *thread_id;
    if (const OJson* policy = at_pointer(*reply, "/result/approvalPolicy")) c.approval_policy = *policy;
    if (args.resume && fork) c.forked_from = *args.resume;
    copy = c;
    process = it->second.process;
  }
  // Started only after the thread is open, so that a failed start is reaped by fail_start alone
  // and the waiter has a thread id for its events.
  std::thread(wait_codex_exit, deps, id, *thread_id, process).detach();
  emit_chat_list(deps.chats, deps.app);
  return Result<ChatInfo>::Ok(copy);
}

}  // namespace velmora
