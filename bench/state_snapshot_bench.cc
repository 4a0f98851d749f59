// Times write_state_snapshot, the serialising step of every broadcast_state,
// for session lists of realistic shape. Prints one line per list size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/adventurer.h"

namespace {

using velmora::Adventurer;

std::vector<Adventurer> make_sessions(int n) {
  std::vector<Adventurer> list;
  for (int i = 0; i < n; ++i) {
    Adventurer a = velmora::new_adventurer("0b6c3f0e-8f4a-4c55-9d1e-" + std::to_string(100000 + i),
                                           i % 3 ? "claude" : "codex", 1700000000000 + i);
    a.account = "기본";
    a.machine = "studio";
    a.name = "모험가 " + std::to_string(i);
    a.cwd = "/home/dev/projects/service-" + std::to_string(i % 17);
    a.status = velmora::AdventurerStatus::kAwaiting;
    a.tool = "Bash";
    a.cost_krw = 1234.5 + i;
    a.context_pct = 37.5;
    a.model = "claude-opus-4";
    a.mem_mb = 412;
    a.entry = "cli";
    a.can_type = true;
    velmora::PendingRequest p;
    p.req_id = 1000 + i;
    p.tool = "Bash";
    p.summary = "npm run build && npm test -- --watch=false --reporter=dot";
    p.since = 1700000000000 + i;
    p.always_label = "항상 허용: npm run build";
    p.risks = {"네트워크", "파일 변경"};
    p.prior_allows = 3;
    p.detail = {{"명령", "npm run build && npm test -- --watch=false --reporter=dot", true},
                {"설명", "빌드하고 테스트를 한 번 돌려요", false},
                {"폴더", a.cwd, true}};
    a.pending.push_back(p);
    a.companions = {{"agent-" + std::to_string(i), "Explore", std::string("Grep"), false, 1700000000000}};
    a.goals = {{"1", "빌드 고치기", "in_progress"}, {"2", "테스트 추가", "pending"}};
    list.push_back(std::move(a));
  }
  return list;
}

void run(int sessions, int runs) {
  std::vector<Adventurer> list = make_sessions(sessions);
  std::vector<double> micros;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string snap = velmora::write_state_snapshot(list);
    auto end = std::chrono::steady_clock::now();
    bytes = snap.size();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("write_state_snapshot sessions=%d bytes=%zu runs=%d median_us=%.1f p90_us=%.1f\n", sessions,
              bytes, runs, micros[micros.size() / 2], micros[micros.size() * 9 / 10]);
}

}  // namespace

int main() {
  run(50, 400);
  run(200, 200);
  return 0;
}
