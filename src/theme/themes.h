// Installed themes: JSON documents the UI hands over as text (or the market
// installs), checked for a few keys and for anything that looks like code,
// stored one file per theme id in the themes folder of the data folder, and
// handed back to the UI as the stored texts. Nothing of a theme is held in
// memory: the folder is the store and every command reads it afresh.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "core/core.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

inline constexpr std::size_t kThemeMaxBytes = 262144;
inline constexpr std::size_t kThemeIdMax = 40;
inline constexpr char kDefaultThemeId[] = "fantasy-rozid";
inline constexpr char kThemeNotUtf8[] = "UTF-8 텍스트가 아니에요";

// "themes" inside the data folder.
std::string themes_folder(const std::string& data_dir);

// The characters of `text` that are ASCII letters, digits, '-' or '_', in
// order, at most `limit` of them.
std::string filter_theme_id(std::string_view text, std::size_t limit = kThemeIdMax);

struct ValidTheme {
  std::string id;
  OJson doc;
};

// The theme id and the parsed document (key order kept), or the sentence
// that says what is wrong.
Result<ValidTheme> validate_theme(std::string_view raw);

// Validates, creates the themes folder, writes the file whole (a temporary
// sibling renamed over "{id}.json") and gives the theme id.
Result<std::string> save_theme_file(const std::string& data_dir, std::string_view raw);

// The texts of the valid theme files, sorted by theme id, then by text.
std::vector<std::string> list_theme_texts(const std::string& data_dir);

// A file of the themes folder that looks like a theme ("*.json") but is left
// out of the list, and the sentence that says why.
struct ThemeProblem {
  std::string file;
  std::string problem;
};

// The theme files the list leaves out, sorted by file name, so that the user
// learns which of their files did not load. Reads the folder afresh.
std::vector<ThemeProblem> theme_problems(const std::string& data_dir);

// Removes "{filtered id}.json" when there, resets `themeId` to the default
// when it named `id`, and emits "rozid://themes" then "rozid://prefs".
Status delete_theme(Core& core, AppHandle& app, const std::string& id);

// Creates the themes folder and shows it in the file manager.
Status open_themes_folder(Core& core);

// Market: the "themes" value of the market list (sorted "new" or "top").
Result<OJson> market_list(const std::string& sort);

// Market: downloads a theme (with the account token when linked), saves it
// like a theme saved by hand and emits "rozid://themes"; the theme id.
Result<std::string> market_install(Core& core, AppHandle& app, const std::string& id);

}  // namespace velmora
