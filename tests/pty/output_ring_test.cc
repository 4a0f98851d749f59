// The ring between a terminal pump's reader and its sender: every byte comes
// out once and in order whatever the read sizes and wraps, bytes wait for the
// reader's hand-over (a flush or a whole chunk), and a full ring holds the
// reader until the sender has sent.
#include "pty/output_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace velmora {
namespace {

using std::chrono::milliseconds;

// Reads `data` into the ring in pieces as room() allows, flushing now and
// then, and closes it; returns what a sender took, chunk by chunk.
std::vector<std::string> pass_through(const std::string& data, std::size_t capacity, std::size_t chunk,
                                      unsigned seed) {
  OutputRing ring(capacity, chunk);
  std::vector<std::string> sent;
  std::thread sender([&] {
    std::mt19937 rng(seed + 1);
    for (;;) {
      const std::string_view c = ring.pending(chunk);
      if (c.empty()) return;
      sent.emplace_back(c);
      // A slow sender now and then, so the reader fills the ring and waits.
      if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      ring.consume(c.size());
    }
  });
  std::mt19937 rng(seed);
  std::size_t at = 0;
  while (at < data.size()) {
    const std::span<char> room = ring.room(1 + rng() % (2 * chunk));
    EXPECT_FALSE(room.empty());
    const std::size_t n = std::min({room.size(), data.size() - at, std::size_t{1} + rng() % 700});
    std::memcpy(room.data(), data.data() + at, n);
    ring.commit(n);
    at += n;
    if (rng() % 3 == 0) ring.flush();
  }
  ring.close();
  sender.join();
  return sent;
}

TEST(OutputRing, EveryByteComesOutOnceInOrderAcrossWraps) {
  std::mt19937 rng(11);
  std::string data(300000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  // A ring of a few chunks, as the pump uses, and one whose size is no
  // multiple of the chunk, so wraps fall at odd places.
  for (const auto& [capacity, chunk] : {std::pair<std::size_t, std::size_t>{4096, 1024}, {3001, 1000}, {64, 64}}) {
    const std::vector<std::string> sent = pass_through(data, capacity, chunk, static_cast<unsigned>(capacity));
    std::string all;
    for (const std::string& c : sent) {
      EXPECT_LE(c.size(), chunk) << "capacity " << capacity;
      all += c;
    }
    EXPECT_TRUE(all == data) << "capacity " << capacity << ": " << all.size() << " of " << data.size() << " bytes";
  }
}

TEST(OutputRing, BytesWaitForAFlushOrAWholeChunk) {
  OutputRing ring(1000, 100);
  std::atomic<int> taken{0};
  std::string first;
  std::thread sender([&] {
    const std::string_view c = ring.pending(100);
    first = std::string(c);
    taken = 1;
    ring.consume(c.size());
  });
  auto read_in = [&](const std::string& s) {
    const std::span<char> room = ring.room(s.size());
    ASSERT_EQ(room.size(), s.size());
    std::memcpy(room.data(), s.data(), s.size());
    ring.commit(s.size());
  };
  read_in("abc");
  read_in("def");
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(taken.load(), 0) << "bytes went out before the reader handed them over";
  ring.flush();
  sender.join();
  // Both reads went out as one chunk, as they were there at once.
  EXPECT_EQ(first, "abcdef");

  // A whole chunk goes out without a flush.
  std::thread sender2([&] {
    first = std::string(ring.pending(100));
    ring.consume(first.size());
  });
  read_in(std::string(60, 'x'));
  read_in(std::string(40, 'y'));
  sender2.join();
  EXPECT_EQ(first, std::string(60, 'x') + std::string(40, 'y'));
}

TEST(OutputRing, AFullRingHoldsTheReaderUntilTheSenderSends) {
  OutputRing ring(100, 50);
  const std::span<char> all = ring.room(100);
  ASSERT_EQ(all.size(), 100u);
  std::memset(all.data(), 'a', all.size());
  ring.commit(all.size());
  std::atomic<bool> got_room{false};
  std::thread reader([&] {
    const std::span<char> more = ring.room(100);
    EXPECT_EQ(more.size(), 50u);  // what the sender gave back
    got_room = true;
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(got_room.load()) << "the reader got room in a full ring";
  const std::string_view c = ring.pending(50);
  EXPECT_EQ(c, std::string(50, 'a'));
  ring.consume(c.size());
  reader.join();
  EXPECT_TRUE(got_room.load());
  // Closing hands over nothing new and ends the sender after the rest.
  ring.close();
  EXPECT_EQ(ring.pending(100), std::string(50, 'a'));
  ring.consume(50);
  EXPECT_TRUE(ring.pending(100).empty());
}

}  // namespace
}  // namespace velmora
