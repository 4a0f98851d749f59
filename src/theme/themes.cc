#include "theme/themes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdint>

#include "core/shared_settings.h"
#include "opener/opener.h"
#include "service/service.h"
#include "util/fs.h"
#include "util/json_depth.h"
#include "util/random.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr const char* kBuiltInIds[] = {"joseon-court", "fantasy-rozid"};
constexpr std::string_view kBannedWords[] = {"<script", "javascript:", "onerror=", "onload="};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool has_banned_word(std::string_view text) {
  const std::string low = ascii_lower(text);
  for (const auto word : kBannedWords) {
    if (low.find(word) != std::string::npos) return true;
  }
  return false;
}

// The character references an HTML reader decodes that can spell a banned
// word: every numeric one, and the named ones for its punctuation, blanks
// and "&" itself. The legacy four are read without their ";" too.
struct NamedRef {
  std::string_view name;
  char32_t cp;
  bool semicolon_optional;
};
constexpr NamedRef kNamedRefs[] = {
    {"lt", '<', true},      {"LT", '<', true},     {"gt", '>', true},     {"GT", '>', true},
    {"amp", '&', true},     {"AMP", '&', true},    {"quot", '"', true},   {"QUOT", '"', true},
    {"apos", '\'', false},  {"colon", ':', false}, {"equals", '=', false}, {"sol", '/', false},
    {"Tab", '\t', false},   {"NewLine", '\n', false}, {"nbsp", 0xA0, false},
};

bool is_digit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// One pass of decoding character references; true when anything changed.
bool decode_references(std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '#') {
      std::size_t j = i + 2;
      const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
      if (hex) ++j;
      const std::size_t digits = j;
      uint64_t v = 0;
      while (j < text.size() && is_digit(text[j], hex)) {
        const char c = text[j++];
        const uint64_t d = c <= '9' ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>((c | 0x20) - 'a' + 10);
        v = std::min<uint64_t>(v * (hex ? 16 : 10) + d, 0x110000);
      }
      if (j > digits) {
        if (j < text.size() && text[j] == ';') ++j;
        utf8_append(out, v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : static_cast<char32_t>(v));
        i = j;
        changed = true;
        continue;
      }
    } else {
      bool matched = false;
      for (const NamedRef& r : kNamedRefs) {
        const std::string_view rest = std::string_view(text).substr(i + 1);
        if (!rest.starts_with(r.name)) continue;
        const bool semi = rest.size() > r.name.size() && rest[r.name.size()] == ';';
        if (!semi && !r.semicolon_optional) continue;
        utf8_append(out, r.cp);
        i += 1 + r.name.size() + (semi ? 1 : 0);
        matched = changed = true;
        break;
      }
      if (matched) continue;
    }
    out += text[i++];
  }
  text = std::move(out);
  return changed;
}

// A key or value as a page could come to read it: character references
// decoded (a few rounds, for "&amp;#x61;"), tabs and line breaks dropped as
// an address reader drops them, and blanks before "=" dropped as an
// attribute reader skips them ("onerror =", "<svg/onload\t=").
std::string folded_for_filter(std::string_view text) {
  std::string s(text);
  for (int round = 0; round < 4 && decode_references(s); ++round) {
  }
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') {
      while (!out.empty() && (out.back() == ' ' || out.back() == '\f' || out.back() == '\v')) out.pop_back();
    }
    out += c;
  }
  return out;
}

bool has_banned_text(std::string_view text) { return has_banned_word(text) || has_banned_word(folded_for_filter(text)); }

// The raw text misses escaped forms ("\u003cscript"), so every key and string
// value is tested again as the UI will see it once decoded, and folded.
bool has_banned_value(const OJson& v) {
  if (v.is_string()) return has_banned_text(v.get_ref<const std::string&>());
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (has_banned_text(it.key()) || has_banned_value(it.value())) return true;
    }
  }
  if (v.is_array()) {
    for (const auto& e : v) {
      if (has_banned_value(e)) return true;
    }
  }
  return false;
}

bool is_theme_file_name(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "json";
}

std::string too_large_message(std::size_t bytes) {
  return "테마 파일이 너무 커요(" + std::to_string(bytes / 1024) + "KB, 최대 " +
         std::to_string(kThemeMaxBytes / 1024) + "KB)";
}

}  // namespace

std::string themes_folder(const std::string& data_dir) { return join_path(data_dir, "themes"); }

std::string filter_theme_id(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= limit) break;
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) && u < 0x80) out += c;
    else if (c == '-' || c == '_') out += c;
  }
  return out;
}

Result<ValidTheme> validate_theme(std::string_view raw) {
  if (raw.size() > kThemeMaxBytes) return Result<ValidTheme>::Err(too_large_message(raw.size()));
  // Writing and comparing values recurse: a document of nested brackets only
  // would overflow the stack.
  if (!json_nesting_within(raw)) {
    return Result<ValidTheme>::Err("JSON 이 아니에요: nesting deeper than " + std::to_string(kMaxJsonDepth));
  }
  OJson doc;
  try {
    doc = OJson::parse(raw.begin(), raw.end());
  } catch (const OJson::exception& e) {
    return Result<ValidTheme>::Err(std::string("JSON 이 아니에요: ") + e.what());
  }
  if (!doc.is_object()) return Result<ValidTheme>::Err("테마는 JSON 객체여야 해요");
  const auto schema = doc.find("schema");
  if (schema == doc.end() || !schema->is_number_integer() || *schema != 1) {
    return Result<ValidTheme>::Err("schema 가 1 이 아니에요(docs/THEMES.md 형식)");
  }
  const auto raw_id = doc.find("id");
  if (raw_id == doc.end() || !raw_id->is_string()) return Result<ValidTheme>::Err("id 가 없어요");
  std::string id = filter_theme_id(raw_id->get_ref<const std::string&>());
  if (id.size() < 2) return Result<ValidTheme>::Err("id 는 영문·숫자·-_ 2자 이상이어야 해요");
  for (const char* builtin : kBuiltInIds) {
    if (id == builtin) return Result<ValidTheme>::Err("기본 테마와 같은 id 는 쓸 수 없어요(다른 id 로 바꿔 주세요)");
  }
  const auto name = doc.find("name");
  if (name == doc.end() || !name->is_string() || is_blank(name->get_ref<const std::string&>())) {
    return Result<ValidTheme>::Err("name 이 없어요");
  }
  if (has_banned_word(raw) || has_banned_value(doc)) {
    return Result<ValidTheme>::Err("테마에 코드처럼 보이는 내용이 있어 받지 않았어요");
  }
  return Result<ValidTheme>::Ok(ValidTheme{std::move(id), std::move(doc)});
}

Result<std::string> save_theme_file(const std::string& data_dir, std::string_view raw) {
  VELMORA_ASSIGN_OR_RETURN(ValidTheme theme, validate_theme(raw));
  const std::string folder = themes_folder(data_dir);
  VELMORA_RETURN_IF_ERROR(ensure_dir(folder, 0700));
  // The stored form is indented, which can make a small but deeply nested
  // document too large to be read back: refuse it rather than save a theme
  // that never lists.
  const std::string text = dump_pretty(theme.doc);
  if (text.size() > kThemeMaxBytes) return Result<std::string>::Err(too_large_message(text.size()));
  const std::string path = join_path(folder, theme.id + ".json");
  // A unique sibling: the market and a hand save of the same id may overlap,
  // and each must rename a whole file of its own.
  const std::string tmp = path + ".tmp-" + random_hex(6);
  VELMORA_RETURN_IF_ERROR(write_file_atomic(path, text, 0644, tmp));
  return Result<std::string>::Ok(std::move(theme.id));
}

namespace {

struct FolderScan {
  std::vector<std::pair<std::string, std::string>> valid;  // theme id, file text
  std::vector<ThemeProblem> problems;
};

// One pass over the themes folder: every regular "*.json" file either passes
// or names its problem. Folders named like a theme file and files gone
// meanwhile are no theme at all and are passed over.
FolderScan scan_theme_folder(const std::string& data_dir) {
  FolderScan scan;
  const std::string folder = themes_folder(data_dir);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return scan;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!is_theme_file_name(name)) continue;
    const std::string path = join_path(folder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Too large to be a theme: said without reading it all.
    if (static_cast<uint64_t>(st.st_size) > kThemeMaxBytes) {
      scan.problems.push_back({name, too_large_message(static_cast<std::size_t>(st.st_size))});
      continue;
    }
    const ReadOutcome r = read_file(path);
    if (r.kind == ReadOutcome::kMissing) continue;
    if (r.kind != ReadOutcome::kOk) {
      scan.problems.push_back({name, r.error});
      continue;
    }
    if (!is_valid_utf8(r.bytes)) {
      scan.problems.push_back({name, kThemeNotUtf8});
      continue;
    }
    Result<ValidTheme> theme = validate_theme(r.bytes);
    if (!theme.ok()) {
      scan.problems.push_back({name, theme.error()});
      continue;
    }
    scan.valid.emplace_back(std::move(theme->id), r.bytes);
  }
  ::closedir(dir);
  return scan;
}

}  // namespace

std::vector<ThemeProblem> theme_problems(const std::string& data_dir) {
  std::vector<ThemeProblem> out = scan_theme_folder(data_dir).problems;
  std::sort(out.begin(), out.end(), [](const ThemeProblem& a, const ThemeProblem& b) { return a.file < b.file; });
  return out;
}

std::vector<std::string> list_theme_texts(const std::string& data_dir) {
  std::vector<std::pair<std::string, std::string>> found = scan_theme_folder(data_dir).valid;
  std::stable_sort(found.begin(), found.end());
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& [id, text] : found) out.push_back(std::move(text));
  return out;
}

Status delete_theme(Core& core, AppHandle& app, const std::string& id) {
  const std::string path =
      join_path(themes_folder(core.data_dir), filter_theme_id(id, std::string::npos) + ".json");
  if (exists(path) && ::unlink(path.c_str()) != 0) return Status::Err(errno_text(errno));
  // The write's outcome is not the command's: the file is gone either way.
  (void)change_settings_if(core, [&id](Settings& s) {
    if (s.theme_id != id) return false;
    s.theme_id = kDefaultThemeId;
    return true;
  });
  app.emit_event("rozid://themes", nullptr);
  app.emit_event("rozid://prefs", nullptr);
  return Status::Ok();
}

Status open_themes_folder(Core& core) {
  const std::string folder = themes_folder(core.data_dir);
  VELMORA_RETURN_IF_ERROR(ensure_dir(folder, 0700));
  return open_in_finder(folder);
}

}  // namespace velmora
