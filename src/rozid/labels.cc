/*
 * Derives what a person sees of a tool call from its name and JSON input: display name, risk
 * labels, suggestion wording, past decisions and detail rows. Members are read through small
 * helpers that turn an absent or wrongly typed value into an empty text, false or no row, so odd
 * input shortens the result instead of failing. `upsert_hook_session` stands apart: it changes the
 * shared session list, its name counters and its position index together. Paths are compared only
 * after `collapse_path`, and rows pass through `push_detail`, which repairs and cuts their text.
 */
#include "rozid/labels.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "rozid/text.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::string_view kMcpPrefix = "mcp__";

// The bare prefix counts as an MCP name too; `tool_display_name` then gives just "·".
bool is_mcp_name(std::string_view name) { return name.size() >= 5 && name.starts_with(kMcpPrefix); }

// Only A to Z change. Bytes of multi-byte UTF-8 characters are outside that range, so such text
// stays intact and the length stays the same.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string text_member_or_empty(const OJson& obj, const char* key) {
  const std::string* t = text_ptr_at(obj, key);
  return t != nullptr ? *t : std::string();
}

// Only a JSON boolean counts: the text "true" or the number 1 gives false.
bool true_member(const OJson& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// An initializer_list does not own its elements. They stay alive because each rule is initialised
// in place inside the static table; a rule filled later from a temporary list would dangle.
struct ShellRule {
  const char* label;
  std::initializer_list<std::string_view> texts;
};

// Matched against " " + lower-cased command + " ", so texts with blanks also
// catch the first and last word.
const std::array<ShellRule, 7>& shell_rules() {
  // Table order is label order, and every rule is tried, so one command can earn several labels:
  // "git push --force" gives the push label and then the irreversible one. Texts must be lower
  // case, as the command is lowered before the search. Those with a leading blank match only at
  // the start of a word, such as " rm ".
  static const std::array<ShellRule, 7> kRules = {{
      {kRiskPackages,
       {" npm i ", "npm install", "pnpm add", "yarn add", "pip install", "cargo install",
        "winget install", "choco install", "brew install", "apt install", "apt-get install", "npx "}},
      {kRiskNetwork, {"curl ", "wget ", "invoke-webrequest", "iwr ", "irm ", "http://", "https://"}},
      {kRiskDelete, {"rm -", " rm ", "rmdir", "del ", "remove-item", " rd ", "unlink "}},
      {kRiskPush, {"git push"}},
      {kRiskIrreversible, {"reset --hard", "git clean", "--force", " -f ", "drop table", "format "}},
      {kRiskAdmin, {"sudo ", "runas ", "-verb runas", "set-executionpolicy"}},
      {kRiskWrite, {" > ", " >> ", "out-file", "set-content"}},
  }};
  return kRules;
}

// Names here have their own branch in `summarize_request`; others are shown as a raw dump. A name
// added here without a branch there would give a card with no details.
bool is_listed_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kListed = {
      "Bash", "PowerShell", "Edit", "MultiEdit", "Write", "Read",
      "Glob", "Grep", "WebFetch", "WebSearch", "NotebookEdit"};
  return std::find(kListed.begin(), kListed.end(), name) != kListed.end();
}

// A member's text for push_detail: present only when it is a non-empty text.
std::optional<std::string> nonempty_member(const OJson& input, const char* key) {
  const std::string* t = text_ptr_at(input, key);
  if (t == nullptr || t->empty()) return std::nullopt;
  return *t;
}

bool name_taken(const std::vector<Adventurer>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const Adventurer& a) { return a.name == name; });
}

}  // namespace

// The split is at the first "@", so "a@b@c" gives "a" and "b@c". A label whose first "@" is its
// last character, such as "claude@", is not split and keeps the sign.
std::pair<std::string, std::string> split_agent_label(std::string_view label) {
  const auto at = label.find('@');
  if (at != std::string_view::npos && at + 1 < label.size()) {
    return {std::string(label.substr(0, at)), std::string(label.substr(at + 1))};
  }
  return {std::string(label), kDefaultAccount};
}

// Separators at the end go first, so "/w/proj/" gives "proj". A path of separators alone becomes
// empty and gets the fallback name.
std::string folder_label(std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  const auto sep = folder.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? folder : folder.substr(sep + 1);
  return last.empty() ? std::string(kUnnamedSession) : std::string(last);
}

std::size_t upsert_hook_session(Sessions& sessions, std::string_view agent_label,
                                std::string_view sid, std::string_view cwd, uint64_t now_ms) {
  auto [agent, account] = split_agent_label(agent_label);
  // The route's label and a folder without separators would otherwise pass
  // into the record at any length.
  account.resize(utf8_prefix_bytes(account, kMaxHookNameBytes).size());
  auto& list = sessions.list;
  // For a known session the agent kind and the name are left alone; only the folder and the
  // account can still be filled in.
  if (const auto i = find_session(sessions, sid)) {
    Adventurer& a = list[*i];
    // A session keeps the folder it was first seen in; later events may report
    // a folder the agent changed into.
    if (!cwd.empty() && a.cwd.empty()) a.cwd = std::string(cwd);
    // A default account means the route named none, so it must not erase an account learned
    // earlier.
    if (account != kDefaultAccount) a.account = account;
    return *i;
  }
  // The folder's counter says which number comes next, so a folder with
  // thousands of sessions costs one look at the names, not thousands. A
  // name taken meanwhile in another way (a status file names its session)
  // is passed over; numbers are not handed out twice within a run.
  const std::string base(utf8_prefix_bytes(folder_label(cwd), kMaxHookNameBytes));
  // A folder name seen for the first time starts at 0. The reference writes straight to the shared
  // counter, so each try below is remembered for the next session.
  uint64_t& given = sessions.names_given[base];
  std::string name;
  do {
    // For base "proj" the first session is "proj" and the counter becomes 1; the next is "proj 2".
    // If a record already has that name, the loop goes on to "proj 3". The bare name thus counts
    // as number one and no "proj 1" is made.
    name = given == 0 ? base : base + " " + std::to_string(given + 1);
    ++given;
  } while (name_taken(list, name));

  Adventurer a = new_adventurer(std::string(sid), std::move(agent), now_ms);
  a.account = std::move(account);
  a.machine = sessions.machine;
  a.name = std::move(name);
  a.cwd = std::string(cwd);
  list.push_back(std::move(a));
  // The remembered position must be that of the record just appended. Appending leaves the
  // positions of earlier records unchanged.
  sessions.positions.remember(sid, list.size() - 1);
  return list.size() - 1;
}

// Only the first "__" after the prefix separates, so "mcp__git__push__all" becomes
// "git·push__all". With no second separator the tool part is empty: "mcp__git" becomes "git·".
std::string tool_display_name(std::string_view name) {
  if (!is_mcp_name(name)) return std::string(name);
  std::string_view rest = name.substr(kMcpPrefix.size());
  const auto sep = rest.find("__");
  std::string_view server = sep == std::string_view::npos ? rest : rest.substr(0, sep);
  std::string_view tool = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 2);
  std::string out(server);
  out += "·";
  out += tool;
  return out;
}

// Works on the text alone and does not touch the file system, so links are not followed. The
// segments are views into `slashed`, which must stay unchanged until `out` is built.
std::string collapse_path(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const bool absolute = !slashed.empty() && slashed.front() == '/';
  const bool trailing = slashed.size() > 1 && slashed.back() == '/';

  std::vector<std::string_view> segments;
  std::string_view rest(slashed);
  while (!rest.empty()) {
    const auto sep = rest.find('/');
    // Without a further separator `sep` is npos and the rest of the path is the last segment.
    std::string_view seg = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A drive such as "c:" is a root too: ".." never climbs above it.
      const bool at_drive = !absolute && segments.size() == 1 && segments[0].size() == 2 &&
                            segments[0][1] == ':';
      // A ".." removes the segment before it, unless that is itself a kept ".." or a drive. At the
      // root of an absolute path or at a drive it is dropped, while a relative path keeps it:
      // "/a/../../b" gives "/b", "c:/../x" gives "c:/x" and "../../x" stays as it is.
      if (!segments.empty() && segments.back() != ".." && !at_drive) {
        segments.pop_back();
      } else if (!absolute && !at_drive) {
        segments.push_back(seg);
      }
      continue;
    }
    segments.push_back(seg);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  // A relative path that collapses to nothing, such as "./", must stay empty; adding the slash
  // would turn it into the root.
  if (trailing && !out.empty() && out.back() != '/') out += '/';
  return out;
}

std::vector<std::string> risk_labels(std::string_view tool_name, const OJson& input,
                                     std::string_view folder) {
  std::vector<std::string> labels;
  if (tool_name == "Bash" || tool_name == "PowerShell") {
    const std::string c = " " + ascii_lower(text_member_or_empty(input, "command")) + " ";
    for (const auto& rule : shell_rules()) {
      // One matching text is enough for a rule, which keeps each label single however many of its
      // texts occur.
      const bool hit = std::any_of(rule.texts.begin(), rule.texts.end(),
                                   [&](std::string_view t) { return c.find(t) != std::string::npos; });
      if (hit) labels.emplace_back(rule.label);
    }
  } else if (tool_name == "Edit" || tool_name == "Write" || tool_name == "MultiEdit" ||
             tool_name == "NotebookEdit") {
    const std::string raw_p = text_member_or_empty(input, "file_path");
    // ".." segments are resolved first: "/w/proj/../../etc/x" names /etc/x,
    // which a bare prefix test would take for a file of /w/proj.
    const std::string p = raw_p.empty() ? "" : ascii_lower(collapse_path(raw_p));
    // Both sides get the same collapsing and lower-casing, so folder "C:\Work" and file
    // "c:/work/a" agree despite case and separators. With no folder or no file path there is
    // nothing to compare and only the edit label is given.
    const std::string f = folder.empty() ? "" : ascii_lower(collapse_path(folder));
    if (!p.empty() && !f.empty() && !p.starts_with(f)) labels.emplace_back(kRiskOutside);
    labels.emplace_back(kRiskEdit);
  } else if (tool_name == "WebFetch" || tool_name == "WebSearch") {
    labels.emplace_back(kRiskNetwork);
  } else if (is_mcp_name(tool_name)) {
    labels.emplace_back(kRiskMcp);
  }
  return labels;
}

// Labels are matched by their wording, so they must come from the shared constants. A new risk
// label counts as not serious until it is added to this list.
bool has_serious_risk(const std::vector<std::string>& labels) {
  static constexpr std::array<std::string_view, 7> kSerious = {
      kRiskPackages, kRiskNetwork, kRiskDelete, kRiskPush, kRiskIrreversible, kRiskAdmin, kRiskOutside};
  return std::any_of(labels.begin(), labels.end(), [](const std::string& l) {
    return std::find(kSerious.begin(), kSerious.end(), l) != kSerious.end();
  });
}

std::string suggestion_destination(std::string_view destination) {
  if (destination == "session") return "이번 세션";
  if (destination == "userSettings") return "모든 프로젝트";
  if (destination == "localSettings") return "이 프로젝트(내 PC)";
  if (destination == "projectSettings") return "이 프로젝트(공유)";
  return {};
}

// Each recognised suggestion becomes one piece, and the pieces are joined with " / ". Unknown
// types and items that are not objects add nothing.
std::optional<std::string> describe_suggestions(const OJson& suggestions) {
  if (!suggestions.is_array()) return std::nullopt;
  std::vector<std::string> pieces;
  for (const auto& s : suggestions) {
    if (!s.is_object()) continue;
    const std::string dest = suggestion_destination(text_member_or_empty(s, "destination"));
    const std::string type = text_member_or_empty(s, "type");
    if (type == "setMode") {
      pieces.push_back("모드 " + text_member_or_empty(s, "mode") + " · " + dest);
    } else if (type == "addDirectories") {
      std::string dirs;
      auto it = s.find("directories");
      if (it != s.end() && it->is_array()) {
        bool first = true;
        for (const auto& d : *it) {
          if (!d.is_string()) continue;
          // The flag, not the index, decides on the comma, because entries that are not text are
          // skipped.
          if (!first) dirs += ", ";
          dirs += d.get_ref<const std::string&>();
          first = false;
        }
      }
      pieces.push_back("폴더 허용 " + dirs + " · " + dest);
    } else if (type == "addRules") {
      std::string rules;
      auto it = s.find("rules");
      if (it != s.end() && it->is_array()) {
        for (std::size_t i = 0; i < it->size(); ++i) {
          const OJson& rule = (*it)[i];
          std::string text = tool_display_name(text_member_or_empty(rule, "toolName"));
          const std::string* content = text_ptr_at(rule, "ruleContent");
          // A rule for "Bash" with content "npm test" reads "Bash(npm test)"; without content the
          // tool name stands alone and covers the whole tool.
          if (content != nullptr && !content->empty()) text += "(" + *content + ")";
          if (i > 0) rules += ", ";
          rules += text;
        }
      }
      pieces.push_back(rules + " · " + dest);
    }
  }
  // An array in which nothing was recognised reports none, so the caller can tell it from a real
  // wording.
  if (pieces.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += " / ";
    joined += pieces[i];
  }
  return one_line(joined, 120);
}

// For JSON entries this plain function is chosen over the header's template, which needs real
// members such as `e.kind`. The two must keep the same counting rules.
PastDecisions count_past_decisions(const std::vector<OJson>& entries, std::string_view tool,
                                   std::string_view redacted_key) {
  PastDecisions out;
  auto is = [](const OJson& e, const char* key, std::string_view want) {
    const std::string* t = text_ptr_at(e, key);
    // An absent member never matches, not even when the wanted text is empty.
    return t != nullptr && *t == want;
  };
  for (const auto& e : entries) {
    if (!is(e, "kind", "decision") || !is(e, "tool", tool) || !is(e, "key", redacted_key)) continue;
    // Other results, such as "unknown", count on neither side.
    if (is(e, "result", "deny")) {
      ++out.denies;
    } else if (is(e, "result", "allow") || is(e, "result", "always")) {
      ++out.allows;
    }
  }
  return out;
}

// A present but empty text still adds a row; callers that want no row pass none, which is what
// `nonempty_member` is for.
void push_detail(std::vector<DetailItem>& list, std::string_view label,
                 const std::optional<std::string>& text, bool code, std::size_t max_chars) {
  if (!text) return;
  std::string value;
  // Empty here means the text was valid and can be viewed without a copy. `t` looks into either
  // `*text` or `repaired`, so both must live until `value` is built.
  const std::string repaired = is_valid_utf8(*text) ? std::string() : utf8_lossy(*text);
  const std::string_view t = repaired.empty() ? std::string_view(*text) : std::string_view(repaired);
  const std::size_t length = utf8_length(t);
  // Counted in characters, not bytes. With a limit of 6000, a text of 6010 keeps 6000 and the note
  // says 10 more; the note itself comes on top of the limit.
  if (length > max_chars) {
    value = std::string(utf8_prefix(t, max_chars));
    value += "\n… (" + std::to_string(length - max_chars) + "자 더 있음)";
  } else {
    value = std::string(t);
  }
  list.push_back(DetailItem{std::string(label), std::move(value), code});
}

std::vector<DetailItem> summarize_request(std::string_view name, const OJson& input) {
  std::vector<DetailItem> out;
  if (!is_listed_tool(name)) {
    // An unlisted tool shows its whole input as formatted JSON, whatever its type; a null input
    // gives no row.
    if (!input.is_null()) push_detail(out, "요청 내용", dump_pretty(input), true, 4000);
    return out;
  }
  if (!input.is_object()) return out;
  // Gives none unless the flag is true, so the row appears only when the option is really on.
  auto flag_text = [&](const char* key, const char* text) -> std::optional<std::string> {
    if (!true_member(input, key)) return std::nullopt;
    return std::string(text);
  };
  if (name == "Bash" || name == "PowerShell") {
    push_detail(out, "명령", nonempty_member(input, "command"), true, 6000);
    push_detail(out, "에이전트가 쓴 설명", nonempty_member(input, "description"), false, 600);
    push_detail(out, "실행 방식", flag_text("run_in_background", "백그라운드로 실행"), false, 100);
  } else if (name == "Edit") {
    push_detail(out, "파일", nonempty_member(input, "file_path"), true, 400);
    push_detail(out, "지울 부분", nonempty_member(input, "old_string"), true, 3000);
    push_detail(out, "새로 넣을 부분", nonempty_member(input, "new_string"), true, 3000);
    push_detail(out, "범위", flag_text("replace_all", "파일 안의 같은 부분 전부"), false, 100);
  } else if (name == "MultiEdit") {
    push_detail(out, "파일", nonempty_member(input, "file_path"), true, 400);
    auto it = input.find("edits");
    if (it != input.end() && it->is_array()) {
      const std::size_t n = it->size();
      // Only the first four edits are shown and the rest are counted: seven edits give four rows
      // and one that says 3 more.
      for (std::size_t i = 0; i < n && i < 4; ++i) {
        const OJson& e = (*it)[i];
        // Both sides are always printed, so an edit that only inserts or only deletes shows an
        // empty "-" or "+" part.
        push_detail(out, "바꿈 " + std::to_string(i + 1),
                    "- " + text_member_or_empty(e, "old_string") + "\n+ " +
                        text_member_or_empty(e, "new_string"),
                    true, 1500);
      }
      if (n > 4) push_detail(out, "나머지", std::to_string(n - 4) + "곳 더", false, 100);
    }
  } else if (name == "Write") {
    push_detail(out, "파일", nonempty_member(input, "file_path"), true, 400);
    push_detail(out, "내용", nonempty_member(input, "content"), true, 4000);
  } else if (name == "Read") {
    push_detail(out, "파일", nonempty_member(input, "file_path"), true, 400);
  } else if (name == "Glob" || name == "Grep") {
    push_detail(out, "찾을 것", nonempty_member(input, "pattern"), true, 500);
    push_detail(out, "위치", nonempty_member(input, "path"), true, 400);
  } else if (name == "WebFetch") {
    push_detail(out, "주소", nonempty_member(input, "url"), true, 1000);
    push_detail(out, "읽고 알아낼 것", nonempty_member(input, "prompt"), false, 1500);
  } else if (name == "WebSearch") {
    push_detail(out, "검색어", nonempty_member(input, "query"), false, 500);
  } else if (name == "NotebookEdit") {
    push_detail(out, "노트북", nonempty_member(input, "notebook_path"), true, 400);
    push_detail(out, "새 셀 내용", nonempty_member(input, "new_source"), true, 3000);
  }
  return out;
}

}  // namespace velmora
