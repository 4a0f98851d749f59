// The life of config.json in the app data folder: loading with recovery and
// migrations, and the atomic save every settings change goes through. Loaded
// once by the desktop start and by the settings-changing command-line modes.
#pragma once

#include <optional>
#include <string>

#include "config/settings.h"
#include "util/result.h"

namespace velmora {

// The notice shown a few seconds after start when a damaged file was replaced.
inline constexpr const char* kBrokenConfigNotice =
    "설정 파일이 깨져 있어 새로 만들었어요 — 벨모라 계정·팀·폰 연결을 다시 해 주세요(옛 파일: {})";
inline constexpr const char* kBrokenConfigTitle = "벨모라 — 설정을 새로 만들었어요";

// Writes the record as config.json in `folder` through "config.json.tmp"
// (0600, fsync, rename, folder fsync). On failure the old file stays; the
// result says why but most callers ignore it. Call under the settings lock
// when saving Core's copy.
Status save_config(const std::string& folder, const Settings& settings);

// Reads config.json in `folder`; always returns a usable record. Repairs and
// migrates as needed; copies a damaged file aside as
// "config.json.broken-<stamp>" and fills the broken-file note. A file that
// exists but cannot be read is never overwritten. Call before Core exists.
Settings load_config(const std::string& folder);

// Takes the path of the damaged file's copy out of the broken-file note.
std::optional<std::string> take_broken_config_note();

// The notice text for a copy at `path`.
std::string broken_config_notice(const std::string& path);

}  // namespace velmora
