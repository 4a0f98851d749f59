// The process-wide list of loopback connections that wait for the first byte
// of a request. Both HTTP servers put a connection here while it is idle; when
// an accept loop finds the process out of descriptors it closes the oldest of
// them to make room, so a flood of silent connections cannot lock out the
// agents' hooks, the UI or the test socket.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "util/thread_annotations.h"

namespace velmora {

class IdleConns {
 public:
  struct Entry {
    boost::asio::any_io_executor strand;  // the connection's own strand
    boost::asio::ip::tcp::socket* socket = nullptr;
    bool live = true;    // strand only: cleared when the connection stops being idle
    bool listed = true;  // guarded by the list's lock: still in the list
  };

  // Registers a connection while it waits; unregisters on destruction. Make
  // and destroy it on the connection's strand.
  class Watch {
   public:
    Watch(IdleConns& list, boost::asio::any_io_executor strand, boost::asio::ip::tcp::socket& socket);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    IdleConns& list_;
    std::shared_ptr<Entry> entry_;
    std::list<std::shared_ptr<Entry>>::iterator pos_;
  };

  // Closes up to `n` of the longest-waiting connections, each on its own
  // strand (so the descriptors come free shortly after this returns). Returns
  // how many were asked to close. Any thread.
  std::size_t evict_oldest(std::size_t n);

  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::list<std::shared_ptr<Entry>> entries_ GUARDED_BY(mu_);  // oldest first
};

// The one list every server of this process shares.
IdleConns& idle_conns();

}  // namespace velmora
