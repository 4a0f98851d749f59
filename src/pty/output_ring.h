// The output a terminal's pump has read and not yet sent: a fixed ring between
// the pump's reader, which does nothing but read the pseudo-terminal, and its
// sender, which keeps the backlog and emits "term://data". The reader is back
// in its next read while the sender encodes a chunk, so the program in the
// terminal never waits for the UI's side. The reader hands bytes over once
// the terminal has nothing more at that moment or a whole chunk has gathered,
// so a chunk is what was there at once, as one read loop would take it; and
// what gathers while the sender is busy goes out together. A full ring holds
// the reader back, which holds the program back, as a slow terminal would.
//
// One reader thread and one sender thread; the ring's lock guards only the
// counts, and each side touches only its own part of the bytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "util/thread_annotations.h"

namespace velmora {

class OutputRing {
 public:
  // `capacity` bytes in all; bytes read are handed over at the latest once
  // `chunk` of them have gathered.
  OutputRing(std::size_t capacity, std::size_t chunk);
  OutputRing(const OutputRing&) = delete;
  OutputRing& operator=(const OutputRing&) = delete;

  // Reader: room to read into, contiguous and at most `max` bytes, waiting
  // while the ring is full (after handing over what it holds).
  std::span<char> room(std::size_t max);
  // Reader: the first `n` bytes of the last room() hold output now.
  void commit(std::size_t n);
  // Reader: hands over every byte committed so far; call when a read finds
  // nothing more for now.
  void flush();
  // Reader: no more output; hands over the rest, and the sender stops once
  // it has sent it.
  void close();

  // Sender: the oldest bytes handed over and not yet sent, contiguous and at
  // most `max`, waiting while there are none; empty once the ring is closed
  // and drained. A read never spans the ring's end, so neither does a chunk.
  std::string_view pending(std::size_t max);
  // Sender: the first `n` bytes of the last pending() were sent.
  void consume(std::size_t n);

 private:
  void hand_over() REQUIRES(mu_);

  const std::size_t capacity_;
  const std::size_t chunk_;
  const std::unique_ptr<char[]> bytes_;
  std::mutex mu_;
  std::condition_variable has_room_;
  std::condition_variable has_output_;
  std::size_t start_ GUARDED_BY(mu_) = 0;   // the oldest unsent byte
  std::size_t ready_ GUARDED_BY(mu_) = 0;   // handed over, from start_ on
  std::size_t staged_ GUARDED_BY(mu_) = 0;  // read but not handed over, after those
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace velmora
