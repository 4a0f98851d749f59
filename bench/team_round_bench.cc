// The team loop of the real release app in a room of ten members on the
// stand-in relay: nine other PCs (this benchmark, signing and sealing full
// snapshots of 30 sessions, 12 asks and 12 short feeds) put a new snapshot
// before every round of the app, so each round reads, opens, verifies and
// judges nine changed snapshots. Printed: the CPU time of one round on the
// app's team thread (from /proc/<pid>/task/<tid>/schedstat, taken between
// rounds: the median round, and the mean of all the relay saw), and what the
// app sends in a quiet minute (nothing changes anywhere) beside their
// targets: a round under 5 ms of CPU; no PUT but the minute's one while
// nothing changed.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/relay_standin.cc"
#include "../tests/support/stub_http_server.cc"
#include "bench_support.h"
#include "crypto/ed25519.h"
#include "team/invite.h"
#include "team/member_keys.h"
#include "util/base64.h"
#include "util/clock.h"
#include "util/random.h"
#include "util/read_padding.h"

namespace {

using namespace velmora;

constexpr double kRoundTargetMs = 5.0;
constexpr int kOthers = 9;

// A full snapshot of another PC, as team_snapshot_bench builds it.
Snapshot other_snapshot(const std::string& member, uint64_t at, const crypto::Key32& dm_key) {
  Snapshot s;
  s.member = member;
  s.name = "팀원 " + member.substr(0, 4);
  s.machine = "studio-linux";
  s.at = at;
  for (int i = 0; i < 30; ++i) {
    SessionSnap x;
    x.key = to_hex(std::string(4, static_cast<char>(i)));
    x.agent = i % 3 == 0 ? "codex" : "claude";
    x.account = "기본";
    x.label = "velmora-worktree-" + std::to_string(i);
    x.status = i % 2 ? "awaiting" : "questing";
    x.tool = "Bash";
    x.waiting = static_cast<uint32_t>(i % 3);
    x.cost_krw = 1234.0 + i;
    x.context_pct = 37.0 + i;
    x.model = "claude-opus-4-5";
    x.talk = true;
    s.sessions.push_back(x);
  }
  s.today_krw = 45210.0;
  s.month_krw = 1234567.0;
  s.stamina["기본"] = StaminaSnap{63.0, 21.0};
  for (int i = 0; i < 12; ++i) {
    std::string summary;
    for (int c = 0; c < 120; ++c) summary += c % 9 == 8 ? " " : "명령";
    s.asks.push_back(RemoteAsk{to_hex(random_bytes(16)), "velmora-worktree-" + std::to_string(i), "Bash", summary,
                               {"파일 삭제", "네트워크"}, at, to_hex(std::string(4, static_cast<char>(i)))});
  }
  std::string plain = R"({"msgs":[)";
  for (int line = 0; line < 14; ++line) {
    if (line > 0) plain += ',';
    plain += R"({"role":"assistant","kind":"text","text":"가나다라마바","tool":null,"ts":1765000000000,"error":false})";
  }
  plain += R"(],"status":"questing","tool":"Bash"})";
  for (int i = 0; i < 12; ++i) {
    const SealedBlob sealed = *seal_blob(dm_key, plain);
    s.feeds.push_back(RemoteFeed{to_hex(random_bytes(12)), to_hex(std::string(4, static_cast<char>(i))), at,
                                 sealed.iv, sealed.blob});
  }
  return s;
}

// CPU nanoseconds of the app's thread named `name`, or -1.
long long thread_cpu_ns(pid_t pid, const std::string& name) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return -1;
  long long ns = -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(dir + "/" + e->d_name + "/comm");
    std::string c;
    std::getline(comm, c);
    if (c != name) continue;
    std::ifstream sched(dir + "/" + e->d_name + "/schedstat");
    sched >> ns;
    break;
  }
  ::closedir(d);
  return ns;
}

std::size_t count_requests(const RelayStandin& relay, const std::string& method, const std::string& member,
                           std::size_t* body_bytes = nullptr) {
  std::size_t n = 0;
  for (const StubRequest& r : relay.requests()) {
    if (r.method != method) continue;
    if (!member.empty() && r.path.find(member) == std::string::npos) continue;
    ++n;
    if (body_bytes != nullptr) *body_bytes += r.body.size() + r.path.size() + 200;  // about a request's head
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  RelayStandin relay;
  const std::string code = new_invite_code();
  const RoomKeys keys = parse_invite_code(code).value();
  const std::string token = derive_room_token(keys.key);
  const crypto::Key32 dm_key = crypto::Key32::from(std::string(32, 'd'));

  struct Other {
    std::string member;
    std::string seed;
  };
  std::vector<Other> others;
  for (int i = 0; i < kOthers; ++i) others.push_back({random_member_id(), base64_encode(random_bytes(32))});

  const std::string app_member = random_member_id();
  const std::string app_seed = base64_encode(random_bytes(32));
  // One approver keeps the app at its busy cadence of 2 s.
  const std::string approver = own_public_key_text(others[0].seed);
  BenchAppOptions options;
  options.extra_config = "\"team\": {\"relay\": \"" + relay.url() + "\", \"code\": \"" + code +
                         "\", \"displayName\": \"bench\", \"memberId\": \"" + app_member + "\", \"signSeed\": \"" +
                         app_seed + "\", \"approvers\": [\"" + approver + "\"]}";
  // The app runs as users run it, without the event-log seam (which would
  // write every team view to a file on the team thread); whether it read and
  // verified the others is asked over the bridge, as the page asks.
  BenchApp app(velmora_path(argc, argv), options);
  if (app.wait_listening() < 0) {
    std::fprintf(stderr, "team_round: the app did not start\n");
    return 1;
  }
  const std::string cookie = app.log_in();

  // Busy phase: before each of the app's rounds every other PC has put a new snapshot.
  std::vector<SealedBlob> last_put(kOthers);
  const auto put_all = [&](uint64_t at) {
    for (std::size_t i = 0; i < others.size(); ++i) {
      const Other& o = others[i];
      const std::string plain = sign_snapshot(other_snapshot(o.member, at, dm_key), o.seed);
      last_put[i] = *seal_blob(keys.key, plain);
      relay.put_entry(keys.room, token, o.member, last_put[i].iv, last_put[i].blob);
    }
  };
  put_all(static_cast<uint64_t>(now_ms()));
  // The app's first round comes 10 s after its start.
  const auto first_get = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count_requests(relay, "GET", "") == 0 && std::chrono::steady_clock::now() < first_get) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const long long cpu_start = thread_cpu_ns(app.pid(), "velmora-team");
  const std::size_t gets_start = count_requests(relay, "GET", "");
  const auto busy_end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t seen = gets_start;
  // The team thread's CPU time and the room reads so far, taken between
  // rounds: each step from one to the next is whole rounds.
  std::vector<std::pair<long long, std::size_t>> between;
  while (std::chrono::steady_clock::now() < busy_end) {
    const std::size_t gets = count_requests(relay, "GET", "");
    if (gets != seen) {
      seen = gets;
      // The next round finds nine changed snapshots. They are signed once this
      // round is over (it takes milliseconds; the next comes 2 s after it), so
      // the nine signatures made here do not share the machine with the
      // round being measured.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      between.emplace_back(thread_cpu_ns(app.pid(), "velmora-team"), count_requests(relay, "GET", ""));
      put_all(static_cast<uint64_t>(now_ms()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const long long cpu_end = thread_cpu_ns(app.pid(), "velmora-team");
  // The median round: one slow round (the machine's other load, a memory
  // compaction) moves the mean, not the median.
  std::vector<double> per_round;
  for (std::size_t i = 1; i < between.size(); ++i) {
    const std::size_t n = between[i].second - between[i - 1].second;
    if (n > 0) per_round.push_back((between[i].first - between[i - 1].first) / 1e6 / static_cast<double>(n));
  }
  std::sort(per_round.begin(), per_round.end());
  const double median_ms = per_round.empty() ? -1 : per_round[per_round.size() / 2];
  // The team view after the busy phase: how many of the others it trusted.
  int verified = -1;
  const Json reply = Json::parse(app.invoke(cookie, "get_team"), nullptr, false);
  const Json view = reply.is_object() ? reply.value("result", Json()) : Json();
  if (view.is_object() && view.contains("members") && view["members"].is_array()) {
    verified = 0;
    for (const Json& m : view["members"]) verified += !m.value("me", false) && m.value("trust", "") == "ok";
  }
  const std::size_t rounds = count_requests(relay, "GET", "") - gets_start;
  const double round_ms = rounds > 0 && cpu_start >= 0 ? (cpu_end - cpu_start) / 1e6 / static_cast<double>(rounds) : -1;

  // This machine's floor at this moment, on this thread: the nine Ed25519
  // checks over the snapshots' bytes alone, and the whole read of the nine
  // (open, strict read, check) as the app does it.
  std::vector<std::string> plains;
  std::vector<CheckedSnapshot> checked;
  for (const SealedBlob& b : last_put) {
    plains.push_back(*open_blob(keys.key, b.iv, b.blob));
    checked.push_back(*read_checked_snapshot(plains.back()));
  }
  std::vector<crypto::Ed25519Signature> sigs(kOthers);
  std::vector<crypto::Ed25519PublicKey> pks(kOthers);
  std::vector<std::string> signed_bytes;
  for (int i = 0; i < kOthers; ++i) {
    base64_decode_exact(*checked[i].snapshot.sig, Base64Form::kStandard, sigs[i].data(), sigs[i].size());
    base64_decode_exact(*checked[i].snapshot.pk, Base64Form::kStandard, pks[i].data(), pks[i].size());
    signed_bytes.push_back(plains[i].substr(0, plains[i].rfind(",\"sig\":")) + "}");
    if (!crypto::ed25519_verify(pks[i], signed_bytes[i], sigs[i])) std::fprintf(stderr, "team_round: a check failed\n");
  }
  const auto nine_ms = [](const std::function<void()>& nine) {
    std::vector<double> ms;
    for (int r = 0; r < 15; ++r) {
      const double t0 = thread_cpu_seconds();
      for (int k = 0; k < 10; ++k) nine();
      ms.push_back((thread_cpu_seconds() - t0) * 100.0);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  };
  volatile int sink = 0;
  const double verify_ms = nine_ms([&] {
    for (int i = 0; i < kOthers; ++i) sink = sink + crypto::ed25519_verify(pks[i], signed_bytes[i], sigs[i]);
  });
  const double read_ms = nine_ms([&] {
    for (const SealedBlob& b : last_put) {
      const Result<std::string> plain = open_blob(keys.key, b.iv, b.blob);
      sink = sink + static_cast<int>(read_checked_snapshot(*plain, room_after(*plain))->snapshot.sessions.size());
    }
  });

  // Quiet phase: nothing changes anywhere for a minute (after one round to settle).
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::size_t bytes_before = 0, bytes_after = 0;
  const std::size_t puts_before = count_requests(relay, "PUT", app_member, &bytes_before);
  const std::size_t gets_before = count_requests(relay, "GET", "", &bytes_before);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  const std::size_t puts = count_requests(relay, "PUT", app_member, &bytes_after) - puts_before;
  const std::size_t gets = count_requests(relay, "GET", "", &bytes_after) - gets_before;

  std::printf("team_round (release app, ten members on the stand-in relay, every round nine changed snapshots)\n");
  std::printf("  one round on the team thread: %.2f ms of CPU, the median of %zu rounds (mean %.2f ms over %zu)  (target < %.0f ms, %s)\n",
              median_ms, per_round.size(), round_ms, rounds, kRoundTargetMs,
              median_ms >= 0 && median_ms < kRoundTargetMs ? "met" : "NOT met");
  std::printf("  members read and verified in the last busy round: %d of %d\n", verified, kOthers);
  std::printf("  this machine meanwhile, on the benchmark's thread: nine Ed25519 checks of these snapshots alone %.2f ms,\n"
              "    nine whole reads (open, strict read, check) %.2f ms; the round is %.1fx the checks alone\n",
              verify_ms, read_ms, median_ms / verify_ms);
  std::printf("  a quiet minute: %zu PUT, %zu room reads, about %zu bytes sent  (target: no PUT but the minute's one, %s)\n",
              puts, gets, bytes_after - bytes_before, puts <= 1 ? "met" : "NOT met");
  return verified == kOthers ? 0 : 1;
}
