// The workshop's listing: Claude Code's sub-agents, skills and MCP servers of
// the primary Claude folder and of every known project folder, gathered into
// one record for the UI (`get_workshop`). Reading is forgiving: a missing,
// unreadable or malformed file or folder contributes nothing. Nothing is
// written. MCP servers' env and header values never leave here in the clear.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velmora {

struct Core;
struct TimelineState;

// What the listing shows in place of every non-empty env and header value of
// an MCP server; a save that gets it back keeps the stored value.
inline constexpr std::string_view kMaskedValue = "••••••••";

// One sub-agent file; also the record `save_agent` takes.
struct AgentDef {
  std::string scope;  // "user" or "project"
  std::string root;
  std::string path;
  std::string name;
  std::string description;
  std::string tools;
  std::string model;
  std::string color;
  std::string body;
  bool operator==(const AgentDef&) const = default;
};

// One skill folder (a folder holding SKILL.md).
struct SkillInfo {
  std::string scope;
  std::string root;
  std::string name;
  std::string description;  // at most 400 characters
  std::string dir;
  bool operator==(const SkillInfo&) const = default;
};

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// One member of an "mcpServers" object.
struct McpInfo {
  std::string scope;  // "user", "project" or "local"
  std::string root;
  std::string name;
  std::string kind;  // "type", else "http" with a "url" member, else "stdio"
  std::string command;
  std::vector<std::string> args;
  TextPairs env;      // values masked
  std::string url;
  TextPairs headers;  // values masked
  bool oauth = false;
  bool operator==(const McpInfo&) const = default;
};

struct Workshop {
  std::string user_dir;
  std::vector<std::string> projects;
  std::vector<AgentDef> agents;
  std::vector<McpInfo> mcp;
  std::vector<SkillInfo> skills;
  bool cli = false;
};

// Where a listing looks: the primary Claude folder and the project folders.
struct WorkshopPlaces {
  std::string user_dir;
  std::vector<std::string> projects;
  bool cli = false;  // whether the claude executable is found
};

// The whole listing of `places`; file reads only, no locks. Blocks.
Workshop read_workshop(const WorkshopPlaces& places);

// The listing of the running app: the primary Claude folder (or its error
// sentence), the known project folders and the claude executable. Takes the
// locks known_project_dirs and primary_claude_dir take, one at a time.
Result<Workshop> read_workshop(Core& core, TimelineState& timeline);

// The sub-agents of one root, sorted by name (bytes, stable). Blocks.
std::vector<AgentDef> scan_agents(std::string_view scope, const std::string& root);

// The skills of one root, sorted by name (bytes, stable). Blocks.
std::vector<SkillInfo> scan_skills(std::string_view scope, const std::string& root);

// The servers of one "mcpServers" value, in member order; none when it is not
// an object. Pure.
std::vector<McpInfo> read_mcp_servers(const OJson* servers, std::string_view scope, std::string_view root);

// The value of the member of `projects` whose key names `root`
// (folder_key equality), the first such member; null when none. Pure.
const OJson* project_entry(const OJson& claude_json, std::string_view root);

// A JSON file's value when it reads and parses as an object (keys in file
// order); a discarded value otherwise. Blocks.
OJson read_json_object(const std::string& path);

OJson agent_def_json(const AgentDef& a);
OJson workshop_json(const Workshop& w);

}  // namespace velmora
