#include "net/idle_conns.h"

#include <boost/asio/post.hpp>
#include <utility>
#include <vector>

namespace velmora {

IdleConns::Watch::Watch(IdleConns& list, boost::asio::any_io_executor strand,
                        boost::asio::ip::tcp::socket& socket)
    : list_(list), entry_(std::make_shared<Entry>()) {
  entry_->strand = std::move(strand);
  entry_->socket = &socket;
  std::lock_guard<std::mutex> lock(list_.mu_);
  pos_ = list_.entries_.insert(list_.entries_.end(), entry_);
}

IdleConns::Watch::~Watch() {
  // On the strand: an eviction posted earlier runs here later and finds the
  // entry no longer live, so it never touches a socket that moved on.
  entry_->live = false;
  std::lock_guard<std::mutex> lock(list_.mu_);
  // evict_oldest() may already have taken it out of the list.
  if (entry_->listed) list_.entries_.erase(pos_);
}

std::size_t IdleConns::evict_oldest(std::size_t n) {
  std::vector<std::shared_ptr<Entry>> chosen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    while (chosen.size() < n && !entries_.empty()) {
      entries_.front()->listed = false;
      chosen.push_back(entries_.front());
      entries_.pop_front();
    }
  }
  for (auto& e : chosen) {
    boost::asio::post(e->strand, [e] {
      if (!e->live) return;
      e->live = false;
      boost::system::error_code ec;
      e->socket->close(ec);
    });
  }
  return chosen.size();
}

std::size_t IdleConns::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

IdleConns& idle_conns() {
  static IdleConns* list = new IdleConns();  // lives as long as the process
  return *list;
}

}  // namespace velmora
