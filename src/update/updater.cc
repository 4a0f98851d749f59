/*
 * Looks for a newer build, downloads and verifies it into memory, and on request writes it over
 * the running executable and restarts into it. The shared `Updates` object links these steps:
 * `status` under `status_mu` is what the UI is told, and `slot` under `slot_mu` holds the verified
 * download until an install takes it. A check fills the slot and an install empties it, and both
 * run `verify_update` on the bytes first. The two locks are not nested, and neither is held during
 * network transfers, file writes or events.
 */
#include "update/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>
#include <vector>

#include "appctx/app_context.h"
#include "core/shared_settings.h"
#include "platform/self_exe.h"
#include "service/https.h"
#include "update/minisign.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/random.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// An offer as the endpoint describes it; nothing in it is proven until `verify_update` has passed.
struct Found {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// What the endpoint said: nothing newer, a newer build, or a failure text.
struct CheckOutcome {
  // Both empty means nothing newer. `ask_endpoint` sets at most one of the two, but
  // `check_for_update` adds a failure to a found build when its download fails.
  std::optional<Found> found;
  std::optional<std::string> failure;
};

// The wording matters: `update_failure_message` searches these texts for words such as "dns",
// "connect", "network" and "timed out" to choose what the user reads.
std::string transport_failure(const HttpsReply& r, const std::string& what) {
  switch (r.fault) {
    case TransportFault::kDns: return what + ": dns lookup failed (" + r.detail + ")";
    case TransportFault::kConnect: return what + ": could not connect (" + r.detail + ")";
    case TransportFault::kIo: return what + ": network error on the connection (" + r.detail + ")";
    case TransportFault::kTimeout: return what + ": timed out (" + r.detail + ")";
    case TransportFault::kTooLarge: return what + ": " + r.detail;
    case TransportFault::kBadAddress:
    case TransportFault::kPlainHttp: return what + ": not an https address (" + r.detail + ")";
    default: return what + ": transfer failed (" + r.detail + ")";
  }
}

// One leading "v" is dropped, so "v1.4.0" and "1.4.0" are the same version.
std::optional<appctx::Version> version_of(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return appctx::parse_version(text);
}

bool newer(const appctx::Version& a, const appctx::Version& b) {
  // Compared from left to right, so 2.0.0 is newer than 1.9.9. Equal versions are not newer.
  return std::tie(a.major, a.minor, a.patch) > std::tie(b.major, b.minor, b.patch);
}

std::optional<std::string> url_parse_failure(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::string("could not parse the update endpoint");
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(u);
  // Nullopt means the address parsed. Only its form is checked here; nothing is sent.
  if (rc == CURLUE_OK) return std::nullopt;
  return std::string("update endpoint is no valid URL: ") + curl_url_strerror(rc);
}

std::string public_key_text() {
  // The tests' own key pair; the built-in key otherwise.
  if (const char* k = std::getenv("VELMORA_UPDATE_PUBKEY"); k && *k) return k;
  return std::string(appctx::updater_pubkey());
}

// The bytes verified, and the version their signature names bound to the
// offer: an older build, genuinely signed, offered under a newer version
// number is refused, as is a signed version that is not newer than ours.
Status verify_update(std::string_view bytes, std::string_view signature, const std::string& offered) {
  VELMORA_ASSIGN_OR_RETURN(const MinisignKey key, parse_minisign_key(public_key_text()));
  VELMORA_ASSIGN_OR_RETURN(const std::string comment, minisign_verify(key, bytes, signature));
  const std::optional<std::string> named = trusted_comment_version(comment);
  if (!named) return Status::Err("signature: the trusted comment names no version");
  const auto signed_version = version_of(*named);
  if (!signed_version) return Status::Err("signature: unreadable signed version \"" + *named + "\"");
  const auto offered_version = version_of(offered);
  // The parsed versions are compared, not the texts, so a signed "v1.4.0" matches an offered
  // "1.4.0".
  if (!offered_version || !(*signed_version == *offered_version)) {
    return Status::Err("signature: signed as version " + *named + ", offered as " + offered);
  }
  const auto running = appctx::parse_version(appctx::kProductVersion);
  // If the running version can't be read, the update is refused, since nothing shows that it is
  // newer.
  if (!running || !newer(*signed_version, *running)) {
    return Status::Err("signature: the signed version " + *named + " is not newer than " +
                       std::string(appctx::kProductVersion));
  }
  return Status::Ok();
}

CheckOutcome ask_endpoint() {
  const std::string endpoint = update_endpoint();
  if (auto bad = url_parse_failure(endpoint)) return {std::nullopt, *bad};
  HttpsRequest req;
  req.url = endpoint;
  req.timeout_s = 30;
  // 1 MiB, enough for a JSON description and far below the limit for the build itself.
  req.max_bytes = 1u << 20;
  req.follow_redirects = true;
  const HttpsReply reply = https_call(req);
  if (!reply.transport_ok()) return {std::nullopt, transport_failure(reply, "update description")};
  // The endpoint's way of saying that there is no update; the empty outcome is not a failure.
  if (reply.status == 204) return {};
  if (reply.status != 200) {
    return {std::nullopt, "update description: status " + std::to_string(reply.status) +
                              (reply.status == 404 ? " not found" : "")};
  }
  const Json body = parse_json_or_discarded(reply.body);
  if (!body.is_object()) return {std::nullopt, "update description is no JSON object"};
  const std::string version = text_at(body, "version");
  const auto offered = version_of(version);
  if (!offered) return {std::nullopt, "update description: unreadable version \"" + version + "\""};
  const auto running = appctx::parse_version(appctx::kProductVersion);
  // Only strictly newer: an older or equal build offered by a faulty or
  // hostile endpoint is not an update.
  if (!running || !newer(*offered, *running)) return {};
  const std::string platform = std::string(kUpdateTarget) + "-" + kUpdateArch;
  const auto platforms = body.find("platforms");
  // The order of the tests matters: the iterator must be valid before it is used, and `[]` on a
  // const object requires that the key exists.
  if (platforms == body.end() || !platforms->is_object() || !platforms->contains(platform) ||
      !(*platforms)[platform].is_object()) {
    return {std::nullopt, "update description has no build for " + platform};
  }
  const Json& build = (*platforms)[platform];
  Found f{version, std::nullopt, text_at(build, "url"), text_at(build, "signature")};
  if (f.url.empty() || f.signature.empty()) return {std::nullopt, "update description: build without url or signature"};
  const std::string notes = text_at(body, "notes");
  // Blank notes are stored as none, so the status shows null instead of empty text.
  if (!is_blank(notes)) f.notes = notes;
  return {std::move(f), std::nullopt};
}

// The download, checked before it may enter the slot; a failure text otherwise.
std::optional<std::string> download_into_slot(Updates& u, const Found& f) {
  HttpsRequest req;
  req.url = f.url;
  req.timeout_s = 600;
  req.max_bytes = kUpdateMaxBytes;
  req.follow_redirects = true;
  HttpsReply reply = https_call(req);
  if (!reply.transport_ok()) return transport_failure(reply, "download");
  if (reply.status != 200) {
    return "download: status " + std::to_string(reply.status) + (reply.status == 404 ? " not found" : "");
  }
  // Verified before the slot is touched: a bad download leaves an earlier verified one in place,
  // and the lock is not held during the transfer or the check.
  if (Status s = verify_update(reply.body, f.signature, f.version); !s.ok()) return s.error();
  std::lock_guard<std::mutex> lock(u.slot_mu);
  // Replaces any build still waiting. The body is moved, which is why this must come after the
  // check that reads it.
  u.slot = DownloadedUpdate{f.version, f.notes, f.signature, std::move(reply.body)};
  return std::nullopt;
}

// Building the record takes `status_mu`, so this must not be called with that lock held.
void emit_update(Core& core, AppHandle& app) { app.emit_event("rozid://update", update_status_record(core)); }

// The command line this process was started with.
std::vector<std::string> own_arguments() {
  std::vector<std::string> out;
  const ReadOutcome r = read_file("/proc/self/cmdline");
  if (r.kind != ReadOutcome::kOk) return out;
  std::size_t at = 0;
  while (at < r.bytes.size()) {
    // Each argument ends with a zero byte. "app\0--x\0" gives "app" and "--x", and an empty
    // argument between two zero bytes is kept. If the file can't be read the list is empty and the
    // caller must supply a program name.
    const std::size_t end = r.bytes.find('\0', at);
    out.push_back(r.bytes.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Writes a temporary file in the target's own folder and renames it over the target. A rename
// within one file system swaps the name in one step, so the path leads to either the old or the
// new program, never to half of one. It also works while the old program runs, which opening that
// file for writing would not.
Status write_executable_over(const std::string& target, const std::string& bytes) {
  const auto slash = target.rfind('/');
  // "/opt/app" gives "/opt", "/app" gives "/" and a bare "app" gives ".".
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  if (::access(dir.c_str(), W_OK) != 0) {
    return Status::Err("cannot write to " + dir + " (" + errno_text(errno) +
                       "); an app installed by the system's packages is updated by them");
  }
  // With no slash, npos + 1 wraps to 0 and the whole name is used. The random part and O_EXCL keep
  // this from opening a file that already exists.
  const std::string tmp = join_path(dir, "." + target.substr(slash + 1) + ".update-" + random_hex(6));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return Status::Err(errno_text(errno));
  std::size_t done = 0;
  int err = 0;
  // `write` may take only part of the bytes, so the loop goes on from `done`; an interrupted call
  // is repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode given to `open` is reduced by the umask; this sets the full 0755.
  if (err == 0 && ::fchmod(fd, 0755) != 0) err = errno;
  // The content must reach the disk before the rename, or a crash could leave the target's name on
  // an incomplete file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  // Nothing before a successful rename touches the target, so on failure it is enough to remove
  // the temporary file. `err` keeps the first error, which the later calls could overwrite in
  // errno.
  if (err != 0) {
    ::unlink(tmp.c_str());
    return Status::Err(errno_text(err));
  }
  // Makes the rename itself last through a crash. A failure here is ignored because the new
  // program is already in place.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return Status::Ok();
}

}  // namespace

Updates& updates() {
  static Updates u;
  return u;
}

// Finds the one "version:" field among fields split by spaces or tabs: "timestamp:1 version:1.4.0"
// gives "1.4.0". Repeated blanks give empty fields, which match nothing.
std::optional<std::string> trusted_comment_version(std::string_view comment) {
  std::optional<std::string> found;
  std::size_t at = 0;
  while (at < comment.size()) {
    const std::size_t end = std::min(comment.find_first_of(" \t", at), comment.size());
    const std::string_view field = comment.substr(at, end - at);
    if (field.starts_with("version:")) {
      // Two versions leave it open which one was signed.
      if (found) return std::nullopt;
      found = std::string(field.substr(8));
    }
    at = end + 1;
  }
  // A bare "version:" counts as no version.
  if (found && found->empty()) return std::nullopt;
  return found;
}

OJson update_status_record(Core& core) {
  // Copied under the lock so that the fields belong together; the setting is read and the JSON
  // built after the lock is released.
  UpdateState s;
  {
    Updates& u = updates();
    std::lock_guard<std::mutex> lock(u.status_mu);
    s = u.status;
  }
  OJson o = OJson::object();
  o["current"] = std::string(appctx::kProductVersion);
  o["available"] = or_null(s.available);
  o["notes"] = or_null(s.notes);
  o["ready"] = s.ready;
  o["checking"] = s.checking;
  o["error"] = or_null(s.error);
  o["managed"] = s.managed;
  o["auto"] = setting(core, &Settings::auto_update);
  o["checked"] = s.checked;
  return o;
}

std::string update_endpoint() {
  if (const char* env = std::getenv("VELMORA_UPDATE_URL"); env && is_valid_utf8(env)) {
    const std::string v(env);
    // Only https: the signature is checked either way, but a plain address
    // would let anyone on the way see and hold back the updates.
    if (v.size() >= 8 && v.rfind("https://", 0) == 0) return v;
  }
  std::string url = appctx::kUpdaterEndpoint;
  const auto put = [&url](const std::string& key, const std::string& value) {
    // Each search starts again from the front, so a value must not contain its own key or the loop
    // would not end.
    for (auto at = url.find(key); at != std::string::npos; at = url.find(key)) url.replace(at, key.size(), value);
  };
  put("{{target}}", kUpdateTarget);
  put("{{arch}}", kUpdateArch);
  return url;
}

std::string update_failure_message(std::string_view failure) {
  // The words tested are ASCII, so lowering ASCII letters finds them all.
  std::string low(failure);
  // The cast to unsigned char is needed because `tolower` is undefined for negative values, which
  // the bytes of non-ASCII text can be.
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto has = [&low](const char* word) { return low.find(word) != std::string::npos; };
  const char* message = "업데이트를 확인하지 못했어요";
  // The first matching group wins, so the order counts. "download: status 404 not found" holds no
  // network or signature word and reaches the last group; "update description: status 500" matches
  // none and keeps the general message.
  if (has("dns") || has("connect") || has("network") || has("timed out") || has("timeout")) {
    message = "인터넷에 닿지 않았어요 — 연결되면 다시 확인해요";
  } else if (has("signature")) {
    message = "받은 파일의 서명이 맞지 않아 설치하지 않았어요";
  } else if (has("404") || has("not found")) {
    message = "업데이트 정보를 찾지 못했어요 — 잠시 뒤 다시 확인해 주세요";
  }
  return std::string(message) + " (" + std::string(utf8_prefix(failure, 120)) + ")";
}

// Runs one whole check on the calling thread, including the download, and so can block for
// minutes. The UI gets one event when it starts and one when it ends.
OJson check_for_update(Core& core, AppHandle& app) {
  Updates& u = updates();
  bool already = false;
  {
    std::lock_guard<std::mutex> lock(u.status_mu);
    u.status.current = std::string(appctx::kProductVersion);
    u.status.managed = false;
    // The flag is read and set under the same lock, so of two callers arriving together only one
    // goes on. The path below must always clear it again, or no later check would run.
    already = u.status.checking;
    if (!already) {
      u.status.checking = true;
      u.status.error.reset();
    }
  }
  if (already) return update_status_record(core);  // the running check reports for both
  emit_update(core, app);

  CheckOutcome outcome = ask_endpoint();
  bool in_slot = false;
  if (outcome.found) {
    {
      std::lock_guard<std::mutex> lock(u.slot_mu);
      // A build already waiting is not downloaded again. The version texts must be equal here,
      // unlike the parsed comparison in `verify_update`.
      in_slot = u.slot && u.slot->version == outcome.found->version;
    }
    if (!in_slot) {
      outcome.failure = download_into_slot(u, *outcome.found);
      in_slot = !outcome.failure;
    }
  }
  {
    // The end of the check and its result are stored under one lock, so no reader sees a finished
    // check with the old result.
    std::lock_guard<std::mutex> lock(u.status_mu);
    u.status.checking = false;
    u.status.checked = static_cast<uint64_t>(std::max<int64_t>(0, now_ms()));
    // A failure sets only the error: a build made ready by an earlier check stays offered.
    if (outcome.failure) {
      u.status.error = update_failure_message(*outcome.failure);
    } else if (in_slot) {
      u.status.available = outcome.found->version;
      u.status.notes = outcome.found->notes;
      u.status.ready = true;
    } else if (!u.status.ready) {
      u.status.available.reset();
    }
  }
  emit_update(core, app);
  return update_status_record(core);
}

void spawn_update_check(Core& core, AppHandle& app) {
  // The thread is detached and holds references, so `core` and `app` must outlive the check. Linux
  // allows thread names of 15 characters at most; this one has 14.
  std::thread([&core, &app] {
    pthread_setname_np(pthread_self(), "velmora-update");
    (void)check_for_update(core, app);  // reported through the event
  }).detach();
}

OJson update_auto(Core& core, AppHandle& app, bool on) {
  // The switch holds in memory even when the file could not be written.
  (void)change_settings(core, [on](Settings& s) { s.auto_update = on; });
  // The check runs on its own thread, so the record returned here may show the state before or
  // after it began.
  if (on) spawn_update_check(core, app);
  return update_status_record(core);
}

// On success this does not return, because `execv` replaces the process; a return always means
// failure.
Status update_install(Core& core, AppHandle& app, const std::function<void()>& before_restart) {
  Updates& u = updates();
  std::optional<DownloadedUpdate> update;
  {
    std::lock_guard<std::mutex> lock(u.slot_mu);
    // Takes the build out under the lock, so two installs can't use the same one. It is not put
    // back after a failure: the next check has to download it again.
    update.swap(u.slot);
  }
  if (!update) return Status::Err(kUpdateNothingDownloaded);
  auto fail = [&](const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(u.status_mu);
      // The slot was emptied above, so the status must stop offering an install. The lock ends
      // before the event, which takes it again.
      u.status.ready = false;
    }
    emit_update(core, app);
    return Status::Err(kUpdateInstallFailed + why);
  };
  // Checked again: the bytes have waited in memory since the download.
  if (Status s = verify_update(update->bytes, update->signature, update->version); !s.ok()) return fail(s.error());
  // Found before the file is replaced; the same path then serves for the write and the restart.
  const Result<std::string> target = own_executable_path();
  if (!target.ok()) return fail(target.error());
  if (Status s = write_executable_over(*target, update->bytes); !s.ok()) return fail(s.error());
  update.reset();

  // The new program gets the same arguments as this one, or only its path when they can't be read.
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.push_back(*target);
  // The pointers lead into the strings of `args`, which must not change from here on. `execv`
  // needs the null pointer at the end.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Runs only once the new program is in place. If the restart then fails, this callback has
  // already run and its effects remain.
  if (before_restart) before_restart();
  // Listening sockets, the single-instance lock and every other descriptor
  // end with this image; the new program opens its own.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(target->c_str(), argv.data());
  // Reached only when `execv` failed. The file on disk is already the new build while this process
  // goes on with the old code; its descriptors were only marked to close on exec, so they are
  // still open.
  return fail("restart: " + errno_text(errno));
}

std::unique_ptr<Worker> start_update_schedule(Core& core, AppHandle& app) {
  // The worker holds references, so `core` and `app` must outlive it.
  return std::make_unique<Worker>("velmora-upd-loop", [&core, &app](StopSignal& stop) {
    // The first check waits 20 seconds after the start. A false result means the worker is being
    // stopped.
    if (!stop.sleep_for(std::chrono::seconds(20))) return;
    do {
      // The setting is read in each round, so switching it off or on takes effect without
      // restarting the loop. The six hours count from the end of a check, not from its start.
      if (setting(core, &Settings::auto_update)) (void)check_for_update(core, app);  // reported through the event
    } while (stop.sleep_for(std::chrono::hours(6)));
  });
}

}  // namespace velmora
