// The self-updater: asks the update endpoint for the description of the
// newest Linux build, downloads a strictly newer one with its minisign
// signature checked at once into the download slot (the signature's trusted
// comment must name the offered version), and installs it only when
// the user asks (a sibling of the executable, fsynced, 0755, renamed over it,
// then the new program started in this process's place). The status the UI
// sees goes out as "rozid://update" after every change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/core.h"
#include "util/json.h"
#include "util/result.h"
#include "util/thread_annotations.h"
#include "util/worker.h"

namespace velmora {

inline constexpr char kUpdateNothingDownloaded[] = "받아 둔 업데이트가 없어요 — '업데이트 확인'을 먼저 눌러 주세요";
inline constexpr char kUpdateInstallFailed[] = "업데이트 설치 실패 — ";
// A build larger than this is refused while it downloads.
inline constexpr std::size_t kUpdateMaxBytes = 256u << 20;
inline constexpr char kUpdateTarget[] = "linux";
inline constexpr char kUpdateArch[] = "x86_64";

struct UpdateState {
  std::string current;
  std::optional<std::string> available, notes, error;
  uint64_t checked = 0;
  bool ready = false, checking = false, managed = false;
};

struct DownloadedUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string signature;
  std::string bytes;
};

// The process's one updater state: the status and the download slot, each
// behind its own lock; never both at once, nor with the settings lock.
struct Updates {
  std::mutex status_mu;
  UpdateState status GUARDED_BY(status_mu);
  std::mutex slot_mu;
  std::optional<DownloadedUpdate> slot GUARDED_BY(slot_mu);
};
Updates& updates();

// The version a release's trusted comment names: its one "version:" field
// among the fields separated by blanks or tabs ("timestamp:1700000000
// file:velmora-0.2.17 version:0.2.17"); none without one, with two, or empty.
std::optional<std::string> trusted_comment_version(std::string_view comment);

// {"current","available","notes","ready","checking","error","managed","auto","checked"}.
OJson update_status_record(Core& core);

// The endpoint: VELMORA_UPDATE_URL when it is an https address, else the
// built-in one for this target and architecture.
std::string update_endpoint();

// The stored error for a failure text: the message its words pick, then the
// first 120 characters of the text in parentheses.
std::string update_failure_message(std::string_view failure);

// One check (with its download); a check already running answers its status
// at once. Never fails: failures land in `error`.
OJson check_for_update(Core& core, AppHandle& app);
// The same on a thread of its own, not waited for.
void spawn_update_check(Core& core, AppHandle& app);

// Sets `autoUpdate`, checks in the background when on; the status record.
OJson update_auto(Core& core, AppHandle& app, bool on);

// Installs the downloaded update and starts it in this process's place;
// returns only on failure. `before_restart` ends what must not outlive us.
Status update_install(Core& core, AppHandle& app, const std::function<void()>& before_restart);

// 20 seconds after start and then every six hours, a check while
// `autoUpdate` is on: the worker "velmora-upd-loop". A stop cuts the waits
// short; a check under way ends first. `core` and `app` must outlive it.
std::unique_ptr<Worker> start_update_schedule(Core& core, AppHandle& app);

}  // namespace velmora
