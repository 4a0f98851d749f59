// The process-wide table of the loopback HTTP servers' connections (the hook
// server and the UI bridge), each in its phase: idle (waiting for a request
// to begin), begun (part of a request arrived) or serving (a whole request
// was read: a route at work, a held request, the page's event socket).
//
// It keeps the servers within the descriptors the process has. Together they
// keep at most the open-file limit less a reserve open, so a held request can
// still be answered and journalled, the test socket accepted and a file
// read; a new connection beyond that closes the one that has waited longest
// in its phase (silent since it came or since its last answer, or stuck in
// a request it began) for itself, and a serving one is never closed. One range
// of peer ports (a client's burst of connections lands in one) may hold only
// so many connections that are not serving; beyond that its own oldest is
// closed. So a flood of connections that each send a byte and reconnect when
// cut cannot lock out the agents' hooks, /health or the UI.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "util/thread_annotations.h"

namespace velmora {

class Conns {
 public:
  enum class Phase : uint8_t { kIdle, kBegun, kServing };

  struct Limits {
    std::size_t total = 0;           // connections of all servers together
    std::size_t per_port_range = 0;  // not yet serving, from one range of peer ports
  };

  // Peer ports are grouped in ranges of this many.
  static constexpr unsigned kPortRangeBits = 8;

 private:
  struct Entry {
    boost::asio::any_io_executor strand;  // the connection's own strand
    boost::asio::ip::tcp::socket* socket = nullptr;
    uint8_t range = 0;
    // Guarded by the table's lock:
    Phase phase = Phase::kIdle;
    bool live = true;    // the ticket still exists
    bool listed = false;  // in the waiting list (and counted in its phase and range)
    bool doomed = false;  // chosen to be closed; a request completed meanwhile reprieves it
    std::list<std::shared_ptr<Entry>>::iterator pos;
  };
  using EntryList = std::list<std::shared_ptr<Entry>>;

 public:
  // One connection's place in the table. Make it first thing on the
  // connection's strand and destroy it there, before its socket.
  class Ticket {
   public:
    Ticket(Conns& table, boost::asio::any_io_executor strand, boost::asio::ip::tcp::socket& socket,
           uint16_t peer_port);
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // False when the table was full of serving connections: close this one.
    bool admitted() const { return entry_ != nullptr; }
    // Moves the connection to `phase`. On the connection's strand.
    void set_phase(Phase phase);

   private:
    Conns& table_;
    std::shared_ptr<Entry> entry_;
  };

  // `limits` is asked at every admission; by default from the open-file limit.
  explicit Conns(std::function<Limits()> limits = &default_limits);

  // The limits for the process's current open-file limit: a reserve of an
  // eighth of it (at least 64, at most 1,024 descriptors) and an eighth of
  // the rest per port range (at least 64).
  static Limits default_limits();

  // Closes up to `n` connections that are not serving, those that have
  // waited longest in their phase first; each on its own strand, so the
  // descriptors come free shortly after. How many were chosen. Any thread.
  std::size_t evict(std::size_t n);

  std::size_t size() const;            // every connection with a ticket
  std::size_t count(Phase phase) const;  // those in `phase` (none chosen to close)

 private:
  // Chooses the connection that has waited longest (of `range` only, when
  // given) to be closed. Requires: mu_ held.
  bool doom_oldest(int range, std::vector<std::shared_ptr<Entry>>& out) REQUIRES(mu_);
  void unlist(Entry& e) REQUIRES(mu_);
  void close_on_strands(std::vector<std::shared_ptr<Entry>> chosen);

  const std::function<Limits()> limits_;
  mutable std::mutex mu_;
  // Idle and begun connections by when they entered their phase, oldest first.
  EntryList waiting_ GUARDED_BY(mu_);
  std::size_t total_ GUARDED_BY(mu_) = 0;
  std::array<std::size_t, 3> in_phase_ GUARDED_BY(mu_){};  // serving ones included
  std::array<uint32_t, (1u << (16 - kPortRangeBits))> in_range_ GUARDED_BY(mu_){};
};

// The one table every server of this process shares.
Conns& conns();

}  // namespace velmora
