/*
 * Turns an agent definition into a markdown file in an agents folder, and removes such files. A
 * save checks that the root is listed, the fields are valid and the folder stays inside its root,
 * creates the folder and checks it again. Then it reads the old text for its extra front matter,
 * backs up the target and writes the new text. A rename or move ends by removing the old file
 * through the function that also serves a plain delete. No state is kept between calls: save_agent
 * and delete_agent look the roots up each time.
 */
#include "workshop/agent_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/core.h"
#include "timeline/paths.h"
#include "util/fs.h"
#include "util/unicode_classes.h"
#include "util/utf8.h"
#include "workshop/backups.h"
#include "workshop/front_matter.h"
#include "workshop/roots.h"

namespace velmora {
namespace {

constexpr std::size_t kMaxAgentName = 64;
constexpr std::string_view kToolPunctuation = "_-*():,. /@";
constexpr mode_t kNewAgentMode = 0644;

// The name becomes the file name and is written unquoted on the "name:" line, so slashes, dots,
// colons and spaces must not pass.
bool is_agent_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxAgentName || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool only_ascii(std::string_view s, std::string_view extra) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

// Reads whole code points, so letters and digits beyond ASCII pass while a line feed or a quote
// fails. Empty text passes and later yields no "tools:" line.
bool is_tools_text(std::string_view tools) {
  std::size_t i = 0;
  while (i < tools.size()) {
    const char32_t cp = utf8_next(tools, i);
    // The range test must come before the cast: U+012C cut down to one byte would be 0x2C, a
    // comma, and would pass as punctuation.
    const bool punct = cp < 0x80 && kToolPunctuation.find(static_cast<char>(cp)) != std::string_view::npos;
    if (!punct && !is_alphabetic_or_numeric(cp)) return false;
  }
  return true;
}

// Rebuilds the list with one separator and no empty pieces: " Read,,Bash(git:*) ," splits into
// "Read", "", "Bash(git:*)" and "", and comes out as "Read, Bash(git:*)".
std::string tool_list(std::string_view tools) {
  std::string out;
  while (true) {
    const auto comma = tools.find(',');
    // Without a comma the count is npos, so the last piece is the whole remainder and is added
    // before the loop ends.
    const std::string_view piece = trim_unicode(tools.substr(0, comma));
    if (!piece.empty()) {
      if (!out.empty()) out += ", ";
      out += piece;
    }
    if (comma == std::string_view::npos) break;
    tools.remove_prefix(comma + 1);
  }
  return out;
}

// The reverse of unquote_value for backslashes and quotes: say "hi" becomes "say \"hi\"". validate
// refuses line breaks before a save, but render_agent_file can be called without it, so they turn
// into spaces here to keep the value on one line.
std::string quote_description(std::string_view d) {
  std::string out = "\"";
  for (const char c : d) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// "/x.md" gives "/", "a/x.md" gives "a", and a bare "x.md" gives an empty string.
std::string parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string_view file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension rule: the text after the last dot, that dot not the first character.
bool has_md_extension(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

// realpath allocates the result itself when given a null buffer, hence the free. It fails for a
// path that does not exist, so stays_inside tests existence first.
std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// A plain prefix test is not enough: "/a/b" must hold "/a/b/c" but not "/a/bc", so the character
// after the root has to be a slash. The root "/" already ends in that slash and is let through
// separately.
bool inside(const std::string& real_root, const std::string& real) {
  return real == real_root || (real.starts_with(real_root) && (real_root == "/" || real[real_root.size()] == '/'));
}

// Whether every existing folder between `root` and `dir` (a folder below it)
// resolves inside the root's own real path, so no link leads an edit away.
bool stays_inside(const std::string& root, const std::string& dir) {
  const std::optional<std::string> real_root = real_path(root);
  if (!real_root) return false;
  const std::string root_key = folder_key(root);
  std::string at = folder_key(dir);
  // Climbs from the folder towards the root until the path is no longer than the root's. Folders
  // that do not exist yet are skipped, which lets a save run this check before it creates them.
  while (at.size() > root_key.size()) {
    if (exists(at)) {
      const std::optional<std::string> real = real_path(at);
      if (!real || !inside(*real_root, *real)) return false;
    }
    at = parent_of(at);
  }
  return true;
}

// The root whose agents folder (either scope) holds `path` directly, with
// that folder; none when no root's does.
std::optional<std::pair<std::string, std::string>> agents_folder_holding(const std::string& path,
                                                                         const std::vector<std::string>& roots) {
  // Only the direct parent is compared, so a file in a subfolder of an agents folder finds no
  // root.
  const std::string parent = folder_key(parent_of(path));
  for (const std::string& root : roots) {
    for (const char* scope : {"user", "project"}) {
      const std::string dir = agents_dir_of(scope, root);
      if (folder_key(dir) == parent) return std::make_pair(root, dir);
    }
  }
  return std::nullopt;
}

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first failing rule decides the message. The line-break test comes before the character tests
// so that a break in the tools, model or color gets its own sentence. The body alone may span
// lines.
Status validate(const AgentDef& def) {
  if (!is_agent_name(def.name)) return Status::Err(kBadAgentName, ErrorKind::kInvalid);
  if (is_blank(def.description)) return Status::Err(kNoDescription, ErrorKind::kInvalid);
  if (is_blank(def.body)) return Status::Err(kNoBody, ErrorKind::kInvalid);
  for (const std::string* field : {&def.description, &def.tools, &def.model, &def.color}) {
    if (has_line_break(*field)) return Status::Err(kNotOneLine, ErrorKind::kInvalid);
  }
  if (!is_tools_text(def.tools)) return Status::Err(kBadTools, ErrorKind::kInvalid);
  if (!only_ascii(trim_unicode(def.model), "._-[]")) return Status::Err(kBadModel, ErrorKind::kInvalid);
  if (!only_ascii(trim_unicode(def.color), "-")) return Status::Err(kBadColor, ErrorKind::kInvalid);
  return Status::Ok();
}

// The primary folder goes last, and agents_folder_holding returns the first match, so a project
// root wins should two roots yield the same agents folder.
std::vector<std::string> all_roots(const AgentPlaces& places) {
  std::vector<std::string> roots = places.projects;
  if (places.primary) roots.push_back(*places.primary);
  return roots;
}

}  // namespace

// `extra` is inserted as it stands, so it must be empty or made of whole lines ending in LF, which
// is what keep_extra_front_matter returns; otherwise the closing "---" would not start a line. An
// empty tools, model or color gets no line, nor does the model "inherit".
std::string render_agent_file(const AgentDef& def, std::string_view extra) {
  std::string out = "---\nname: " + def.name + "\ndescription: " + quote_description(def.description) + "\n";
  if (const std::string tools = tool_list(def.tools); !tools.empty()) out += "tools: " + tools + "\n";
  if (const std::string_view model = trim_unicode(def.model); !model.empty() && model != "inherit") {
    out += "model: " + std::string(model) + "\n";
  }
  if (const std::string_view color = trim_unicode(def.color); !color.empty()) {
    out += "color: " + std::string(color) + "\n";
  }
  out += extra;
  out += "---\n\n";
  out += trim_unicode(def.body);
  out += "\n";
  return out;
}

Result<std::string> save_agent_file(const std::string& base, const AgentPlaces& places, const AgentDef& def,
                                    const std::optional<std::string>& old_path) {
  using R = Result<std::string>;
  std::vector<std::string> allowed;
  // A user agent may go only to the primary folder. An unknown scope takes the project branch here
  // and is refused further down with kNoPlace.
  if (def.scope == "user") {
    if (!places.primary) return R::Err(kNoClaudeFolder);
    allowed.push_back(*places.primary);
  } else {
    allowed = places.projects;
  }
  if (!is_listed_root(allowed, def.root)) return R::Err(kRootNotListed, ErrorKind::kInvalid);
  VELMORA_RETURN_IF_ERROR(validate(def));
  if ((def.scope != "project" && def.scope != "user") || !is_dir(def.root)) {
    return R::Err(kNoPlace, ErrorKind::kInvalid);
  }
  const std::string dir = agents_dir_of(def.scope, def.root);
  // Checked before the folders are made, so that none are created through a link leading outside
  // the root.
  if (!stays_inside(def.root, dir)) return R::Err(kAgentsDirOutside, ErrorKind::kInvalid);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return R::Err(ec.message());
  // A link made meanwhile would not be caught above.
  if (!stays_inside(def.root, dir)) return R::Err(kAgentsDirOutside, ErrorKind::kInvalid);

  const std::string target = join_path(dir, def.name + ".md");
  // Saving over the target is allowed only when the agent was loaded from there. Renaming "a" to
  // "b" while "b.md" exists is a conflict, and so is a new agent named "b".
  const bool same_file = old_path && folder_key(*old_path) == folder_key(target);
  if (!same_file && exists(target)) return R::Err(kAgentExists, ErrorKind::kConflict);

  // An edit carries over from where the agent was loaded, in whichever
  // listed root that was; anything else from the target itself.
  const std::vector<std::string> roots = all_roots(places);
  std::string source = target;
  if (old_path && has_md_extension(*old_path)) {
    if (const auto held = agents_folder_holding(*old_path, roots); held && stays_inside(held->first, held->second)) {
      source = *old_path;
    }
  }
  std::string extra;
  // For a new agent the target does not exist yet, so the read fails and `extra` stays empty. This
  // must come before the write, since the source can be the target itself.
  if (const ReadOutcome read = read_file(source); read.kind == ReadOutcome::kOk) {
    extra = keep_extra_front_matter(read.bytes);
  }

  (void)backup_config_file(base, "agents", target);  // a failed copy never stops the save
  struct stat st{};
  // An existing file keeps its permission bits; the mask drops the file type, so 0100600 gives
  // 0600.
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : kNewAgentMode;
  VELMORA_RETURN_IF_ERROR(write_file_atomic(target, render_agent_file(def, extra), mode, target + ".tmp"));

  if (old_path && !same_file) {
    // The save has succeeded; an old file that cannot go stays beside the new one.
    (void)remove_agent_file(base, *old_path, roots);
  }
  return R::Ok(utf8_lossy(target));
}

Status remove_agent_file(const std::string& base, const std::string& path, const std::vector<std::string>& roots) {
  const auto held = agents_folder_holding(path, roots);
  if (!held || !has_md_extension(path) || file_name_of(path) == ".." || !is_regular_file(path)) {
    return Status::Err(kCannotDelete, ErrorKind::kInvalid);
  }
  if (!stays_inside(held->first, held->second)) return Status::Err(kAgentsDirOutside, ErrorKind::kInvalid);
  (void)backup_config_file(base, "agents", path);  // a failed copy never stops the removal
  // unlink removes the name only: if the path is a symbolic link, the link goes and the file it
  // points to stays.
  if (::unlink(path.c_str()) != 0) return Status::Err(errno_text(errno));
  return Status::Ok();
}

AgentPlaces agent_places(Core& core, TimelineState& timeline) {
  AgentPlaces places;
  // A failed lookup leaves `primary` empty instead of ending the call, so a project agent can
  // still be saved.
  if (Result<std::string> primary = primary_claude_dir(core); primary.ok()) places.primary = *primary;
  places.projects = known_project_dirs(core, timeline);
  return places;
}

Result<std::string> save_agent(Core& core, TimelineState& timeline, const AgentDef& def,
                               const std::optional<std::string>& old_path) {
  const std::string base = core.data_dir;
  return save_agent_file(base, agent_places(core, timeline), def, old_path);
}

Status delete_agent(Core& core, TimelineState& timeline, const std::string& path) {
  const AgentPlaces places = agent_places(core, timeline);
  if (!places.primary) return Status::Err(kNoClaudeFolder);
  return remove_agent_file(core.data_dir, path, all_roots(places));
}

}  // namespace velmora
