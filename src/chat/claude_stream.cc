/*
 * Turns Claude Code's JSON lines into changes of the chat's ChatInfo and tells the UI. The output
 * reader parses each line without the registry lock, applies it under the lock and emits after
 * releasing it. The stderr drain fills a StderrTail shared with the exit waiter. That waiter reaps
 * the process, gives the drain up to half a second to finish, and only then works out the exit
 * error and marks the chat ended.
 */
#include "chat/claude_stream.h"

#include <simdjson.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "chat/line_reader.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::size_t kTailBytes = 2000;
constexpr std::size_t kErrorChars = 300;
constexpr auto kExitPoll = std::chrono::milliseconds(400);

// A missing member and one that is not a string both give an empty view. The view points into the
// parser's memory, so callers copy what they keep.
std::string_view string_member(simdjson::dom::object obj, std::string_view key) {
  std::string_view v;
  if (obj[key].get(v) != simdjson::SUCCESS) return {};
  return v;
}

// The name of the last tool call wins, then the label for text, then the one for thinking. Blocks
// text, tool_use "Read", tool_use "Bash" give "Bash".
std::string assistant_activity(simdjson::dom::object line) {
  simdjson::dom::array content;
  simdjson::dom::object message;
  if (line["message"].get(message) != simdjson::SUCCESS || message["content"].get(content) != simdjson::SUCCESS ||
      content.size() == 0) {
    return "생각하는 중";
  }
  // Copied to a vector because the array's own iterator only moves forward, and the search for the
  // last tool call runs from the back.
  std::vector<simdjson::dom::element> blocks(content.begin(), content.end());
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    simdjson::dom::object block;
    if (it->get(block) != simdjson::SUCCESS || string_member(block, "type") != "tool_use") continue;
    std::string_view name;
    if (block["name"].get(name) == simdjson::SUCCESS) return std::string(name);
    break;  // the last tool call has no name: fall back to the text rule
  }
  for (const auto& el : blocks) {
    simdjson::dom::object block;
    if (el.get(block) == simdjson::SUCCESS && string_member(block, "type") == "text") return "답하는 중";
  }
  return "생각하는 중";
}

// Each thread reuses one parser. Its document lasts only until the next parse, which is why the
// returned line owns its strings.
std::optional<ClaudeStreamLine> parse_valid(std::string_view bytes) {
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element doc;
  const simdjson::error_code err = parser.parse(bytes.data(), bytes.size()).get(doc);
  if (err == simdjson::UTF8_ERROR) {
    // Claude Code writes UTF-8; a stray byte must not stop the reader (the
    // child would block on a full pipe), so the line is read with U+FFFD.
    const std::string mended = utf8_lossy(bytes);
    // The mended text is valid UTF-8, so the second call does not come back here.
    return parse_valid(mended);
  }
  if (err != simdjson::SUCCESS) return std::nullopt;
  ClaudeStreamLine line;
  simdjson::dom::object obj;
  // The empty type matches no branch of apply_claude_line, so such a line only refreshes
  // last_event.
  if (doc.get(obj) != simdjson::SUCCESS) return line;  // JSON, but of no kind
  line.type = std::string(string_member(obj, "type"));
  if (line.type == "system" || line.type == "result") line.subtype = std::string(string_member(obj, "subtype"));
  if (line.type == "result") {
    bool is_error = false;
    line.is_error = obj["is_error"].get(is_error) == simdjson::SUCCESS && is_error;
    const std::string_view result = string_member(obj, "result");
    if (!result.empty()) line.result_text = std::string(result);
  }
  if (line.type == "assistant") line.activity = assistant_activity(obj);
  return line;
}

std::string spaced(std::string s) {
  for (char& c : s) {
    if (c == '_') c = ' ';
  }
  return s;
}

// The result text is preferred; without one the subtype serves, so "error_during_execution" shows
// as "error during execution".
void record_error(ChatInfo& c, const ClaudeStreamLine& line) {
  const std::string text = line.result_text ? *line.result_text : spaced(line.subtype);
  c.error = std::string(utf8_prefix(text, kErrorChars));
}

}  // namespace

std::optional<ClaudeStreamLine> parse_claude_line(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  return parse_valid(bytes);
}

bool apply_claude_line(ChatInfo& c, const ClaudeStreamLine& line, int64_t now_ms) {
  c.last_event = now_ms;
  if (line.type == "user") return true;
  if (line.type == "assistant") {
    c.activity = line.activity;
    return true;
  }
  if (line.type == "system") {
    if (line.subtype != "init") return false;
    c.busy = true;
    c.interrupt_requested = false;
    // An init line opens a turn and takes one waiting message off the count; the check keeps the
    // count from passing below zero.
    if (c.queued > 0) --c.queued;
    c.activity = "생각하는 중";
    c.error.reset();
    return true;
  }
  if (line.type == "result") {
    // With messages still queued the chat stays busy between turns: one queued leaves it busy,
    // none ends it.
    c.busy = c.queued > 0;
    c.activity.reset();
    // Read before the flag is cleared. A turn the user interrupted may end as a failure, and that
    // is not shown as an error.
    const bool interrupted = c.interrupt_requested;
    c.interrupt_requested = false;
    // A result without the error flag still counts as failed when its subtype is neither empty nor
    // "success".
    if (line.is_error) {
      if (!interrupted) record_error(c, line);
    } else if (line.subtype != "success" && !line.subtype.empty() && !interrupted) {
      record_error(c, line);
    }
    return true;
  }
  return false;
}

void cap_tail(std::string& tail, std::size_t cap) {
  if (tail.size() <= cap) return;
  // The loop below skips continuation bytes (10xxxxxx). Cutting the 6 bytes of "가나" to 4 starts at
  // 2, inside "가", and moves to 3, which leaves "나".
  std::size_t cut = tail.size() - cap;
  while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
  tail.erase(0, cut);
}

void StderrTail::append(std::string_view chunk) {
  const std::string text = utf8_lossy(chunk);
  std::lock_guard<std::mutex> lock(mu_);
  tail_ += text;
  cap_tail(tail_, kTailBytes);
}

void StderrTail::finish() {
  std::lock_guard<std::mutex> lock(mu_);
  finished_ = true;
  cv_.notify_all();
}

// The predicate covers a finish() that came before the wait. A timeout is not reported; the caller
// uses whatever the tail holds.
void StderrTail::wait_finished(int ms) const {
  UniqueLock lock(mu_);
  cv_.wait_for(lock.native(), std::chrono::milliseconds(ms), [this]() REQUIRES(mu_) { return finished_; });
}

std::string StderrTail::text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tail_;
}

std::optional<std::string> claude_exit_error(const ExitFacts& facts, bool has_error, const std::string& tail) {
  if ((facts.code == 0 && !facts.signalled) || facts.signalled || has_error) return std::nullopt;
  const std::string_view trimmed = trim_unicode(tail);
  std::string_view last;
  std::size_t start = 0;
  // Without another newline `end` is the size, so start passes it and the loop stops. An empty
  // tail runs once and leaves `last` empty.
  while (start <= trimmed.size()) {
    std::size_t end = trimmed.find('\n', start);
    if (end == std::string_view::npos) end = trimmed.size();
    std::string_view line = trimmed.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) last = line;
    start = end + 1;
  }
  if (!last.empty()) return std::string(utf8_prefix(last, kErrorChars));
  return "Claude Code 가 멈췄어요(코드 " + std::to_string(facts.code) + ")";
}

void read_claude_stream(ChatDeps deps, uint32_t id, std::string sid, UniqueFd out) {
  LineReader reader(out.get());
  std::string line;
  while (reader.next(line) == LineReader::Got::kLine) {
    const std::optional<ClaudeStreamLine> parsed = parse_claude_line(line);
    if (!parsed) continue;
    bool notify = false;
    {
      std::lock_guard<std::mutex> lock(deps.chats.mu);
      const auto it = deps.chats.entries.find(id);
      // The chat is gone, but reading goes on so that the child does not block on a full pipe.
      if (it == deps.chats.entries.end()) continue;
      notify = apply_claude_line(it->second.info, *parsed, now_ms());
    }
    if (notify) {
      emit_chat_changed(deps.app, id, sid);
      emit_chat_list(deps.chats, deps.app);
    }
  }
}

void drain_chat_stderr(std::shared_ptr<StderrTail> tail, UniqueFd err) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(err.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a lasting read error both end the drain; finish() still runs, so the exit
    // waiter need not sit out its time.
    if (n <= 0) break;
    tail->append(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  tail->finish();
}

std::vector<ChatEntry> mark_chat_ended(Chats& chats, uint32_t id, int64_t now_ms) {
  const auto it = chats.entries.find(id);
  if (it != chats.entries.end()) {
    ChatInfo& c = it->second.info;
    c.exited = now_ms;
    c.busy = false;
    c.activity.reset();
    if (it->second.input) it->second.input->close();
  }
  return prune_ended_chats(chats);
}

void wait_chat_exit(ChatDeps deps, uint32_t id, std::string sid, std::shared_ptr<ChildProcess> process,
                    std::shared_ptr<StderrTail> tail) {
  std::optional<int> status;
  while (!(status = process->wait())) std::this_thread::sleep_for(kExitPoll);  // a failed wait tries again
  const ExitFacts facts = exit_facts(*status);
  // The drain may still be appending the last words; the tail is read once.
  tail->wait_finished(500);
  const std::string tail_text = tail->text();
  std::vector<ChatEntry> removed;
  {
    std::lock_guard<std::mutex> lock(deps.chats.mu);
    const auto it = deps.chats.entries.find(id);
    if (it != deps.chats.entries.end()) {
      ChatInfo& c = it->second.info;
      // A close the user asked for counts like an error already shown: the exit code then adds no
      // message.
      const bool excused = c.error.has_value() || c.close_requested;
      // Set before mark_chat_ended, whose pruning can erase this entry and leave `c` dangling.
      if (std::optional<std::string> err = claude_exit_error(facts, excused, tail_text)) c.error = *err;
    }
    removed = mark_chat_ended(deps.chats, id, now_ms());
  }
  removed.clear();
  emit_chat_changed(deps.app, id, sid);
  emit_chat_list(deps.chats, deps.app);
}

}  // namespace velmora
