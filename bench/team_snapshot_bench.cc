// In-process micro-benchmark of the team snapshot's crypto path, the work a
// team round does per snapshot: this PC's sign + seal (write, Ed25519 sign,
// AES-256-GCM seal, Base64) and a peer's open + verify (Base64, GCM open, the
// strict read and the signature check from one parse). A full snapshot holds
// 12 asks (240-character summaries), 30 sessions and 12 feeds of 14 lines;
// the target is 5,000 of each per second on one core, so a round with ten
// members stays under 2 ms. The rows differ in the feeds' text, from none to
// the 6,000-character cap, since a feed's sealed lines are most of a
// snapshot's bytes and Ed25519 hashes every byte twice to sign.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "team/member_keys.h"
#include "team/snapshot.h"
#include "util/base64.h"
#include "util/random.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr double kTargetPerSecond = 5000;

std::string hex_id(int i, std::size_t len) {
  std::string s = to_hex(std::string(len / 2, static_cast<char>(i)));
  return s;
}

// A sealed feed whose plaintext is `chars` characters of Korean text in 14
// lines, as the watched PC seals it.
RemoteFeed feed(int i, std::size_t chars, const crypto::Key32& dm_key) {
  std::string plain = R"({"msgs":[)";
  const std::size_t per_line = chars / 14;
  for (int line = 0; line < 14; ++line) {
    if (line > 0) plain += ',';
    std::string text;
    for (std::size_t c = 0; c < per_line; ++c) text += c % 7 == 6 ? " " : "가";
    plain +=
        R"({"role":"assistant","kind":"text","text":")" + text + R"(","tool":null,"ts":1765000000000,"error":false})";
  }
  plain += R"(],"status":"questing","tool":"Bash"})";
  const SealedBlob sealed = *seal_blob(dm_key, plain);
  return RemoteFeed{hex_id(i, 24), hex_id(i, 8), 1765000000000u + static_cast<uint64_t>(i), sealed.iv, sealed.blob};
}

Snapshot full_snapshot(std::size_t feed_chars) {
  const crypto::Key32 dm_key = crypto::Key32::from(std::string(32, 'd'));
  Snapshot s;
  s.member = hex_id(1, 24);
  s.name = "민지의 작업용 데스크톱";
  s.machine = "studio-linux";
  s.at = 1765000000123;
  for (int i = 0; i < 30; ++i) {
    SessionSnap x;
    x.key = hex_id(i, 8);
    x.agent = i % 3 == 0 ? "codex" : "claude";
    x.account = i % 4 == 0 ? "기본" : "계정 " + std::to_string(i % 4);
    x.label = "velmora-worktree-" + std::to_string(i);
    x.status = i % 2 ? "awaiting" : "questing";
    if (i % 2) x.tool = "Bash";
    x.waiting = static_cast<uint32_t>(i % 3);
    x.question = i % 5 == 0;
    x.cost_krw = 1234.0 + i;
    x.context_pct = 37.0 + i;
    x.model = "claude-opus-4-5";
    x.companions = static_cast<uint32_t>(i % 2);
    x.talk = true;
    s.sessions.push_back(x);
  }
  s.today_krw = 45210.0;
  s.month_krw = 1234567.0;
  s.stamina["기본"] = StaminaSnap{63.0, 21.0};
  s.stamina["계정 1"] = StaminaSnap{12.0, std::nullopt};
  s.stamina["Codex"] = StaminaSnap{std::nullopt, 48.0};
  s.approvers = {own_public_key_text(base64_encode(std::string(32, 'a'))),
                 own_public_key_text(base64_encode(std::string(32, 'b')))};
  for (int i = 0; i < 12; ++i) {
    std::string summary;
    for (int c = 0; c < 120; ++c) summary += c % 9 == 8 ? " " : "명령";  // 240 characters
    s.asks.push_back(RemoteAsk{hex_id(i, 32),
                               "velmora-worktree-" + std::to_string(i),
                               "Bash",
                               summary,
                               {"파일 삭제", "네트워크", "폴더 밖"},
                               1765000000000u + static_cast<uint64_t>(i),
                               hex_id(i, 8)});
  }
  s.talkers = {own_public_key_text(base64_encode(std::string(32, 'c')))};
  if (feed_chars > 0) {
    for (int i = 0; i < 12; ++i) s.feeds.push_back(feed(i, feed_chars, dm_key));
  }
  return s;
}

// Calls per second of `step` over rounds of about 200 ms; the median round.
template <typename Step>
double per_second(Step step) {
  std::vector<double> rounds;
  for (int r = 0; r < 9; ++r) {
    int n = 0;
    const auto start = Clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(200)) {
      for (int k = 0; k < 16; ++k) step();
      n += 16;
      now = Clock::now();
    }
    rounds.push_back(n / std::chrono::duration<double>(now - start).count());
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

void run(const char* label, std::size_t feed_chars) {
  const Snapshot snapshot = full_snapshot(feed_chars);
  const std::string seed = base64_encode(std::string(32, 's'));
  const crypto::Key32 room_key = crypto::Key32::from(std::string(32, 'r'));

  std::string plaintext = sign_snapshot(snapshot, seed);
  SealedBlob sealed = *seal_blob(room_key, plaintext);
  const std::size_t plain_bytes = plaintext.size();
  const std::size_t blob_chars = sealed.blob.size();

  volatile std::size_t sink = 0;
  const double seal_rate = per_second([&] {
    const std::string bytes = sign_snapshot(snapshot, seed);
    const Result<SealedBlob> out = seal_blob(room_key, bytes);
    sink = sink + out->blob.size();
  });
  const double open_rate = per_second([&] {
    const Result<std::string> opened = open_blob(room_key, sealed.iv, sealed.blob);
    const Result<CheckedSnapshot> checked = read_checked_snapshot(*opened);
    if (checked->signature.outcome != SignatureCheck::Outcome::kVerified) std::abort();
    sink = sink + checked->snapshot.sessions.size();
  });
  std::printf(
      "team_snapshot (in-process micro-benchmark) %s: 12 asks, 30 sessions, %zu feeds; plaintext %zu bytes, "
      "sealed blob %zu chars\n",
      label, snapshot.feeds.size(), plain_bytes, blob_chars);
  std::printf("  sign+seal   %8.0f /s  (target >= %.0f /s, %s)\n", seal_rate, kTargetPerSecond,
              seal_rate >= kTargetPerSecond ? "met" : "NOT met");
  std::printf("  open+verify %8.0f /s  (target >= %.0f /s, %s)\n", open_rate, kTargetPerSecond,
              open_rate >= kTargetPerSecond ? "met" : "NOT met");
  std::printf("  round with ten members: %.2f ms (one sign+seal, ten open+verify; target < 2 ms)\n",
              1000.0 / seal_rate + 10 * 1000.0 / open_rate);
  const std::string measured = "in-process, median of 9 rounds of 200 ms";
  velmora::report("team_snapshot_bench", std::string("snapshot sign and seal, ") + label, seal_rate,
                  velmora::Aim::kAtLeast, kTargetPerSecond, "/s", measured);
  velmora::report("team_snapshot_bench", std::string("snapshot open and verify, ") + label, open_rate,
                  velmora::Aim::kAtLeast, kTargetPerSecond, "/s", measured);
  velmora::report("team_snapshot_bench", std::string("relay round with ten members, ") + label,
                  1000.0 / seal_rate + 10 * 1000.0 / open_rate, velmora::Aim::kAtMost, 2, " ms", measured);
}

}  // namespace

int main() {
  run("no feeds", 0);
  run("short feeds (14 lines, 140 characters each feed)", 140);
  run("typical feeds (14 lines, 600 characters each feed)", 600);
  run("feeds at their cap (14 lines, 6000 characters each feed)", 6000);
  return 0;
}
