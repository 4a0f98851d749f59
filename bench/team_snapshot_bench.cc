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
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "crypto/aes_gcm.h"
#include "crypto/ed25519.h"
#include "team/member_keys.h"
#include "team/snapshot.h"
#include "util/base64.h"
#include "util/random.h"
#include "util/read_padding.h"

namespace {

using namespace velmora;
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

// Calls per second of each step on one core, in this thread's CPU time
// (CLOCK_THREAD_CPUTIME_ID, so other work on a shared machine does not count
// against it). The steps take turns in batches of 8 calls, so a change in the
// machine's speed (its other load) meets all of them alike; each rate is the
// median of 9 rounds of about 200 ms per step.
std::vector<double> per_second(const std::vector<std::function<void()>>& steps) {
  std::vector<std::vector<double>> rounds(steps.size());
  for (int r = 0; r < 9; ++r) {
    std::vector<double> spent(steps.size(), 0.0);
    std::vector<int> calls(steps.size(), 0);
    while (*std::min_element(spent.begin(), spent.end()) < 0.2) {
      for (std::size_t i = 0; i < steps.size(); ++i) {
        const double t0 = thread_cpu_seconds();
        for (int k = 0; k < 8; ++k) steps[i]();
        spent[i] += thread_cpu_seconds() - t0;
        calls[i] += 8;
      }
    }
    for (std::size_t i = 0; i < steps.size(); ++i) rounds[i].push_back(calls[i] / spent[i]);
  }
  std::vector<double> out;
  for (std::vector<double>& r : rounds) {
    std::sort(r.begin(), r.end());
    out.push_back(r[r.size() / 2]);
  }
  return out;
}

// Each step of the two paths on its own, for finding where the time goes.
void print_steps(const Snapshot& snapshot, const std::string& seed, const crypto::Key32& room_key) {
  const std::string plaintext = sign_snapshot(snapshot, seed);
  const SealedBlob sealed = *seal_blob(room_key, plaintext);
  const std::string nonce(crypto::kGcmNonceBytes, 'n');
  const std::string gcm = *crypto::aes_gcm_seal(room_key.view(), nonce, plaintext);
  crypto::Ed25519Seed seed_bytes;
  base64_decode_exact(seed, Base64Form::kStandard, seed_bytes.data(), seed_bytes.size());
  volatile std::size_t sink = 0;
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"write", [&] { sink = sink + write_signing_form(snapshot, std::string(44, 'p')).size(); }},
      {"signer from seed", [&] { sink = sink + crypto::Ed25519Signer(seed_bytes).public_key()[0]; }},
      {"AES-GCM seal", [&] { sink = sink + crypto::aes_gcm_seal(room_key.view(), nonce, plaintext)->size(); }},
      {"Base64 of the blob", [&] {
         std::string out;
         base64_append(out, gcm);
         sink = sink + out.size();
       }},
      {"Base64 back", [&] { sink = sink + base64_decode_bulk(sealed.blob)->size(); }},
      {"AES-GCM open", [&] { sink = sink + crypto::aes_gcm_open(room_key.view(), nonce, gcm)->size(); }},
      {"strict read", [&] { sink = sink + read_snapshot_signed_form(plaintext)->signed_bytes.size(); }},
  };
  std::vector<std::function<void()>> fns;
  for (const auto& s : steps) fns.push_back(s.second);
  const std::vector<double> rates = per_second(fns);
  for (std::size_t i = 0; i < steps.size(); ++i) std::printf("    step %-20s %8.1f us\n", steps[i].first, 1e6 / rates[i]);
}

bool g_steps = false;

void run(const char* label, std::size_t feed_chars) {
  const Snapshot snapshot = full_snapshot(feed_chars);
  const std::string seed = base64_encode(std::string(32, 's'));
  const crypto::Key32 room_key = crypto::Key32::from(std::string(32, 'r'));

  std::string plaintext = sign_snapshot(snapshot, seed);
  SealedBlob sealed = *seal_blob(room_key, plaintext);
  const std::size_t plain_bytes = plaintext.size();
  const std::size_t blob_chars = sealed.blob.size();

  // Ed25519 alone over the same bytes (it hashes them twice to sign, once to
  // verify): the floor the rest of each path stands on.
  crypto::Ed25519Seed seed_bytes;
  base64_decode_exact(seed, Base64Form::kStandard, seed_bytes.data(), seed_bytes.size());
  const crypto::Ed25519Signer signer(seed_bytes);
  const crypto::Ed25519Signature sig = signer.sign(plaintext);

  volatile std::size_t sink = 0;
  const std::vector<double> rates = per_second({
      [&] {
        const std::string bytes = sign_snapshot(snapshot, seed);
        const Result<SealedBlob> out = seal_blob(room_key, bytes);
        sink = sink + out->blob.size();
      },
      [&] {
        const Result<std::string> opened = open_blob(room_key, sealed.iv, sealed.blob);
        const Result<CheckedSnapshot> checked = read_checked_snapshot(*opened, room_after(*opened));
        if (checked->signature.outcome != SignatureCheck::Outcome::kVerified) std::abort();
        sink = sink + checked->snapshot.sessions.size();
      },
      [&] { sink = sink + signer.sign(plaintext)[0]; },
      [&] { sink = sink + crypto::ed25519_verify(signer.public_key(), plaintext, sig); },
  });
  const double seal_rate = rates[0], open_rate = rates[1], sign_only = rates[2], verify_only = rates[3];
  std::printf(
      "team_snapshot (in-process micro-benchmark) %s: 12 asks, 30 sessions, %zu feeds; plaintext %zu bytes, "
      "sealed blob %zu chars\n",
      label, snapshot.feeds.size(), plain_bytes, blob_chars);
  std::printf("  sign+seal   %8.0f /s  (target >= %.0f /s, %s)\n", seal_rate, kTargetPerSecond,
              seal_rate >= kTargetPerSecond ? "met" : "NOT met");
  std::printf("  open+verify %8.0f /s  (target >= %.0f /s, %s)\n", open_rate, kTargetPerSecond,
              open_rate >= kTargetPerSecond ? "met" : "NOT met");
  std::printf("  of which Ed25519 alone over these bytes: sign %.0f /s, verify %.0f /s\n", sign_only, verify_only);
  if (g_steps) print_steps(snapshot, seed, room_key);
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

// An argument picks the rows whose label holds it ("short"), for a profiler;
// a second one, "--steps", adds each step's time on its own.
int main(int argc, char** argv) {
  const std::string pick = argc > 1 ? argv[1] : "";
  g_steps = argc > 2 && std::string_view(argv[2]) == "--steps";
  const std::pair<const char*, std::size_t> rows[] = {
      {"no feeds", 0},
      {"short feeds (14 lines, 140 characters each feed)", 140},
      {"typical feeds (14 lines, 600 characters each feed)", 600},
      {"feeds at their cap (14 lines, 6000 characters each feed)", 6000},
  };
  for (const auto& [label, chars] : rows) {
    if (std::string_view(label).find(pick) != std::string_view::npos) run(label, chars);
  }
  return 0;
}
