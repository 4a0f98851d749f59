/*
 * Collects the agents, skills and MCP servers of the user's folder and the known projects, and
 * turns them into JSON. read_workshop finds the places, then scans the user scope first and each
 * project after it, appending to the same lists. Files that are missing or do not read as expected
 * leave gaps in the lists and do not stop the scan; only a missing primary folder makes the whole
 * call fail. Values of env and headers are masked as they are read, so the Workshop and its JSON
 * never hold them.
 */
#include "workshop/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "proc/agent_cli.h"
#include "timeline/paths.h"
#include "util/fs.h"
#include "util/utf8.h"
#include "workshop/front_matter.h"
#include "workshop/roots.h"

namespace velmora {
namespace {

// Applies to skills only. An agent's description is kept whole, because AgentDef is also the type
// a save writes back.
constexpr std::size_t kSkillDescriptionChars = 400;

// The names in a folder, "." and ".." left out; empty when it cannot be listed.
std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  // The pointer closes the folder on every return.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return names;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// The whole file when it reads and is UTF-8 text.
std::optional<std::string> read_utf8_file(const std::string& path) {
  ReadOutcome r = read_file(path);
  if (r.kind != ReadOutcome::kOk || !is_valid_utf8(r.bytes)) return std::nullopt;
  return std::move(r.bytes);
}

// A value of args, env or headers as text: a string as it is, else its JSON.
std::string member_text(const OJson& v) { return v.is_string() ? v.get<std::string>() : dump_compact(v); }

// Keeps each name but replaces its value by kMaskedValue. An empty value stays empty, so one that
// is set can be told from one that is not. Anything but an object under the key gives no pairs.
TextPairs masked_pairs(const OJson& entry, const char* key) {
  TextPairs out;
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_object()) return out;
  for (const auto& [name, value] : it->items()) {
    const std::string text = member_text(value);
    out.emplace_back(name, text.empty() ? std::string() : std::string(kMaskedValue));
  }
  return out;
}

McpInfo read_mcp_entry(const std::string& name, const OJson& entry, std::string_view scope, std::string_view root) {
  // An entry that is not an object is still listed, with its name, the kind "stdio" and the other
  // details empty.
  McpInfo m{std::string(scope), std::string(root), name, "stdio", {}, {}, {}, {}, {}, false};
  if (!entry.is_object()) return m;
  // A non-empty "type" wins even when there is a url: "sse" with a url stays "sse". Without a
  // type, a url means "http", and an entry with neither keeps "stdio".
  if (const std::string* type = text_ptr_at(entry, "type"); type != nullptr && !type->empty()) {
    m.kind = *type;
  } else if (entry.contains("url")) {
    m.kind = "http";
  }
  m.command = text_at(entry, "command");
  if (const auto args = entry.find("args"); args != entry.end() && args->is_array()) {
    for (const OJson& a : *args) m.args.push_back(member_text(a));
  }
  m.env = masked_pairs(entry, "env");
  m.url = text_at(entry, "url");
  m.headers = masked_pairs(entry, "headers");
  // Only the presence of the key is recorded, not its content.
  m.oauth = entry.contains("oauth");
  return m;
}

// Null for a missing key and also for a value that is not an object, so a discarded document can
// be passed in without a check. The pointer leads into `object` and lasts only as long as that
// does.
const OJson* member(const OJson& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Each pair becomes a two-element array inside an outer array, as in [["A","x"],["B",""]], so the
// order of the pairs is kept.
OJson pairs_json(const TextPairs& pairs) {
  OJson out = OJson::array();
  for (const auto& [k, v] : pairs) out.push_back(OJson::array({k, v}));
  return out;
}

template <typename T>
void sort_by_name(std::vector<T>& items) {
  // Names compare by bytes, so "Zed" comes before "abc". Equal names keep the order in which the
  // folder listed them.
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.name < b.name; });
}

// Takes `from` by value so that a scan's temporary result can have its strings moved over instead
// of copied.
template <typename T>
void append(std::vector<T>& to, std::vector<T> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// One agent per ".md" file directly in the folder. The path and a name taken from the file go
// through utf8_lossy, since file names may hold bytes that are not UTF-8.
std::vector<AgentDef> scan_agents(std::string_view scope, const std::string& root) {
  std::vector<AgentDef> out;
  const std::string dir = agents_dir_of(scope, root);
  for (const std::string& entry : folder_entries(dir)) {
    const auto dot = entry.rfind('.');
    // The same rule as has_md_extension in the writer, so the files listed here are ones a delete
    // accepts by name: "a.b.md" passes, ".md" and "a.MD" do not.
    if (dot == std::string::npos || dot == 0 || entry.compare(dot + 1, std::string::npos, "md") != 0) continue;
    const std::string path = join_path(dir, entry);
    // A file that is not valid UTF-8 is left out of the list, which also meets what
    // parse_front_matter requires of its input.
    const std::optional<std::string> text = read_utf8_file(path);
    if (!text) continue;
    const FrontMatter fm = parse_front_matter(*text);
    std::string name = fm.value("name");
    // Without a name in the front matter the file name stands in: for "reviewer.md" the dot is at
    // 8, which leaves "reviewer".
    if (name.empty()) name = utf8_lossy(std::string_view(entry).substr(0, dot));
    out.push_back(AgentDef{std::string(scope), root, utf8_lossy(path), std::move(name), fm.value("description"),
                           fm.value("tools"), fm.value("model"), fm.value("color"), fm.body});
  }
  sort_by_name(out);
  return out;
}

std::vector<SkillInfo> scan_skills(std::string_view scope, const std::string& root) {
  std::vector<SkillInfo> out;
  const std::string dir = skills_dir_of(scope, root);
  for (const std::string& entry : folder_entries(dir)) {
    const std::string skill_dir = join_path(dir, entry);
    // A skill is a folder with a SKILL.md in it; loose files and folders without a readable one
    // are skipped.
    if (!is_dir(skill_dir)) continue;
    const std::optional<std::string> text = read_utf8_file(join_path(skill_dir, "SKILL.md"));
    if (!text) continue;
    const FrontMatter fm = parse_front_matter(*text);
    std::string name = fm.value("name");
    if (name.empty()) name = utf8_lossy(entry);
    const std::string description = fm.value("description");
    out.push_back(SkillInfo{std::string(scope), root, std::move(name),
                            std::string(utf8_prefix(description, kSkillDescriptionChars)), utf8_lossy(skill_dir)});
  }
  sort_by_name(out);
  return out;
}

// Accepts null so that the result of `member` can be passed straight in; a missing or malformed
// server list then gives an empty one.
std::vector<McpInfo> read_mcp_servers(const OJson* servers, std::string_view scope, std::string_view root) {
  std::vector<McpInfo> out;
  if (servers == nullptr || !servers->is_object()) return out;
  for (const auto& [name, entry] : servers->items()) out.push_back(read_mcp_entry(name, entry, scope, root));
  return out;
}

const OJson* project_entry(const OJson& claude_json, std::string_view root) {
  const OJson* projects = member(claude_json, "projects");
  if (projects == nullptr || !projects->is_object()) return nullptr;
  const std::string key = folder_key(root);
  for (const auto& [path, value] : projects->items()) {
    // Both paths go through folder_key, so they are compared in the same form. The first match in
    // file order is returned, as a pointer into `claude_json`.
    if (folder_key(path) == key) return &value;
  }
  return nullptr;
}

// An unreadable file, broken JSON and JSON that is not an object all give the same discarded
// value. Callers get no reason and see it as a file without entries.
OJson read_json_object(const std::string& path) {
  const ReadOutcome r = read_file(path);
  if (r.kind != ReadOutcome::kOk) return OJson(OJson::value_t::discarded);
  OJson j = parse_ordered_or_discarded(r.bytes);
  return j.is_object() ? j : OJson(OJson::value_t::discarded);
}

Workshop read_workshop(const WorkshopPlaces& places) {
  Workshop w;
  w.user_dir = places.user_dir;
  w.projects = places.projects;
  w.cli = places.cli;
  w.agents = scan_agents("user", places.user_dir);
  w.skills = scan_skills("user", places.user_dir);
  // Read once and kept for the whole function: it holds the user's servers and also the "local"
  // servers of each project, which the loop reaches through pointers into it.
  const OJson config = read_json_object(claude_json_path(places.user_dir));
  w.mcp = read_mcp_servers(member(config, "mcpServers"), "user", w.user_dir);
  // Each scan sorts its own result and nothing is sorted after appending, so agents and skills
  // stay grouped by root, in the order of `places.projects`.
  for (const std::string& project : places.projects) {
    append(w.agents, scan_agents("project", project));
    append(w.skills, scan_skills("project", project));
    const OJson shared = read_json_object(join_path(project, ".mcp.json"));
    append(w.mcp, read_mcp_servers(member(shared, "mcpServers"), "project", project));
    if (const OJson* local = project_entry(config, project)) {
      append(w.mcp, read_mcp_servers(member(*local, "mcpServers"), "local", project));
    }
  }
  return w;
}

Result<Workshop> read_workshop(Core& core, TimelineState& timeline) {
  VELMORA_ASSIGN_OR_RETURN(std::string user_dir, primary_claude_dir(core));
  // Only whether the claude tool was found is passed on, not its path. Its absence does not stop
  // the listing.
  WorkshopPlaces places{std::move(user_dir), known_project_dirs(core, timeline), find_claude_cli().has_value()};
  return Result<Workshop>::Ok(read_workshop(places));
}

OJson agent_def_json(const AgentDef& a) {
  return OJson{{"scope", a.scope}, {"root", a.root},       {"path", a.path},   {"name", a.name},
               {"description", a.description}, {"tools", a.tools}, {"model", a.model}, {"color", a.color},
               {"body", a.body}};
}

// The keys are spelled out here and need not match the field names: user_dir goes out as
// "userDir". Renaming a field leaves the JSON as it is.
OJson workshop_json(const Workshop& w) {
  OJson agents = OJson::array();
  for (const AgentDef& a : w.agents) agents.push_back(agent_def_json(a));
  OJson mcp = OJson::array();
  for (const McpInfo& m : w.mcp) {
    mcp.push_back(OJson{{"scope", m.scope}, {"root", m.root}, {"name", m.name}, {"kind", m.kind},
                        {"command", m.command}, {"args", m.args}, {"env", pairs_json(m.env)}, {"url", m.url},
                        {"headers", pairs_json(m.headers)}, {"oauth", m.oauth}});
  }
  OJson skills = OJson::array();
  for (const SkillInfo& s : w.skills) {
    skills.push_back(OJson{{"scope", s.scope}, {"root", s.root}, {"name", s.name}, {"description", s.description},
                           {"dir", s.dir}});
  }
  return OJson{{"userDir", w.user_dir}, {"projects", w.projects}, {"agents", std::move(agents)},
               {"mcp", std::move(mcp)},  {"skills", std::move(skills)}, {"cli", w.cli}};
}

}  // namespace velmora
