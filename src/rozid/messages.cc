/*
 * Converts single transcript lines of two agents into the common `Msg` form, and a `Msg` into
 * JSON. Each line is parsed on its own with no state kept between lines, and one that is
 * malformed, too deep or of no interest gives an empty list. `claude_line_messages` may yield
 * several messages, one per content block, while `codex_line_messages` yields at most one. Codex
 * tool calls and their outputs need a second parse, as their JSON can be wrapped inside a string.
 * Most texts are clipped as the message is built.
 */
#include "rozid/messages.h"

#include "rozid/text.h"
#include "util/json_depth.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// Passed to `clip_text` when a message is built. Codex calls and outputs share one limit, while
// claude tool results have a tighter one.
constexpr std::size_t kConversationLimit = 20000;
constexpr std::size_t kThinkingLimit = 4000;
constexpr std::size_t kClaudeResultLimit = 2000;
constexpr std::size_t kCodexToolLimit = 4000;
constexpr const char kImageText[] = "[이미지]";

// Lines nested deeper than any agent writes are treated as malformed, so that
// writing their values later cannot exhaust the stack.
OJson parse_line(std::string_view line) {
  // A discarded value is also what the parser returns for malformed text, so callers need one
  // check for both: it is neither an object nor an array.
  if (!json_nesting_within(line)) return OJson(OJson::value_t::discarded);
  return OJson::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
}

// The pointer looks into `obj` and lives only as long as it does. A member that is present with
// the value null gives a pointer to that null, not nullptr, so callers still have to check the
// type.
const OJson* value_at(const OJson& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() ? &*it : nullptr;
}

bool true_at(const OJson& obj, const char* key) {
  const OJson* v = value_at(obj, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

Msg make_msg(std::string role, std::string kind, std::string text, std::optional<std::string> tool,
             uint64_t ts, bool error) {
  // The values are matched to the members of `Msg` by position, so a change of member order there
  // must be followed here.
  return Msg{std::move(role), std::move(kind), std::move(text), std::move(tool), ts, error};
}

// Takes a plain text as it is, or joins the text and image items of an array by line breaks: text
// "a", an image and text "b" give three lines with the image marker in the middle.
std::string tool_result_text(const OJson& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& item : content) {
    const std::string* type = text_ptr_at(item, "type");
    if (type == nullptr) continue;
    std::string piece;
    if (*type == "text") {
      const std::string* t = text_ptr_at(item, "text");
      if (t == nullptr) continue;
      piece = *t;
    } else if (*type == "image") {
      piece = kImageText;
    } else {
      continue;
    }
    // A flag is used rather than a test for empty output, so an empty first text still gets its
    // line break.
    if (!first) out += '\n';
    out += piece;
    first = false;
  }
  return out;
}

// None means the block is left out: blank text, unknown types and injected text. The role comes
// from the enclosing line, as blocks are not asked for one.
std::optional<Msg> claude_block_message(const OJson& block, const std::string& role, uint64_t ts) {
  const std::string* type = text_ptr_at(block, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "text") {
    const std::string* t = text_ptr_at(block, "text");
    if (t == nullptr || is_blank(*t)) return std::nullopt;
    // Only user text is tested for injection; an assistant text that looks the same is kept.
    if (role == "user" && is_claude_injected(*t)) return std::nullopt;
    return make_msg(role, "text", clip_text(*t, kConversationLimit), std::nullopt, ts, false);
  }
  if (*type == "image") return make_msg(role, "text", kImageText, std::nullopt, ts, false);
  if (*type == "thinking") {
    const std::string* t = text_ptr_at(block, "thinking");
    if (t == nullptr || is_blank(*t)) return std::nullopt;
    return make_msg(role, "thinking", clip_text(*t, kThinkingLimit), std::nullopt, ts, false);
  }
  if (*type == "tool_use") {
    const std::string* name = text_ptr_at(block, "name");
    const OJson* input = value_at(block, "input");
    const std::string tool = name != nullptr ? *name : "?";
    // A missing name shows as "?" and a missing input is summarised as null, so the call still
    // appears in the conversation.
    return make_msg(role, "tool", summarize_tool_input(name != nullptr ? *name : "?",
                                                       input != nullptr ? *input : OJson(nullptr)),
                    tool, ts, false);
  }
  // A result is kept even when its text is empty, so a tool that printed nothing still leaves its
  // message and its error flag.
  if (*type == "tool_result") {
    const OJson* content = value_at(block, "content");
    const OJson* is_error = value_at(block, "is_error");
    const bool error = is_error != nullptr && is_error->is_boolean() && is_error->get<bool>();
    return make_msg(role, "result",
                    clip_text(content != nullptr ? tool_result_text(*content) : std::string(),
                              kClaudeResultLimit),
                    std::nullopt, ts, error);
  }
  return std::nullopt;
}

// Goes by the presence of a "text" member and ignores the item's type, which lets messages and
// reasoning summaries share it.
std::string content_texts(const OJson& list) {
  std::string out;
  bool first = true;
  for (const auto& item : list) {
    const std::string* t = text_ptr_at(item, "text");
    if (t == nullptr) continue;
    if (!first) out += '\n';
    out += *t;
    first = false;
  }
  return out;
}

// Joins with blanks and adds no quotes: "ls" and "a b" give "ls a b", so the result cannot be
// split back into the same arguments.
std::string join_command(const OJson& list) {
  std::string out;
  bool first = true;
  for (const auto& item : list) {
    if (!item.is_string()) continue;
    if (!first) out += ' ';
    out += item.get_ref<const std::string&>();
    first = false;
  }
  return out;
}

std::string plan_step_lines(const OJson& plan) {
  std::string out;
  bool first = true;
  for (const auto& item : plan) {
    const std::string* step = text_ptr_at(item, "step");
    if (step == nullptr) continue;
    const std::string* status = text_ptr_at(item, "status");
    if (!first) out += '\n';
    // Only "completed" gets the tick; any other status, or none, gets the dot.
    out += status != nullptr && *status == "completed" ? "✓" : "·";
    out += ' ';
    out += *step;
    first = false;
  }
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

// The fallback is for an absent text only; a present but empty one is returned empty.
std::string text_or(const OJson& obj, const char* key, std::string_view fallback) {
  const std::string* t = text_ptr_at(obj, key);
  return t != nullptr ? *t : std::string(fallback);
}

}  // namespace

OJson msg_json(const Msg& msg) {
  OJson o = OJson::object();
  o["role"] = msg.role;
  o["kind"] = msg.kind;
  o["text"] = msg.text;
  // The key is written even without a tool, as null, so a reader finds the same members in every
  // message.
  o["tool"] = msg.tool ? OJson(*msg.tool) : OJson(nullptr);
  o["ts"] = msg.ts;
  o["error"] = msg.error;
  return o;
}

std::vector<Msg> claude_line_messages(std::string_view line) {
  const OJson v = parse_line(line);
  if (!v.is_object()) return {};
  const std::string* type = text_ptr_at(v, "type");
  if (type == nullptr || (*type != "user" && *type != "assistant")) return {};
  if (true_at(v, "isSidechain") || true_at(v, "isMeta")) return {};
  // The line's type doubles as the role. This reference looks into `v`, which must outlive its use
  // below.
  const std::string& role = *type;
  const uint64_t ts = timestamp_ms(v);
  const OJson* message = value_at(v, "message");
  const OJson* content = message != nullptr ? value_at(*message, "content") : nullptr;
  if (content == nullptr) return {};
  std::vector<Msg> out;
  // Content is either one text or an array of blocks. Blocks become messages in their order and
  // all share the line's timestamp; any other type gives an empty list.
  if (content->is_string()) {
    const auto& text = content->get_ref<const std::string&>();
    if (is_blank(text) || is_claude_injected(text)) return {};
    out.push_back(make_msg(role, "text", clip_text(text, kConversationLimit), std::nullopt, ts, false));
  } else if (content->is_array()) {
    for (const auto& block : *content) {
      if (auto m = claude_block_message(block, role, ts)) out.push_back(std::move(*m));
    }
  }
  return out;
}

// Picks the most readable form of a call's arguments: a command first, then plan steps, then the
// whole value as formatted JSON. Arguments that do not parse are returned unchanged.
std::string codex_call_text(std::string_view name, std::string_view arguments) {
  const OJson v = parse_line(arguments);
  if (v.is_discarded()) return std::string(arguments);
  if (v.is_object()) {
    const OJson* cmd = value_at(v, "command");
    // The second key is tried only when the first is absent, not when it holds an unusable type.
    if (cmd == nullptr) cmd = value_at(v, "cmd");
    if (cmd != nullptr) {
      if (cmd->is_string()) return cmd->get<std::string>();
      if (cmd->is_array()) {
        std::vector<std::string> items;
        for (const auto& item : *cmd) {
          if (item.is_string()) items.push_back(item.get<std::string>());
        }
        // Unwraps a shell call: "bash", "-lc", "ls -la" gives just "ls -la", while "git", "status"
        // is joined to "git status". Items that are not text are dropped before the count of three
        // is checked.
        if (items.size() == 3 && (items[1] == "-c" || items[1] == "-lc")) return items[2];
        std::string out;
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i > 0) out += ' ';
          out += items[i];
        }
        return out;
      }
      // A command that is neither text nor array is still shown, as compact JSON.
      return dump_compact(*cmd);
    }
  }
  if (name == "update_plan") {
    const OJson* plan = value_at(v, "plan");
    if (plan != nullptr && plan->is_array()) return plan_step_lines(*plan);
  }
  return dump_pretty(v);
}

// Unwraps in two steps: first the raw text out of an object or a plain string, then, if that text
// is itself a JSON object with an "output" text, the inner text and its exit code. An unusable
// value leaves `raw` empty, which fails to parse and ends as an empty result without failure.
CodexOutput codex_output_text(const OJson& output) {
  std::string raw;
  if (output.is_object()) {
    const OJson* chosen = value_at(output, "content");
    if (chosen == nullptr) chosen = value_at(output, "output");
    if (chosen != nullptr && chosen->is_string()) raw = chosen->get<std::string>();
  } else if (output.is_string()) {
    raw = output.get<std::string>();
  }
  const OJson parsed = parse_line(raw);
  if (parsed.is_object()) {
    const std::string* text = text_ptr_at(parsed, "output");
    if (text != nullptr) {
      bool failed = false;
      const OJson* meta = value_at(parsed, "metadata");
      const OJson* code = meta != nullptr ? value_at(*meta, "exit_code") : nullptr;
      // A missing or non-integer exit code leaves the result marked as not failed.
      if (code != nullptr && code->is_number_integer()) {
        // Unsigned values beyond the signed range do not count as exit codes.
        if (code->is_number_unsigned()) {
          const uint64_t u = code->get<uint64_t>();
          failed = u != 0 && u <= static_cast<uint64_t>(INT64_MAX);
        } else {
          failed = code->get<int64_t>() != 0;
        }
      }
      return {*text, failed};
    }
  }
  constexpr std::string_view kExitPrefix = "Exit code: ";
  // For plain text only the first character after the prefix is looked at: "Exit code: 1" has
  // failed, "Exit code: 0" has not, and a prefix with nothing after it counts as failed. The
  // prefix stays in the returned text.
  const bool failed = raw.starts_with(kExitPrefix) &&
                      (raw.size() == kExitPrefix.size() || raw[kExitPrefix.size()] != '0');
  return {raw, failed};
}

std::vector<Msg> codex_line_messages(std::string_view line) {
  const OJson v = parse_line(line);
  if (!v.is_object()) return {};
  const std::string* type = text_ptr_at(v, "type");
  if (type == nullptr || *type != "response_item") return {};
  const uint64_t ts = timestamp_ms(v);
  const OJson* payload = value_at(v, "payload");
  if (payload == nullptr || !payload->is_object()) return {};
  const std::string* ptype = text_ptr_at(*payload, "type");
  if (ptype == nullptr) return {};
  const OJson& p = *payload;

  if (*ptype == "message") {
    const std::string* role = text_ptr_at(p, "role");
    if (role == nullptr || (*role != "user" && *role != "assistant")) return {};
    const OJson* content = value_at(p, "content");
    // Trimmed before the tests below, so text of only white space counts as empty and leading
    // blanks do not hide an injected text.
    const std::string text = trimmed(content != nullptr && content->is_array() ? content_texts(*content) : "");
    if (text.empty()) return {};
    if (*role == "user" && is_codex_injected(text)) return {};
    return {make_msg(*role, "text", clip_text(text, kConversationLimit), std::nullopt, ts, false)};
  }
  if (*ptype == "reasoning") {
    const OJson* summary = value_at(p, "summary");
    const std::string text = trimmed(summary != nullptr && summary->is_array() ? content_texts(*summary) : "");
    if (text.empty()) return {};
    return {make_msg("assistant", "thinking", clip_text(text, kThinkingLimit), std::nullopt, ts, false)};
  }
  if (*ptype == "function_call") {
    const std::string name = text_or(p, "name", "tool");
    const std::string arguments = text_or(p, "arguments", "");
    // These three names appear as "Bash", so shell calls look alike whichever name the agent used;
    // other names are kept.
    const bool shell = name == "container.exec" || name == "exec_command" || name == "shell";
    return {make_msg("assistant", "tool", clip_text(codex_call_text(name, arguments), kCodexToolLimit),
                     shell ? std::string("Bash") : name, ts, false)};
  }
  if (*ptype == "custom_tool_call") {
    const std::string name = text_or(p, "name", "tool");
    const std::string input = text_or(p, "input", "");
    // The input of a custom call is taken as plain text and is not parsed as JSON.
    return {make_msg("assistant", "tool", clip_text(input, kCodexToolLimit),
                     name == "apply_patch" ? std::string("Edit") : name, ts, false)};
  }
  if (*ptype == "web_search_call") {
    const OJson* action = value_at(p, "action");
    const std::string query = action != nullptr ? text_or(*action, "query", "") : std::string();
    // The message is made even when no query was found, so the search still shows.
    return {make_msg("assistant", "tool", query, std::string("WebSearch"), ts, false)};
  }
  if (*ptype == "local_shell_call") {
    const OJson* action = value_at(p, "action");
    const OJson* command = action != nullptr ? value_at(*action, "command") : nullptr;
    // The arguments are joined as they are; the unwrapping of `codex_call_text` is not applied
    // here.
    const std::string text = command != nullptr && command->is_array() ? join_command(*command) : "";
    return {make_msg("assistant", "tool", clip_text(text, kCodexToolLimit), std::string("Bash"), ts, false)};
  }
  if (*ptype == "function_call_output" || *ptype == "custom_tool_call_output") {
    const OJson* output = value_at(p, "output");
    CodexOutput out = codex_output_text(output != nullptr ? *output : OJson(nullptr));
    const std::string text = trimmed(out.text);
    // Unlike a claude tool result, an output with no visible text gives no message at all.
    if (text.empty()) return {};
    return {make_msg("user", "result", clip_text(text, kCodexToolLimit), std::nullopt, ts, out.failed)};
  }
  return {};
}

}  // namespace velmora
