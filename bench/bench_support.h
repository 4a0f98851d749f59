// Shared pieces of the benchmarks: realistic session lists and a free
// loopback port. Header-only, since each benchmark is built from one file.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/adventurer.h"

namespace velmora {

// `n` sessions, each awaiting a decision with a detailed pending request, a
// sub-agent and goals: what a busy UI shows.
inline std::vector<Adventurer> make_bench_sessions(int n) {
  std::vector<Adventurer> list;
  for (int i = 0; i < n; ++i) {
    Adventurer a = new_adventurer("0b6c3f0e-8f4a-4c55-9d1e-" + std::to_string(100000 + i),
                                                    i % 3 ? "claude" : "codex", 1700000000000 + i);
    a.account = "기본";
    a.machine = "studio";
    a.name = "모험가 " + std::to_string(i);
    a.cwd = "/home/dev/projects/service-" + std::to_string(i % 17);
    a.status = AdventurerStatus::kAwaiting;
    a.tool = "Bash";
    a.cost_krw = 1234.5 + i;
    a.context_pct = 37.5;
    a.model = "claude-opus-4";
    a.mem_mb = 412;
    a.entry = "cli";
    a.can_type = true;
    PendingRequest p;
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

// A loopback port that was free a moment ago.
inline uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace velmora
