#include "net/conns.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <utility>
#include <vector>

namespace velmora {

Conns::Ticket::Ticket(Conns& table, boost::asio::any_io_executor strand, boost::asio::ip::tcp::socket& socket,
                      uint16_t peer_port)
    : table_(table) {
  const Limits limits = table.limits_();
  auto e = std::make_shared<Entry>();
  e->strand = std::move(strand);
  e->socket = &socket;
  e->range = static_cast<uint8_t>(peer_port >> kPortRangeBits);
  std::vector<std::shared_ptr<Entry>> chosen;
  {
    std::lock_guard<std::mutex> lock(table.mu_);
    // Room is made before the newcomer counts: it is the one most likely to
    // carry a whole request at once.
    if (table.total_ >= limits.total && !table.doom_oldest(-1, chosen)) return;  // all serving: refused
    if (table.in_range_[e->range] >= limits.per_port_range) (void)table.doom_oldest(e->range, chosen);
    ++table.total_;
    e->listed = true;
    e->pos = table.waiting_.insert(table.waiting_.end(), e);
    ++table.in_range_[e->range];
    ++table.in_phase_[static_cast<int>(Phase::kIdle)];
  }
  entry_ = std::move(e);
  table.close_on_strands(std::move(chosen));
}

Conns::Ticket::~Ticket() {
  if (!entry_) return;
  std::lock_guard<std::mutex> lock(table_.mu_);
  entry_->live = false;
  if (entry_->phase == Phase::kServing) --table_.in_phase_[static_cast<int>(Phase::kServing)];
  table_.unlist(*entry_);
  --table_.total_;
}

void Conns::Ticket::set_phase(Phase phase) {
  if (!entry_) return;
  std::lock_guard<std::mutex> lock(table_.mu_);
  Entry& e = *entry_;
  if (e.phase == phase) return;
  if (e.phase == Phase::kServing) --table_.in_phase_[static_cast<int>(Phase::kServing)];
  table_.unlist(e);
  e.phase = phase;
  if (phase == Phase::kServing) {
    // A whole request came before the close: it is served, not cut.
    e.doomed = false;
    ++table_.in_phase_[static_cast<int>(Phase::kServing)];
    return;
  }
  if (e.doomed) return;  // closing soon; it no longer counts anywhere
  e.pos = table_.waiting_.insert(table_.waiting_.end(), entry_);
  e.listed = true;
  ++table_.in_range_[e.range];
  ++table_.in_phase_[static_cast<int>(phase)];
}

Conns::Conns(std::function<Limits()> limits) : limits_(std::move(limits)) {}

Conns::Limits Conns::default_limits() {
  rlimit lim{};
  std::size_t files = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    files = static_cast<std::size_t>(lim.rlim_cur);
  } else if (lim.rlim_cur == RLIM_INFINITY) {
    files = std::size_t{1} << 20;
  }
  // Every connection past the table waits in the kernel's accept queue, in
  // front of a newcomer: the reserve is what the app's own work needs (a
  // journal line, the test socket, transcripts, a chat's pipes), no more.
  const std::size_t reserve = std::clamp<std::size_t>(files / 8, 64, 1024);
  const std::size_t total = files > reserve ? files - reserve : 1;
  return Limits{total, std::max<std::size_t>(total / 8, 64)};
}

void Conns::unlist(Entry& e) {
  if (!e.listed) return;
  waiting_.erase(e.pos);
  e.listed = false;
  --in_range_[e.range];
  --in_phase_[static_cast<int>(e.phase)];
}

bool Conns::doom_oldest(int range, std::vector<std::shared_ptr<Entry>>& out) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (range >= 0 && (*it)->range != range) continue;
    std::shared_ptr<Entry> e = *it;
    unlist(*e);
    e->doomed = true;
    out.push_back(std::move(e));
    return true;
  }
  return false;
}

void Conns::close_on_strands(std::vector<std::shared_ptr<Entry>> chosen) {
  for (auto& e : chosen) {
    boost::asio::post(e->strand, [this, e] {
      {
        // On the strand: an entry whose connection ended, or that became
        // serving meanwhile, is left alone.
        std::lock_guard<std::mutex> lock(mu_);
        if (!e->live || !e->doomed) return;
      }
      boost::system::error_code ec;
      e->socket->close(ec);
    });
  }
}

std::size_t Conns::evict(std::size_t n) {
  std::vector<std::shared_ptr<Entry>> chosen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    while (chosen.size() < n && doom_oldest(-1, chosen)) {
    }
  }
  const std::size_t got = chosen.size();
  close_on_strands(std::move(chosen));
  return got;
}

std::size_t Conns::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return total_;
}

std::size_t Conns::count(Phase phase) const {
  std::lock_guard<std::mutex> lock(mu_);
  return in_phase_[static_cast<int>(phase)];
}

Conns& conns() {
  static Conns* table = new Conns();  // lives as long as the process
  return *table;
}

}  // namespace velmora
