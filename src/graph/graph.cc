/*
 * Turns transcript lines into nodes, places the nodes on rails and writes the result as JSON.
 * build_graph (from a file) and graph_of_text (from memory) each wrap their source in a ReadFn;
 * scan_lines feeds its lines to one Maker, and finish keeps the newest nodes, renumbers them and
 * calls lay_out. The Maker resolves parent links and tool results through maps filled by earlier
 * lines, so lines must arrive in file order. Nodes are known by index throughout: a full-size
 * index inside the Maker, a 32-bit row once finish has trimmed the list.
 */
#include "graph/graph.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "core/claude_dir_cache.h"
#include "rozid/text.h"
#include "scan/line_scanner.h"
#include "timeline/cache.h"
#include "transcript/locate.h"
#include "util/fs.h"
#include "util/json_text.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace velmora {
namespace {

using simdjson::SUCCESS;
using simdjson::dom::element;

constexpr char kCompactText[] = "대화 압축(앞부분을 요약해 이어 감)";
// Used when an API error line carries no text of its own.
constexpr char kApiError[] = "API 오류";
constexpr char kStopText[] = "중단";

// Steps by whole code points, so multi-byte Unicode spaces go too and the returned view starts on
// a character boundary. Text of nothing but space gives an empty view.
std::string_view skip_leading_space(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t next = i;
    if (!is_unicode_space(utf8_next(t, next))) break;
    i = next;
  }
  return t.substr(i);
}

// The view points into the parser's own string buffer and dies with the next parse, so whatever
// outlives the current line must be copied.
std::optional<std::string_view> text_of(const element& v) {
  std::string_view s;
  if (v.get_string().get(s) != SUCCESS) return std::nullopt;
  return s;
}

// A missing key and a value that is no string look the same to the caller; a JSON null parentUuid
// therefore counts as absent.
std::optional<std::string_view> member_text(const simdjson::dom::object& o, std::string_view key) {
  element v;
  if (o[key].get(v) != SUCCESS) return std::nullopt;
  return text_of(v);
}

// Only a real JSON true counts; a missing member, null or the string "true" all give false.
bool member_true(const simdjson::dom::object& o, std::string_view key) {
  element v;
  bool b = false;
  return o[key].get(v) == SUCCESS && v.get_bool().get(b) == SUCCESS && b;
}

// The tool input as the shared summariser takes it; members keep their order.
OJson to_ojson(const element& v) {
  switch (v.type()) {
    case simdjson::dom::element_type::OBJECT: {
      OJson o = OJson::object();
      // A key that occurs twice ends up with its last value. The recursion goes no deeper than the
      // parser's nesting limit, past which the line would have failed to parse.
      for (const auto field : simdjson::dom::object(v)) o[std::string(field.key)] = to_ojson(field.value);
      return o;
    }
    case simdjson::dom::element_type::ARRAY: {
      OJson a = OJson::array();
      for (const element item : simdjson::dom::array(v)) a.push_back(to_ojson(item));
      return a;
    }
    case simdjson::dom::element_type::STRING:
      return OJson(std::string(std::string_view(v)));
    case simdjson::dom::element_type::INT64:
      return OJson(int64_t(v));
    case simdjson::dom::element_type::UINT64:
      return OJson(uint64_t(v));
    case simdjson::dom::element_type::DOUBLE:
      return OJson(double(v));
    case simdjson::dom::element_type::BOOL:
      return OJson(bool(v));
    case simdjson::dom::element_type::NULL_VALUE:
      break;
  }
  return OJson(nullptr);
}

// The text of a tool result's content, clipped: a string as it is, the
// string "text" members of an array's elements joined by line feeds, else
// nothing.
std::string tool_result_text(const element* content, std::size_t limit) {
  if (content == nullptr) return {};
  if (const auto s = text_of(*content)) return clip_chars(*s, limit);
  simdjson::dom::array items;
  if (content->get_array().get(items) != SUCCESS) return {};
  std::string out;
  // A flag rather than a test for empty output: an empty first text still gets its line feed, so
  // "" and "a" join to a line feed followed by "a".
  bool first = true;
  for (const element item : items) {
    simdjson::dom::object o;
    if (item.get_object().get(o) != SUCCESS) continue;
    const auto t = member_text(o, "text");
    if (!t) continue;
    if (!first) out += '\n';
    first = false;
    out += *t;
  }
  // Clipped after joining, so the limit covers the whole result and not each element.
  return clip_chars(out, limit);
}

void add_markup(std::vector<GraphItem>& items, std::string_view text) {
  if (std::optional<GraphItem> item = strip_markup(text)) items.push_back(std::move(*item));
}

// Gathers nodes over all lines of one read. `nodes` and `parents` grow together: parents[i] is the
// index of the parent of nodes[i], empty for a root. The links stay outside the nodes until finish
// knows how many rows are dropped.
struct Maker {
  std::vector<GraphNode> nodes;
  // Line uuid -> the line's last node (or the parent it passed on).
  std::unordered_map<std::string, std::optional<std::size_t>> by_uuid;
  // Tool call id -> its node.
  std::unordered_map<std::string, std::size_t> by_call;
  // One parser for all lines, so its buffers are reused; each parse invalidates the elements and
  // views of the line before.
  simdjson::dom::parser parser;
  // Rows as made, before the node limit: they can pass 32 bits only in theory.
  std::vector<std::optional<std::size_t>> parents;

  // Reads one line in three steps: find the node its parent link leads to, collect the items it
  // yields, then chain these below that node. A tool result yields no item but completes the node
  // of its call. Lines that fail to parse, are no object or have no uuid leave the maker's nodes
  // and maps as they were.
  void line(const Line& l) {
    element doc;
    // The `false` tells simdjson not to copy the input into a padded buffer, so the scanner's line
    // must have SIMDJSON_PADDING readable bytes behind it.
    const simdjson::error_code parsed = parser.parse(l.text.data(), l.text.size(), false).get(doc);
    if (parsed == simdjson::UTF8_ERROR) {
      // Read as text, invalid bytes become U+FFFD; only such lines pay for it.
      const std::string fixed = utf8_lossy(l.text);
      // This overload looks after the padding itself. `doc` may outlive `fixed`, as the parsed
      // strings lie in the parser's buffer.
      if (parser.parse(fixed).get(doc) != SUCCESS) return;
    } else if (parsed != SUCCESS) {
      return;
    }
    simdjson::dom::object o;
    if (doc.get_object().get(o) != SUCCESS) return;
    const auto uuid = member_text(o, "uuid");
    if (!uuid) return;
    // Leaves before by_uuid is filled, so a later line whose parent is a sidechain line finds no
    // parent and starts a root.
    if (member_true(o, "isSidechain")) return;
    const std::string_view type = member_text(o, "type").value_or("");
    std::optional<std::string_view> link = member_text(o, "parentUuid");
    // Tried only when parentUuid is missing or not a string; a parentUuid that is merely unknown
    // doesn't fall back to it.
    if (!link) link = member_text(o, "logicalParentUuid");
    std::optional<std::size_t> start;
    if (link) {
      // An unknown parent, such as one above the start of the tail, leaves `start` empty and the
      // line's first node becomes a root.
      if (const auto it = by_uuid.find(std::string(*link)); it != by_uuid.end()) start = it->second;
    }
    int64_t ts = 0;
    if (const auto stamp = member_text(o, "timestamp")) ts = static_cast<int64_t>(rfc3339_ms(*stamp));

    std::vector<GraphItem> items;
    element content;
    const bool has_content = doc.at_pointer("/message/content").get(content) == SUCCESS;
    if (type == "system") {
      // Other system lines yield no item, but still reach the end of this method and pass their
      // parent on.
      if (member_text(o, "subtype") == std::optional<std::string_view>("compact_boundary")) {
        items.push_back(GraphItem{kCompactText, std::nullopt, std::nullopt, NodeKind::kCompact});
      }
    } else if (type == "assistant" && member_true(o, "isApiErrorMessage")) {
      element first;
      std::optional<std::string_view> t;
      // The pointer fails when content is a plain string or an empty array; the fixed error text
      // is then used.
      if (doc.at_pointer("/message/content/0/text").get(first) == SUCCESS) t = text_of(first);
      items.push_back(GraphItem{clip_chars(t.value_or(kApiError), 200), std::nullopt, std::nullopt, NodeKind::kError});
    } else if (type == "assistant") {
      simdjson::dom::array blocks;
      if (has_content && content.get_array().get(blocks) == SUCCESS) {
        for (const element block : blocks) {
          simdjson::dom::object b;
          if (block.get_object().get(b) != SUCCESS) continue;
          const std::string_view btype = member_text(b, "type").value_or("");
          if (btype == "tool_use") {
            const std::string name(member_text(b, "name").value_or("?"));
            element input;
            const OJson in = b["input"].get(input) == SUCCESS ? to_ojson(input) : OJson(nullptr);
            GraphItem item{clip_chars(summarize_tool_input(name, in), 200), name, std::nullopt, NodeKind::kTool};
            // Without an id the call still becomes a node, but no result can find it, so its `ok`
            // and `result` stay empty.
            if (const auto id = member_text(b, "id")) item.tool_use_id = std::string(*id);
            items.push_back(std::move(item));
          } else if (btype == "text") {
            const auto t = member_text(b, "text");
            // Blank texts and blocks of other types make no node; a line with nothing else only
            // passes its parent on.
            if (t && !is_blank(*t)) items.push_back(GraphItem{clip_chars(*t, 200), std::nullopt, std::nullopt, NodeKind::kText});
          }
        }
      }
    } else if (type == "user" && !member_true(o, "isMeta") && has_content) {
      simdjson::dom::array blocks;
      if (const auto s = text_of(content)) {
        add_markup(items, *s);
      } else if (content.get_array().get(blocks) == SUCCESS) {
        for (const element block : blocks) {
          simdjson::dom::object b;
          if (block.get_object().get(b) != SUCCESS) continue;
          const std::string_view btype = member_text(b, "type").value_or("");
          if (btype == "text") {
            add_markup(items, member_text(b, "text").value_or(""));
          } else if (btype == "tool_result") {
            // The call may lie above the tail or on a skipped line; its result then has no node to
            // go to and is dropped.
            const auto call = by_call.find(std::string(member_text(b, "tool_use_id").value_or("")));
            if (call == by_call.end()) continue;
            // The reference holds because nodes grows only after all items of the line are
            // collected.
            GraphNode& n = nodes[call->second];
            // A missing is_error means success. Until a result arrives `ok` stays empty, which the
            // JSON shows as null; a second result for the same call replaces the first.
            n.ok = !member_true(b, "is_error");
            element c;
            // A result without content gives an empty string, not an empty optional, so an
            // answered call can be told from an open one.
            n.result = tool_result_text(b["content"].get(c) == SUCCESS ? &c : nullptr, 300);
          }
        }
      }
    }

    // Chains the items: a line yielding a text and two calls as rows 10, 11 and 12 gets the
    // parents start, 10 and 11, and its uuid then stands for 12. With no items the uuid stands for
    // `start`, so children of an undrawn line hang on its nearest drawn ancestor.
    std::optional<std::size_t> parent = start;
    for (GraphItem& item : items) {
      GraphNode n;
      n.kind = item.kind;
      n.text = std::move(item.text);
      // Must come before the move of item.tool on the next line, which would leave no name to sort
      // by.
      if (item.kind == NodeKind::kTool) n.cat = tool_kind(item.tool.value_or(""));
      n.tool = std::move(item.tool);
      n.ts = ts;
      const std::size_t row = nodes.size();
      if (item.tool_use_id) by_call[*item.tool_use_id] = row;
      nodes.push_back(std::move(n));
      parents.push_back(parent);
      parent = row;
    }
    // Stored even when `parent` is empty: the line is then known, but has no node above it. A
    // repeated uuid takes its latest meaning.
    by_uuid[std::string(*uuid)] = parent;
  }
};

// Places the nodes on rails and groups them into turns, in row order: a
// node's first child goes on down its rail; every later child is a fork onto
// a rail that has been free since before the fork point, so the branch line
// drawn down to it crosses no node of that rail.
void lay_out(GraphView& g) {
  const std::size_t n = g.nodes.size();
  // Counted up front so that the loop below knows at each node whether its rail must be kept for a
  // child or is free again.
  std::vector<uint32_t> children(n, 0);
  for (const GraphNode& node : g.nodes) {
    if (node.parent) ++children[*node.parent];
  }
  // `tip` is the node still waiting for its first child, empty while the rail is free; `last` is
  // the lowest row drawn on the rail so far and stays when the rail is freed.
  struct Rail {
    std::optional<uint32_t> tip;
    std::optional<uint32_t> last;
  };
  std::vector<Rail> rails;
  // The reverse of Rail::tip: the rail that waits below a node, or -1 once a child took it or when
  // the node has no children. Both sides must change together.
  std::vector<int32_t> rail_at_tip(n, -1);
  // Takes the lowest free rail that fits, which keeps the drawing narrow, and opens a new one when
  // none does.
  const auto free_rail = [&](auto fits) -> std::size_t {
    for (std::size_t r = 0; r < rails.size(); ++r) {
      if (!rails[r].tip && fits(rails[r])) return r;
    }
    rails.push_back(Rail{});
    return rails.size() - 1;
  };
  // For the parents none, 0, 1, 0: rows 0, 1 and 2 go down rail 0, and row 2 frees it as a leaf.
  // Row 3 finds the place below row 0 taken, so it is a fork; rail 0 was last used at row 2, below
  // the fork point, so rail 1 is opened.
  for (GraphNode& node : g.nodes) {
    std::size_t r = 0;
    if (node.parent) {
      const uint32_t p = *node.parent;
      if (rail_at_tip[p] >= 0) {
        r = static_cast<std::size_t>(rail_at_tip[p]);
        rail_at_tip[p] = -1;
      } else {
        node.fork_from = p;
        ++g.forks;
        // With the fork point at row 5, a free rail last used at row 3 will do, one last used at
        // row 7 won't.
        r = free_rail([p](const Rail& rail) { return !rail.last || *rail.last < p; });
      }
    } else {
      // No line is drawn down to a root, so any free rail fits.
      r = free_rail([](const Rail&) { return true; });
    }
    Rail& rail = rails[r];
    if (rail.tip) rail_at_tip[*rail.tip] = -1;
    rail.tip = node.row;
    rail.last = node.row;
    // The cast loses nothing: each rail is opened by some node, and finish passes in at most 4,000
    // nodes.
    node.rail = static_cast<uint16_t>(r);
    if (children[node.row] == 0) {
      rail.tip.reset();
    } else {
      rail_at_tip[node.row] = static_cast<int32_t>(r);
    }
    // Only a prompt or a command opens a turn. Turns follow row order, not branches, so everything
    // up to the next prompt or command counts into this one.
    if (node.kind == NodeKind::kPrompt || node.kind == NodeKind::kCommand) {
      g.turns.push_back(GraphTurn{node.row, node.ts, node.ts, clip_chars(node.text, 80), {}, 0});
    }
    // Counts from 1: the node that opens the first turn gets 1, and 0 marks nodes above any turn.
    // The turn's place in g.turns is this number less one.
    node.turn = static_cast<uint32_t>(g.turns.size());
    if (g.turns.empty()) continue;
    GraphTurn& turn = g.turns.back();
    // Takes the maximum because a line without a timestamp has 0, which must not pull the end
    // back.
    turn.end = std::max(turn.end, node.ts);
    if (node.kind == NodeKind::kTool) ++turn.tools[node.cat];
    // A call that has no result yet isn't an error; only an explicit failure or an API error node
    // counts.
    if (node.ok == std::optional<bool>(false) || node.kind == NodeKind::kError) ++turn.errors;
  }
  // An empty graph still reports one rail.
  g.rails = static_cast<uint16_t>(std::max<std::size_t>(rails.size(), 1));
}

// The size test comes first, as the subtraction would wrap for a text shorter than the tail.
bool ends_with(std::string_view t, std::string_view tail) { return t.size() >= tail.size() && t.substr(t.size() - tail.size()) == tail; }

}  // namespace

const char* node_kind_name(NodeKind kind) {
  switch (kind) {
    case NodeKind::kPrompt: return "prompt";
    case NodeKind::kCommand: return "command";
    case NodeKind::kStop: return "stop";
    case NodeKind::kText: return "text";
    case NodeKind::kTool: return "tool";
    case NodeKind::kError: return "error";
    case NodeKind::kCompact: return "compact";
  }
  return "prompt";
}

std::optional<GraphItem> strip_markup(std::string_view text) {
  const std::string_view t = skip_leading_space(text);
  // These tests look only at the start, so a prompt that mentions such a tag further on is kept.
  if (t.empty() || t.starts_with("<local-command") || t.starts_with("<system-reminder") || t.starts_with("Caveat:")) {
    return std::nullopt;
  }
  if (t.starts_with("[Request interrupted")) return GraphItem{kStopText, std::nullopt, std::nullopt, NodeKind::kStop};
  static constexpr std::string_view kOpen = "<command-name>";
  // Looked for anywhere in the text and before the "<command-" test below, which would otherwise
  // drop a command whose name follows another command tag.
  if (const std::size_t at = t.find(kOpen); at != std::string_view::npos) {
    const std::string_view rest = t.substr(at + kOpen.size());
    // The name ends at its closing tag or at a second opening one, whichever comes first:
    // "<command-name>/clear</command-name>" gives "/clear". With neither, both searches give npos
    // and the rest of the text is taken, up to the clip.
    const std::size_t end = std::min(rest.find("</command-name>"), rest.find(kOpen));
    return GraphItem{clip_chars(rest.substr(0, end), 80), std::nullopt, std::nullopt, NodeKind::kCommand};
  }
  if (t.starts_with("<command-") || t.starts_with("<task-notification")) return std::nullopt;
  return GraphItem{clip_chars(t, 240), std::nullopt, std::nullopt, NodeKind::kPrompt};
}

std::string tool_kind(std::string_view name) {
  // Exact names are matched with case and win over the patterns below. The keys are views of
  // string literals, so they last as long as the map.
  static const std::unordered_map<std::string_view, const char*> kExact = {
      {"LS", "read"}, {"Read", "read"}, {"Glob", "read"}, {"Grep", "read"}, {"ToolSearch", "read"},
      {"NotebookRead", "read"}, {"Edit", "edit"}, {"Write", "edit"}, {"MultiEdit", "edit"},
      {"NotebookEdit", "edit"}, {"Bash", "run"}, {"BashOutput", "run"}, {"KillShell", "run"},
      {"PowerShell", "run"}, {"Monitor", "run"}, {"TaskStop", "run"}, {"WebSearch", "web"},
      {"WebFetch", "web"}, {"TodoWrite", "plan"}, {"TaskCreate", "plan"}, {"TaskUpdate", "plan"},
      {"TaskGet", "plan"}, {"TaskList", "plan"}, {"EnterPlanMode", "plan"}, {"ExitPlanMode", "plan"},
      {"AskUserQuestion", "ask"}, {"Task", "agent"}, {"Agent", "agent"}, {"SendMessage", "agent"},
      {"SubagentHandback", "agent"},
  };
  if (const auto it = kExact.find(name); it != kExact.end()) return it->second;
  std::string low(name);
  for (char& c : low) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The order decides for names that fit several rules: "mcp__chrome__click" is "web" and
  // "mcp__x__update_plan" is "plan"; only what is left with that prefix becomes "mcp".
  if (low.find("browser") != std::string::npos || low.find("chrome") != std::string::npos) return "web";
  if (ends_with(low, "update_plan") || ends_with(low, "wrap_up")) return "plan";
  if (low.starts_with("mcp__")) return "mcp";
  return "other";
}

namespace {

// Hands every line of `read` to the maker, the first one left out when
// `skip_first` (the cut line at the start of a tail). Lines without the
// quoted key can make no node; they are never parsed.
ScanOutcome scan_lines(Maker& m, const ReadFn& read, bool skip_first) {
  LineScanner scanner(LineFilter{0, {"\"uuid\""}, {}});
  return scanner.read_source(read, 0, [&](const Line& l) {
    // The cut line is known by offset 0, so offsets must count from where the read began, not from
    // the start of the file.
    if (skip_first && l.offset == 0) return;
    m.line(l);
  }, true);
}

// Drops the oldest nodes beyond the limit and turns indices into rows. With 4,100 nodes 100 are
// dropped: node 100 becomes row 0, a parent 250 becomes 150, and a parent 42 is gone, which makes
// its child a root. The nodes are moved out, so a Maker can be finished only once.
GraphView finish(Maker& m, bool cut, uint64_t size) {
  GraphView g;
  g.size = size;
  g.truncated = cut;
  std::size_t dropped = 0;
  if (m.nodes.size() > kGraphNodeLimit) {
    dropped = m.nodes.size() - kGraphNodeLimit;
    g.truncated = true;
  }
  g.nodes.reserve(m.nodes.size() - dropped);
  for (std::size_t i = dropped; i < m.nodes.size(); ++i) {
    GraphNode& n = m.nodes[i];
    n.row = static_cast<uint32_t>(i - dropped);
    if (const auto p = m.parents[i]; p && *p >= dropped) n.parent = static_cast<uint32_t>(*p - dropped);
    g.nodes.push_back(std::move(n));
  }
  // Must follow the renumbering, since lay_out uses rows and parents as indices into g.nodes.
  lay_out(g);
  return g;
}

}  // namespace

GraphView graph_of_text(std::string_view text, bool cut, uint64_t size) {
  Maker m;
  std::size_t at = 0;
  // Returns 0 once the text is used up, as read(2) does at the end of a file.
  const ReadFn read = [&](char* buf, std::size_t cap) -> long {
    const std::size_t n = std::min(cap, text.size() - at);
    std::copy_n(text.data() + at, n, buf);
    at += n;
    return static_cast<long>(n);
  };
  (void)scan_lines(m, read, false);
  return finish(m, cut, size);
}

// The tail goes from the file straight into the scanner's buffer: the same
// lines a read of the last 32 MiB gives (its cut first line dropped, what the
// agent appended since included), without a 32 MiB copy in between.
Result<GraphView> build_graph(Core& core, const std::string& sid) {
  std::vector<std::string> folders;
  for (const ClaudeDir& d : claude_dirs(core)) folders.push_back(d.dir);
  const std::optional<std::string> path = find_claude_transcript(folders, sid);
  if (!path) return Result<GraphView>::Err(kNoGraphTranscript);
  const UniqueFd f(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return Result<GraphView>::Err(errno_text(errno));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return Result<GraphView>::Err(errno_text(errno));
  const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const bool cut = size > kGraphTail;
  // A file of 40,000,000 bytes is read from offset 6,445,568; a file of at most 33,554,432 bytes
  // from its start, with no line skipped.
  if (::lseek(f.get(), cut ? static_cast<off_t>(size - kGraphTail) : 0, SEEK_SET) < 0) {
    return Result<GraphView>::Err(errno_text(errno));
  }
  // Kept apart from errno, which later calls could change before the error text is made.
  int read_errno = 0;
  const ReadFn read = [&](char* buf, std::size_t cap) -> long {
    for (;;) {
      const ssize_t n = ::read(f.get(), buf, cap);
      if (n >= 0) return static_cast<long>(n);
      // A signal that interrupts the read must not end the scan as an error.
      if (errno == EINTR) continue;
      read_errno = errno;
      return -1;
    }
  };
  Maker m;
  // A failed read gives up the nodes made so far rather than show part of a graph as the whole.
  if (scan_lines(m, read, cut).end == ReadEnd::kReadError) return Result<GraphView>::Err(errno_text(read_errno));
  // `size` is the length before reading; lines appended during the read can be among the nodes
  // without being counted in it.
  return Result<GraphView>::Ok(finish(m, cut, size));
}

namespace {

void put_int(std::string& out, int64_t v) {
  if (v < 0) {
    out += '-';
    // Negated as unsigned, so the smallest int64_t doesn't overflow: -5 becomes 2^64 - 5, and 0
    // minus that is 5.
    append_json_uint(out, 0 - static_cast<uint64_t>(v));
  } else {
    append_json_uint(out, static_cast<uint64_t>(v));
  }
}

// Starts with a comma, so it can't write the first member of an object, and it doesn't escape the
// key, which must be plain text.
void put_key(std::string& out, const char* key) {
  out += ",\"";
  out += key;
  out += "\":";
}

template <typename T, typename Put>
void put_optional(std::string& out, const std::optional<T>& v, Put put) {
  if (v) {
    put(*v);
  } else {
    out += "null";
  }
}

}  // namespace

// Must write the same members in the same order as graph_view_json, so a change to one belongs in
// the other as well.
std::string graph_view_text(const GraphView& g) {
  std::string out;
  // Only a starting guess to spare regrowth; longer texts still fit, as the string grows.
  out.reserve(256 + g.nodes.size() * 256);
  out += "{\"nodes\":[";
  bool first = true;
  for (const GraphNode& n : g.nodes) {
    if (!first) out += ',';
    first = false;
    out += "{\"row\":";
    append_json_uint(out, n.row);
    put_key(out, "rail");
    append_json_uint(out, n.rail);
    put_key(out, "kind");
    append_json_string(out, node_kind_name(n.kind));
    put_key(out, "tool");
    put_optional(out, n.tool, [&](const std::string& t) { append_json_string(out, t); });
    put_key(out, "cat");
    append_json_string(out, n.cat);
    put_key(out, "text");
    append_json_string(out, n.text);
    put_key(out, "ts");
    put_int(out, n.ts);
    put_key(out, "ok");
    put_optional(out, n.ok, [&](bool ok) { out += ok ? "true" : "false"; });
    put_key(out, "result");
    put_optional(out, n.result, [&](const std::string& t) { append_json_string(out, t); });
    put_key(out, "turn");
    append_json_uint(out, n.turn);
    put_key(out, "parent");
    put_optional(out, n.parent, [&](uint32_t p) { append_json_uint(out, p); });
    put_key(out, "forkFrom");
    put_optional(out, n.fork_from, [&](uint32_t p) { append_json_uint(out, p); });
    out += '}';
  }
  out += "],\"rails\":";
  append_json_uint(out, g.rails);
  out += ",\"turns\":[";
  first = true;
  for (const GraphTurn& t : g.turns) {
    if (!first) out += ',';
    first = false;
    out += "{\"row\":";
    append_json_uint(out, t.row);
    put_key(out, "ts");
    put_int(out, t.ts);
    put_key(out, "end");
    put_int(out, t.end);
    put_key(out, "text");
    append_json_string(out, t.text);
    put_key(out, "tools");
    out += '{';
    bool first_tool = true;
    // The map iterates in key order, the order in which graph_view_json inserts the same
    // categories.
    for (const auto& [cat, count] : t.tools) {
      if (!first_tool) out += ',';
      first_tool = false;
      append_json_string(out, cat);
      out += ':';
      append_json_uint(out, count);
    }
    out += '}';
    put_key(out, "errors");
    append_json_uint(out, t.errors);
    out += '}';
  }
  out += "],\"forks\":";
  append_json_uint(out, g.forks);
  out += ",\"truncated\":";
  out += g.truncated ? "true" : "false";
  out += ",\"size\":";
  append_json_uint(out, g.size);
  out += '}';
  return out;
}

// OJson keeps the order of insertion, so the order of these assignments is part of the output that
// graph_view_text has to match.
OJson graph_view_json(const GraphView& g) {
  OJson nodes = OJson::array();
  for (const GraphNode& n : g.nodes) {
    OJson o = OJson::object();
    o["row"] = n.row;
    o["rail"] = n.rail;
    o["kind"] = node_kind_name(n.kind);
    o["tool"] = or_null(n.tool);
    o["cat"] = n.cat;
    o["text"] = n.text;
    o["ts"] = n.ts;
    o["ok"] = or_null(n.ok);
    o["result"] = or_null(n.result);
    o["turn"] = n.turn;
    o["parent"] = or_null(n.parent);
    o["forkFrom"] = or_null(n.fork_from);
    nodes.push_back(std::move(o));
  }
  OJson turns = OJson::array();
  for (const GraphTurn& t : g.turns) {
    OJson tools = OJson::object();
    for (const auto& [cat, count] : t.tools) tools[cat] = count;
    OJson o = OJson::object();
    o["row"] = t.row;
    o["ts"] = t.ts;
    o["end"] = t.end;
    o["text"] = t.text;
    o["tools"] = std::move(tools);
    o["errors"] = t.errors;
    turns.push_back(std::move(o));
  }
  OJson out = OJson::object();
  out["nodes"] = std::move(nodes);
  out["rails"] = g.rails;
  out["turns"] = std::move(turns);
  out["forks"] = g.forks;
  out["truncated"] = g.truncated;
  out["size"] = g.size;
  return out;
}

}  // namespace velmora
