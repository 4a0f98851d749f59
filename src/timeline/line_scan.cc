/*
 * Turns one transcript line at a time into changes to a file's index entry. A single pass over the
 * line's quotes collects bit marks, and these choose the path: title line, user line, assistant
 * line or nothing. A timed user or assistant line first extends the activity spans, then fills a
 * missing session id or folder, and only then is searched for events and goals. Lines must come in
 * file order, since spans, events and goals build on what earlier lines left in the entry.
 */
#include "timeline/line_scan.h"

#include <simdjson.h>
#include <string.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "timeline/cache.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// Ten minutes: a timed line at most this long after the newest span's end extends that span, a
// later one opens a new span.
constexpr int64_t kSpanGapMs = 600'000;

bool has(std::string_view line, std::string_view mark) {
  return ::memmem(line.data(), line.size(), mark.data(), mark.size()) != nullptr;
}

// The marks a line holds, found in one pass over its quotes: every mark but
// the answer phrase begins or ends with a double quote, so testing the bytes
// at each quote finds every occurrence. Separate searches cost one pass over
// the line per mark, and a cold scan tests up to a dozen marks a line.
enum Mark : uint32_t {
  // scan_transcript_line wants the type and role marks together; one of a pair alone does not make
  // a line an assistant or user line.
  kAssistantType = 1u << 0,
  kAssistantRole = 1u << 1,
  kUserType = 1u << 2,
  kUserRole = 1u << 3,
  kCustomTitle = 1u << 4,
  kAiTitle = 1u << 5,
  kSidechain = 1u << 6,
  kToolResult = 1u << 7,
  kErrorFlag = 1u << 8,
  kMeta = 1u << 9,
  kCompactSummary = 1u << 10,
  kApiError = 1u << 11,
  kQuestionTool = 1u << 12,
  kTodoTool = 1u << 13,  // any of the to-do, task and plan tools
};

struct Marks {
  uint32_t bits = 0;
  std::size_t time_at = std::string_view::npos;  // the last time mark
  // With bits 1 (kAssistantType alone), any(3) holds but all(3) does not.
  bool any(uint32_t m) const { return (bits & m) != 0; }
  bool all(uint32_t m) const { return (bits & m) == m; }
};

// Thirteen bytes with the leading quote, so the value starts 13 bytes after the position
// find_marks stores.
constexpr std::string_view kTimeMark = "\"timestamp\":\"";

// `rest` starts just after a quote.
uint32_t marks_after_quote(std::string_view rest) {
  struct Row {
    std::string_view text;  // without the leading quote
    uint32_t mark;
  };
  // The rows are grouped by first letter, so that the switch below leaves at most five candidates
  // per quote. A new mark must go into the table of its own first letter or it is never found, and
  // needs at least three bytes, since the loop reads rest[1] and rest[2] once the length fits.
  static constexpr Row kT[] = {{"type\":\"assistant\"", kAssistantType}, {"type\":\"user\"", kUserType},
                               {"tool_result\"", kToolResult}};
  static constexpr Row kR[] = {{"role\":\"assistant\"", kAssistantRole}, {"role\":\"user\"", kUserRole}};
  static constexpr Row kI[] = {{"isSidechain\":true", kSidechain}, {"is_error\":true", kErrorFlag},
                               {"isMeta\":true", kMeta}, {"isCompactSummary\":true", kCompactSummary},
                               {"isApiErrorMessage\":true", kApiError}};
  static constexpr Row kN[] = {{"name\":\"AskUserQuestion\"", kQuestionTool}, {"name\":\"TodoWrite\"", kTodoTool},
                               {"name\":\"TaskCreate\"", kTodoTool}, {"name\":\"TaskUpdate\"", kTodoTool}};
  static constexpr Row kC[] = {{"customTitle\"", kCustomTitle}};
  static constexpr Row kA[] = {{"aiTitle\"", kAiTitle}};
  if (rest.empty()) return 0;
  std::span<const Row> rows;
  switch (rest[0]) {
    case 't': rows = kT; break;
    case 'r': rows = kR; break;
    case 'i': rows = kI; break;
    case 'n': rows = kN; break;
    case 'c': rows = kC; break;
    case 'a': rows = kA; break;
    default: return 0;
  }
  uint32_t out = 0;
  for (const Row& r : rows) {
    // Most quotes open other keys and values: two bytes settle nearly all
    // of them before a full comparison.
    if (rest.size() >= r.text.size() && rest[1] == r.text[1] && rest[2] == r.text[2] && rest.starts_with(r.text)) {
      out |= r.mark;
    }
  }
  return out;
}

// Quotes inside a JSON string carry a backslash, so transcript text quoted within a message does
// not match: a backslash stands before its next quote, and no mark contains one.
Marks find_marks(std::string_view line) {
  static constexpr std::string_view kPlan = "update_plan";  // then a quote
  Marks m;
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  for (const char* q = begin; q < end;) {
    q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
    if (q == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(q - begin);
    const std::string_view rest = line.substr(at + 1);
    m.bits |= marks_after_quote(rest);
    if (!rest.empty() && rest[0] == 't' && rest.starts_with(kTimeMark.substr(1))) m.time_at = at;
    // This name is matched backwards from its closing quote, so a longer tool name that ends in it
    // counts too, in step with the ends_with test in update_goals.
    if (at >= kPlan.size() && begin[at - 1] == 'n' && line.substr(at - kPlan.size(), kPlan.size()) == kPlan) {
      m.bits |= kTodoTool;
    }
    ++q;
  }
  return m;
}

bool text_has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The line's time: the value after the last "timestamp" mark, found at `at`.
std::optional<int64_t> line_time(std::string_view line, std::size_t at) {
  if (at == std::string_view::npos) return std::nullopt;
  // A value without a closing quote or not in UTF-8 gives no time, and scan_transcript_line then
  // drops the whole line.
  const std::size_t begin = at + kTimeMark.size();
  const std::size_t end = line.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view value = line.substr(begin, end - begin);
  if (!is_valid_utf8(value)) return std::nullopt;
  return parse_rfc3339_ms(value);
}

// Lines at 1,000, 301,000 and 901,001 ms give two spans: the second line comes 300,000 ms after
// the first and extends its span to 301,000, while the third comes 600,001 ms later and opens a
// new one.
void note_time(FileIdx& e, int64_t t) {
  // Zero means no timed line yet, so the first time replaces it whatever its value.
  if (e.first == 0 || e.first > t) e.first = t;
  if (e.last < t) e.last = t;
  // A time before the newest span's start gets a span of its own; older spans are not searched, so
  // the list is not sorted by time and its spans may overlap.
  if (e.spans.empty() || t < e.spans.back().first) {
    e.spans.emplace_back(t, t);
    return;
  }
  auto& last = e.spans.back();
  // Saturating: a gap too wide for 64 bits is simply a new span.
  int64_t gap = 0;
  if (__builtin_sub_overflow(t, last.second, &gap) || gap > kSpanGapMs) {
    e.spans.emplace_back(t, t);
  } else {
    // A time inside the span gives a gap of zero or less and must not pull the end back.
    last.second = std::max(last.second, t);
  }
}

// Reads "sessionId", "cwd" and "gitBranch" of the line's object, skipping
// every other member; nothing changes when one of them is of another type or
// given twice, or text follows the object.
void read_head(FileIdx& e, std::string_view line) {
  // Kept per thread so that its buffers are reused from line to line.
  thread_local simdjson::ondemand::parser parser;
  // simdjson may read some bytes past the end of its input, so it gets a padded copy of the line.
  const simdjson::padded_string padded(line);
  simdjson::ondemand::document doc;
  if (parser.iterate(padded).get(doc) != simdjson::SUCCESS) return;
  simdjson::ondemand::object obj;
  if (doc.get_object().get(obj) != simdjson::SUCCESS) return;
  // The values wait here until the whole object has been read, which is why a return halfway
  // leaves the entry untouched.
  std::optional<std::string> sid, cwd, branch;
  for (auto field : obj) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return;
    std::optional<std::string>* slot = key == "sessionId" ? &sid : key == "cwd" ? &cwd : key == "gitBranch" ? &branch : nullptr;
    if (slot == nullptr) continue;  // the iteration skips the value
    if (slot->has_value()) return;
    std::string_view text;
    if (field.value().get_string().get(text) != simdjson::SUCCESS) return;
    *slot = std::string(text);
  }
  const char* rest = nullptr;
  if (doc.current_location().get(rest) == simdjson::SUCCESS) return;  // text after the object
  // An empty value does not erase what an earlier line gave.
  if (sid && !sid->empty()) e.sid = *sid;
  if (cwd && !cwd->empty()) e.cwd = *cwd;
  if (branch && !branch->empty()) e.branch = *branch;
}

// The result points into v and is valid only as long as v lives. The path is tested first because
// at() throws when it is missing.
const Json* at_pointer(const Json& v, const char* pointer) {
  const Json::json_pointer p(pointer);
  return v.contains(p) ? &v.at(p) : nullptr;
}

// Items without a text add nothing, not even a line feed. The flag, rather than a test for an
// empty result, decides on the separator, so an empty first text still counts: "" and "b" give a
// line feed and then "b".
std::string join_texts(const Json& items, bool text_type_only) {
  std::string out;
  bool first = true;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    if (text_type_only && text_at(item, "type") != "text") continue;
    const std::string* t = text_ptr_at(item, "text");
    if (t == nullptr) continue;
    if (!first) out += '\n';
    first = false;
    out += *t;
  }
  return out;
}

// The content is either one string or a list of blocks, of which only those of type "text" are
// read. Any other shape gives an empty text, which user_line drops.
std::string message_text(const Json& line) {
  const Json* content = at_pointer(line, "/message/content");
  if (content == nullptr) return {};
  if (content->is_string()) return content->get<std::string>();
  if (content->is_array()) return join_texts(*content, true);
  return {};
}

// The second index runs one character ahead and the first follows only past white space, so the
// cut falls on the start of the first other character.
std::string_view skip_space(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t next = i;
    if (!is_unicode_space(utf8_next(t, next))) break;
    i = next;
  }
  return t.substr(i);
}

bool starts_with_any(std::string_view t, std::initializer_list<std::string_view> heads) {
  for (const std::string_view h : heads) {
    if (t.starts_with(h)) return true;
  }
  return false;
}

// The text between `open` and whichever of `close`, a second `open` or the
// end comes first, trimmed; none when `open` is absent.
std::optional<std::string> tag_text(std::string_view t, std::string_view open, std::string_view close) {
  const std::size_t at = t.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = t.substr(at + open.size());
  // npos is the largest value, so the minimum picks whichever mark exists; with neither, the rest
  // of the text is taken.
  const std::size_t end = std::min(rest.find(close), rest.find(open));
  return std::string(trim_unicode(rest.substr(0, end)));
}

// A missing tag counts as empty, so a command without arguments still yields its name. The limit
// of 200 applies to name and arguments together.
std::string command_text(std::string_view t) {
  const std::string name = tag_text(t, "<command-name>", "</command-name>").value_or("");
  const std::string args = tag_text(t, "<command-args>", "</command-args>").value_or("");
  return clip_chars(name + " " + args, 200);
}

// Tells a refused request from a real failure, so that user_line leaves refusals out of the error
// events. The first two phrases must open the text, white space aside; the others may stand
// anywhere in it.
bool filtered_error(std::string_view text) {
  const std::string_view t = skip_space(text);
  if (t.starts_with("The user doesn't want to proceed") || t.starts_with("User rejected")) return true;
  if (text_has(t, "Permission to use") && text_has(t, "denied")) return true;
  return text_has(t, "벨모라(Velmora) 앱에서 이 요청을 거절") || text_has(t, "소르바네(Sorvane) 앱에서 이 요청을 거절");
}

void push_event(FileIdx& e, int64_t t, const char* kind, std::string text) {
  e.events.push_back(Ev{t, kind, std::move(text)});
}

// The last member named `key` of `obj` (a repeated key counts with its last
// value, as in the tree parse), or none.
std::optional<simdjson::dom::element> last_member(simdjson::dom::object obj, std::string_view key) {
  std::optional<simdjson::dom::element> found;
  for (const simdjson::dom::key_value_pair kv : obj) {
    if (kv.key == key) found = kv.value;
  }
  return found;
}

// None also when the last value is not a string, even if an earlier one under the same key was.
// The view points into the parser's storage, so it must be copied before the next parse.
std::optional<std::string_view> last_text(simdjson::dom::object obj, std::string_view key) {
  const std::optional<simdjson::dom::element> v = last_member(obj, key);
  std::string_view s;
  if (!v || v->get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
  return s;
}

// A prompt line read with simdjson's validating parser: most user lines are
// prompts, and building a full JSON tree for each was most of a cold scan's
// time. Sets the branch and folder and fills `text` with the message text;
// false when simdjson refuses the line (then the tree parse decides, so JSON
// that simdjson alone rejects, such as a number beyond a double, reads the
// same as before).
bool read_prompt_fast(FileIdx& e, std::string_view line, std::string& text) {
  // The parsed document belongs to this parser and ends with the thread's next parse, so whatever
  // is kept is copied into the entry or the text.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element doc;
  // The line has no padding of its own; by default simdjson copies such input into a padded
  // buffer. Failing here comes before any change, so the caller's fallback starts from an
  // untouched entry and an empty text.
  if (parser.parse(line.data(), line.size()).get(doc) != simdjson::SUCCESS) return false;
  simdjson::dom::object obj;
  if (doc.get_object().get(obj) != simdjson::SUCCESS) return true;  // no members, no text
  // Branch and folder are taken before the message is looked at, so a line without usable text
  // still updates them.
  if (const auto b = last_text(obj, "gitBranch"); b && !b->empty()) e.branch = std::string(*b);
  if (const auto c = last_text(obj, "cwd"); c && !c->empty()) e.cwd = std::string(*c);
  simdjson::dom::object message;
  const std::optional<simdjson::dom::element> m = last_member(obj, "message");
  if (!m || m->get_object().get(message) != simdjson::SUCCESS) return true;
  const std::optional<simdjson::dom::element> content = last_member(message, "content");
  if (!content) return true;
  std::string_view whole;
  if (content->get_string().get(whole) == simdjson::SUCCESS) {
    text.assign(whole);
    return true;
  }
  simdjson::dom::array items;
  if (content->get_array().get(items) != simdjson::SUCCESS) return true;
  bool first = true;
  for (const simdjson::dom::element item : items) {
    simdjson::dom::object io;
    if (item.get_object().get(io) != simdjson::SUCCESS) continue;
    // The same choice and joining as join_texts with text_type_only, so that both ways of reading
    // a prompt give one result.
    if (last_text(io, "type") != std::optional<std::string_view>("text")) continue;
    const std::optional<std::string_view> part = last_text(io, "text");
    if (!part) continue;
    if (!first) text += '\n';
    first = false;
    text += *part;
  }
  return true;
}

void user_line(FileIdx& e, std::string_view line, const Marks& marks, int64_t t) {
  // A line with a tool result yields only answers and errors, never a prompt.
  if (marks.any(kToolResult)) {
    const bool answered = has(line, "has answered your question");
    // Tool results that neither failed nor answer a question end here without the cost of a parse.
    if (!marks.any(kErrorFlag) && !answered) return;
    const Json v = parse_json_or_discarded(line);
    if (v.is_discarded()) return;
    const Json* content = at_pointer(v, "/message/content");
    if (content == nullptr || !content->is_array()) return;
    for (const Json& item : *content) {
      if (!item.is_object() || text_at(item, "type") != "tool_result") continue;
      const auto flag = item.find("is_error");
      const bool is_error = flag != item.end() && flag->is_boolean() && flag->get<bool>();
      std::string text;
      if (const auto c = item.find("content"); c != item.end()) {
        if (c->is_string()) text = c->get<std::string>();
        else if (c->is_array()) text = join_texts(*c, false);
      }
      // The phrase was found somewhere in the line, so each item is tested for it again. An answer
      // wins over the error flag.
      if (answered && text_has(text, "has answered your question")) {
        static constexpr std::string_view kLead = "User has answered your questions:";
        // Each copy of the lead is cut before clipping, so that the 240 characters go to the
        // answers themselves.
        for (std::size_t at; (at = text.find(kLead)) != std::string::npos;) text.erase(at, kLead.size());
        push_event(e, t, "answer", clip_chars(text, 240));
      } else if (is_error && !filtered_error(text)) {
        push_event(e, t, "error", clip_chars(text, 240));
      }
    }
    return;
  }
  // Such lines give no prompt, though their time has already been counted in the spans.
  if (marks.any(kMeta | kCompactSummary)) return;
  std::string raw;
  if (!read_prompt_fast(e, line, raw)) {
    const Json v = parse_json_or_discarded(line);
    if (v.is_discarded()) return;
    if (std::string b = text_at(v, "gitBranch"); !b.empty()) e.branch = std::move(b);
    if (std::string c = text_at(v, "cwd"); !c.empty()) e.cwd = std::move(c);
    raw = message_text(v);
  }
  const std::string_view text = skip_space(raw);
  if (text.empty()) return;
  // The order of these tests matters: a text opening with the command-name tag also matches the
  // "<command-" prefix further down and would be dropped if that were tested first.
  if (text.starts_with("[Request interrupted")) {
    push_event(e, t, "stop", "중단");
  } else if (text_has(text, "<command-name>")) {
    push_event(e, t, "prompt", command_text(text));
  } else if (!starts_with_any(text, {"<local-command", "<system-reminder", "Caveat:", "<command-",
                                     "<task-notification", "<bash-"})) {
    push_event(e, t, "prompt", clip_chars(text, 300));
  }
}

// A missing or unknown status counts as pending.
std::string status_of(const Json& item) {
  const std::string* s = text_ptr_at(item, "status");
  if (s == nullptr) return "pending";
  if (*s == "completed" || *s == "done") return "completed";
  if (*s == "in_progress") return "in_progress";
  return "pending";
}

// A member that is a text with something other than white space in it.
const std::string* solid_text(const Json& o, const char* key) {
  const std::string* t = text_ptr_at(o, key);
  return t != nullptr && !is_blank(*t) ? t : nullptr;
}

// The id is the item's position in the given list, counted from 1 with skipped items included: a
// blank first item and a good second one give a single goal with id "2".
std::vector<Goal> goals_from(const Json& items, bool active_form_too) {
  std::vector<Goal> out;
  std::size_t pos = 0;
  for (const Json& item : items) {
    ++pos;
    if (!item.is_object()) continue;
    const std::string* text = solid_text(item, "content");
    if (text == nullptr && active_form_too) text = solid_text(item, "activeForm");
    if (text == nullptr) continue;
    out.push_back(Goal{std::to_string(pos), clip_chars(*text, 160), status_of(item)});
  }
  return out;
}

// A non-negative integer n with 1 <= n <= count, as a 0-based index.
std::optional<std::size_t> goal_index(const Json& v, std::size_t count) {
  // With a count of 3, the number 3 gives index 2, while 0, 4, -1 and 1.0 give none.
  if (!v.is_number_unsigned()) return std::nullopt;
  const uint64_t n = v.get<uint64_t>();
  if (n < 1 || n > count) return std::nullopt;
  return static_cast<std::size_t>(n - 1);
}

void update_goals(FileIdx& e, const std::string& name, const Json& input, int64_t t) {
  if (name == "TodoWrite") {
    const auto todos = input.is_object() ? input.find("todos") : input.end();
    if (!input.is_object() || todos == input.end() || !todos->is_array()) return;
    e.goals = goals_from(*todos, true);
    e.goals_at = t;
  } else if (name == "TaskCreate") {
    if (!input.is_object()) return;
    const std::string* text = solid_text(input, "subject");
    if (text == nullptr) text = solid_text(input, "description");
    if (text == nullptr) text = solid_text(input, "activeForm");
    if (text == nullptr) return;
    // The counter stops at its maximum instead of wrapping to 0. Ids come from it and not from the
    // list's size, so a deleted task's number is not given out again: after 1, 2 and 3 with 2
    // deleted, the next is 4.
    if (e.goal_seq < UINT32_MAX) ++e.goal_seq;
    e.goals.push_back(Goal{std::to_string(e.goal_seq), clip_chars(*text, 160), "pending"});
    e.goals_at = t;
  } else if (name == "TaskUpdate") {
    if (!input.is_object()) return;
    const auto tid = input.find("taskId");
    if (tid == input.end()) return;
    std::string id;
    // Ids are compared as text, so the string "3" and the number 3 name the same task.
    if (tid->is_string()) id = tid->get<std::string>();
    else if (tid->is_number_integer()) id = tid->dump();
    else if (tid->is_number()) id = tid->dump();
    else return;
    const std::string* status = text_ptr_at(input, "status");
    if (status != nullptr && *status == "deleted") {
      std::erase_if(e.goals, [&](const Goal& g) { return g.id == id; });
    } else {
      for (Goal& g : e.goals) {
        if (g.id != id) continue;
        // Tested first because status_of turns a missing status into "pending", which would reset
        // a goal when only its subject changes.
        if (status != nullptr && !status->empty()) g.status = status_of(input);
        if (const std::string* subject = solid_text(input, "subject")) g.text = clip_chars(*subject, 160);
        break;
      }
    }
    e.goals_at = t;
  } else if (name.ends_with("update_plan")) {
    if (!input.is_object()) {
      e.goals_at = t;
      return;
    }
    if (const auto items = input.find("items"); items != input.end() && items->is_array()) {
      e.goals = goals_from(*items, false);
    }
    // Completes the first goal in progress, then starts the first pending one: completed,
    // in_progress, pending becomes completed, completed, in_progress. This works on the new list
    // when the same call brought one.
    if (const auto adv = input.find("advance"); adv != input.end() && adv->is_boolean() && adv->get<bool>()) {
      for (Goal& g : e.goals) {
        if (g.status == "in_progress") {
          g.status = "completed";
          break;
        }
      }
      for (Goal& g : e.goals) {
        if (g.status == "pending") {
          g.status = "in_progress";
          break;
        }
      }
    }
    if (const auto done = input.find("done"); done != input.end() && done->is_array()) {
      for (const Json& n : *done) {
        if (const auto i = goal_index(n, e.goals.size())) e.goals[*i].status = "completed";
      }
    }
    // Applied last, so a goal named under both "done" and "start" ends in progress.
    if (const auto start = input.find("start"); start != input.end()) {
      if (const auto i = goal_index(*start, e.goals.size())) e.goals[*i].status = "in_progress";
    }
    e.goals_at = t;
  }
}

// Ordinary replies return before any parse; only API errors, questions and goal tools need the
// tree.
void assistant_line(FileIdx& e, std::string_view line, const Marks& marks, int64_t t) {
  const bool api_error = marks.any(kApiError);
  const bool question = marks.any(kQuestionTool);
  const bool todo = marks.any(kTodoTool);
  if (!api_error && !question && !todo) return;
  const Json v = parse_json_or_discarded(line);
  if (v.is_discarded()) return;
  // Pushed before the content is required to be a list, since an error's message may be a plain
  // string.
  if (api_error) push_event(e, t, "error", clip_chars("API: " + message_text(v), 240));
  const Json* content = at_pointer(v, "/message/content");
  if (content == nullptr || !content->is_array()) return;
  if (question) {
    for (const Json& item : *content) {
      if (!item.is_object() || text_at(item, "name") != "AskUserQuestion") continue;
      // Only the first question of a call is shown; a fixed word stands in when it is missing or
      // not a string.
      const Json* q = at_pointer(item, "/input/questions/0/question");
      const std::string text = q != nullptr && q->is_string() ? q->get<std::string>() : std::string("질문");
      push_event(e, t, "question", clip_chars(text, 240));
    }
  }
  if (todo) {
    // Items are applied in message order, so a task created by one call can be updated by a later
    // call in the same message.
    for (const Json& item : *content) {
      if (!item.is_object() || text_at(item, "type") != "tool_use") continue;
      const auto input = item.find("input");
      if (input == item.end()) continue;
      update_goals(e, text_at(item, "name"), *input, t);
    }
  }
}

}  // namespace

void scan_transcript_line(FileIdx& e, std::string_view line) {
  const Marks marks = find_marks(line);
  const bool assistant = marks.all(kAssistantType | kAssistantRole);
  const bool user = !assistant && marks.all(kUserType | kUserRole);
  if (!assistant && !user) {
    // Title lines need no time and leave the spans alone; each title found replaces the one
    // before.
    if (!marks.any(kCustomTitle | kAiTitle)) return;
    const Json v = parse_json_or_discarded(line);
    if (!v.is_object()) return;
    if (const std::string* t = text_ptr_at(v, "customTitle")) e.title = clip_chars(*t, 120);
    if (const std::string* t = text_ptr_at(v, "aiTitle")) e.ai_title = clip_chars(*t, 120);
    return;
  }
  // Returning before note_time keeps side-chain lines out of the spans as well as the events.
  if (marks.any(kSidechain)) return;
  const std::optional<int64_t> t = line_time(line, marks.time_at);
  if (!t) return;
  note_time(e, *t);
  // Runs only until both are known, sparing later lines this extra parse; afterwards user_line
  // keeps folder and branch current from the prompts.
  if (e.sid.empty() || e.cwd.empty()) read_head(e, line);
  if (user) {
    user_line(e, line, marks, *t);
  } else {
    assistant_line(e, line, marks, *t);
  }
}

}  // namespace velmora
