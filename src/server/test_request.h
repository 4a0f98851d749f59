// The connection test: sends a made-up, harmless permission request through
// the PermissionRequest hook installed in the primary Claude Code folder, so
// it reaches the local hook server like a real one, and reports the answer
// that came back. The UI command `test_request` runs it on a blocking worker.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/core.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char kNoClaudeFolderMessage[] = "Claude 설정 폴더를 찾지 못했어요";
inline constexpr const char kNotConnectedMessage[] =
    "아직 Claude Code 와 연결하지 않았어요 — 먼저 '연결하기'를 눌러 주세요";
inline constexpr const char kMismatchMessage[] =
    "설정 파일의 연결 정보가 이 앱과 맞지 않아요 — ⚙ 설정의 '연결 다시 하기'를 눌러 주세요";
inline constexpr const char kUnreachableMessage[] =
    "앱의 수신 서버에 닿지 않았어요({}) — 다른 프로그램이 같은 포트를 쓰는지 확인해 주세요";

// The first word after "--hook-sig " in a hook command; none without one.
std::optional<std::string> hook_sig_of(std::string_view command);

// The URL of one of the app's hook entries ("url", else the word after
// "--hook-url " in "command"); none for other entries.
std::optional<std::string> hook_url_of(const OJson& entry);

// The "command" of one of the app's hook entries; none otherwise.
std::optional<std::string> hook_command_of(const OJson& entry);

// The arguments for the hook client the test runs in place of `command`,
// whose URL is `url`: a key or a token that equals the current `sign_key` or
// `token` is replaced by its marker, so the client reads it from config.json
// and no secret stands on its command line. Pure.
std::vector<std::string> connection_test_client_args(std::string_view command, const std::string& url,
                                                     std::string_view token, std::string_view sign_key);

// The test input as compact JSON for the app data folder. Pure.
std::string connection_test_input(const std::string& data_dir);

// Runs the test and returns the answer's behaviour, "none", "unsigned" or the
// failure text. Blocks until the request ends (the user must answer); takes
// the settings lock for a copy and the sessions lock at the end. Never call it
// on the event loop or the server's threads.
Result<std::string> test_request(Core& core, AppHandle& app);

}  // namespace velmora
