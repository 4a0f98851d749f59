/*
 * Opens a chat for a request: settles whether a resumed session must be forked, then hands over to
 * the Codex opener or starts Claude Code here, and at the end ties the chat to its session record.
 * For Claude, a live chat of the same session is returned as it is; otherwise the child is
 * spawned, registered and given three detached threads for its output, its error output and its
 * exit. Linking comes last and only after a successful open, so a failed one changes no session
 * record.
 */
#include "chat/open.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "chat/agent_cli.h"
#include "proc/agent_env.h"
#include "chat/claude_stream.h"
#include "chat/codex_chat.h"
#include "core/claude_dir_cache.h"
#include "proc/spawn.h"
#include "rozid/labels.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/random.h"

namespace velmora {
namespace {

void make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // a failure is not the chat's
}

// None for the default account and also for a label that no known folder carries; the caller then
// sets no CLAUDE_CONFIG_DIR of its own.
std::optional<std::string> account_dir(Core& core, const std::string& account) {
  if (account == kDefaultAccount) return std::nullopt;
  for (const ClaudeDir& d : claude_dirs(core)) {
    if (d.label == account) return d.dir;
  }
  return std::nullopt;
}

// The live chat of `resume`, when reusing is what the request asks for.
std::optional<ChatInfo> reusable_chat(Chats& chats, const std::optional<std::string>& resume, bool fork) {
  if (!resume || fork) return std::nullopt;
  const std::optional<uint32_t> id = find_chat_by_session(chats, *resume);
  if (!id) return std::nullopt;
  return chat_info(chats, *id);
}

// The checks run before anything is created, and the entry is registered only after the spawn
// worked, so a failed open leaves no chat in the registry. The attachment folder is made earlier
// because its path goes on the command line.
Result<ChatInfo> open_claude_chat(ChatDeps deps, const ChatOpenArgs& args, const std::string& account, bool fork) {
  const std::optional<std::string> config_dir = account_dir(deps.core, account);
  if (!is_dir(args.cwd)) return Result<ChatInfo>::Err(kNoSuchFolder);
  if (args.resume && !valid_resume_id(*args.resume)) return Result<ChatInfo>::Err(kBadSessionId);
  if (std::optional<ChatInfo> live = reusable_chat(deps.chats, args.resume, fork)) return Result<ChatInfo>::Ok(*live);
  const std::optional<std::string> cli = chat_claude_cli();
  if (!cli) return Result<ChatInfo>::Err(kClaudeMissing);

  const std::string new_sid = new_session_uuid();
  const bool continues = args.resume && !fork;
  // A continued session keeps its id. A new or forked one runs under new_sid, which is also passed
  // to the agent, so the app knows the id before the agent has written anything.
  const std::string sid = continues ? *args.resume : new_sid;
  const std::string attach_dir = chat_attachment_dir(deps.core.data_dir + "/attachments", sid);
  make_dirs(attach_dir);

  SpawnSpec spec;
  spec.argv.push_back(*cli);
  for (std::string& a : claude_chat_args(args.resume, fork, new_sid, attach_dir)) spec.argv.push_back(std::move(a));
  spec.cwd = args.cwd;
  std::vector<std::string> env = scrub_agent_env(current_environment());
  if (config_dir) set_env_entry(env, "CLAUDE_CONFIG_DIR", *config_dir);
  spec.env = std::move(env);
  spec.in = spec.out = spec.err = Stdio::pipe();
  Result<SpawnedChild> spawned = spawn_process(spec);
  if (!spawned) return Result<ChatInfo>::Err("Claude Code 를 실행하지 못했어요: " + spawned.error());
  SpawnedChild child = std::move(spawned).value();

  ChatInfo info;
  info.id = next_chat_id(deps.chats);
  info.agent = "claude";
  info.sid = sid;
  info.cwd = args.cwd;
  info.account = account;
  info.pid = static_cast<uint32_t>(child.process->pid());
  info.started = now_ms();
  info.last_event = info.started;
  if (args.resume && fork) info.forked_from = *args.resume;
  {
    // The threads started below are given the chat's id, so its entry has to be in the map before
    // they run.
    std::lock_guard<std::mutex> lock(deps.chats.mu);
    ChatEntry& e = deps.chats.entries[info.id];
    e.info = info;
    e.process = child.process;
    e.input = std::make_shared<PipeWriter>(child.in.release());
  }
  // Shared by the thread that drains the error output and the one that waits for the exit; the
  // shared pointer keeps it alive until both are done.
  auto tail = std::make_shared<StderrTail>();
  std::thread(read_claude_stream, deps, info.id, sid, std::move(child.out)).detach();
  std::thread(drain_chat_stderr, tail, std::move(child.err)).detach();
  std::thread(wait_chat_exit, deps, info.id, sid, child.process, tail).detach();
  emit_chat_list(deps.chats, deps.app);
  // This is the copy made before the threads started; the registry's own record may have moved on
  // by now.
  return Result<ChatInfo>::Ok(info);
}

}  // namespace

bool valid_resume_id(const std::string& id) {
  // A transcript named like a flag ("--dangerously-skip-permissions.jsonl")
  // gives an id that the agent's command line would read as that flag.
  if (id.empty() || id.size() > 80 || id.front() == '-') return false;
  for (const char c : id) {
    // With dots, slashes and spaces refused, an accepted id is a single plain word, for example
    // "a1-b2" but not "a/b" or "a.jsonl".
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string new_session_uuid() {
  std::string b = random_bytes(16);
  // Byte 6 opens the third group, and its upper half becomes the version digit 4: 0xff turns into
  // 0x4f. The next line sets the top two bits of byte 8 to the variant 10, so 0xff turns into
  // 0xbf.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  const std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::vector<std::string> claude_chat_args(const std::optional<std::string>& resume, bool fork,
                                          const std::string& new_sid, const std::string& attach_dir) {
  std::vector<std::string> a = {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose"};
  if (!resume) {
    a.insert(a.end(), {"--session-id", new_sid});
  } else if (!fork) {
    a.insert(a.end(), {"--resume", *resume});
  } else {
    // A fork needs both ids: the one to branch from and the one the branch will run under.
    a.insert(a.end(), {"--resume", *resume, "--fork-session", "--session-id", new_sid});
  }
  a.insert(a.end(), {"--add-dir", attach_dir});
  return a;
}

bool effective_fork(Core& core, const std::string& resume, bool fork) {
  if (fork) return true;
  std::lock_guard<std::mutex> lock(core.sessions_mu);
  for (const Adventurer& a : core.sessions.list) {
    if (a.id != resume) continue;
    // The first record with this id decides. A session already linked to a chat is not forked,
    // which leaves spawn_chat free to reuse that chat; an unlinked one is forked if it came from a
    // file or belongs to Codex, unless it is leaving.
    return !a.chat && a.status != AdventurerStatus::kLeaving && (a.from_file || a.agent == "codex");
  }
  return false;
}

void link_chat_session(ChatDeps deps, const std::string& agent_label, const ChatInfo& chat, const std::string& cwd) {
  {
    std::lock_guard<std::mutex> lock(deps.core.sessions_mu);
    const uint64_t now = wall_now();
    // The index is good only while the sessions lock is held, since another thread could change
    // the list after that.
    const std::size_t i = upsert_hook_session(deps.core.sessions, agent_label, chat.sid, cwd, now);
    Adventurer& a = deps.core.sessions.list[i];
    a.chat = chat.id;
    a.updated = now;
    // A record on its way out is in use again once a chat runs its session.
    if (a.status == AdventurerStatus::kLeaving) a.status = AdventurerStatus::kIdle;
  }
  broadcast_state(deps.core, deps.app);
}

Result<ChatInfo> spawn_chat(ChatDeps deps, const ChatOpenArgs& in) {
  ChatOpenArgs args = in;
  // An empty id counts as no id; kept, it would fail valid_resume_id instead of opening a new
  // chat.
  if (args.resume && args.resume->empty()) args.resume.reset();
  const std::string account = args.account && !args.account->empty() ? *args.account : kDefaultAccount;
  // Without a session to resume, the fork flag passes through unchanged, and claude_chat_args then
  // ignores it.
  const bool fork = args.resume ? effective_fork(deps.core, *args.resume, args.fork.value_or(false))
                                : args.fork.value_or(false);
  if (args.agent && *args.agent == "codex") {
    VELMORA_ASSIGN_OR_RETURN(ChatInfo info, open_codex_chat(deps, args, fork));
    link_chat_session(deps, "codex", info, args.cwd);
    return Result<ChatInfo>::Ok(std::move(info));
  }
  VELMORA_ASSIGN_OR_RETURN(ChatInfo info, open_claude_chat(deps, args, account, fork));
  // The label carries a named account: "work" gives "claude@work", while the default account gives
  // plain "claude".
  link_chat_session(deps, account == kDefaultAccount ? "claude" : "claude@" + account, info, args.cwd);
  return Result<ChatInfo>::Ok(std::move(info));
}

}  // namespace velmora
