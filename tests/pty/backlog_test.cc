// The terminal backlog keeps exactly the newest bytes whatever the chunks,
// and a bounded writer gives up on a reader that stopped reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "pty/backlog.h"
#include "pty/fd_writer.h"

namespace velmora {
namespace {

std::string tail(const std::string& s, std::size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }

TEST(TermBacklog, KeepsTheNewestBytesAcrossEveryWayOfWrapping) {
  // Chunk sizes around the capacity (10): exact fills, wraps in the middle,
  // chunks as large as or larger than the whole ring.
  const std::vector<std::vector<std::size_t>> plans = {
      {}, {3}, {10}, {11}, {25}, {4, 6}, {4, 7}, {9, 1, 1}, {6, 6, 6, 6}, {10, 10}, {3, 9, 3, 9, 10, 1}};
  for (const auto& plan : plans) {
    TermBacklog b(10);
    std::string all;
    char next = 'a';
    for (std::size_t n : plan) {
      std::string chunk;
      for (std::size_t i = 0; i < n; ++i) chunk += next = static_cast<char>('a' + (next - 'a' + 1) % 26);
      b.append(chunk);
      all += chunk;
      ASSERT_EQ(b.snapshot(), tail(all, 10)) << "after " << all.size() << " bytes";
    }
  }
  // Random chunks against the simple model.
  std::mt19937 rng(7);
  TermBacklog b(1000);
  std::string all;
  for (int i = 0; i < 300; ++i) {
    std::string chunk(rng() % 1500, '\0');
    for (char& c : chunk) c = static_cast<char>(rng());
    b.append(chunk);
    all += chunk;
    ASSERT_EQ(b.snapshot(), tail(all, 1000)) << i;
  }
}

TEST(TermBacklog, TheMegabyteBound) {
  TermBacklog b;
  const std::string head(10, 'H');
  b.append(head);
  for (int i = 0; i < 32; ++i) b.append(std::string(32768, static_cast<char>('a' + i % 26)));
  const std::string snap = b.snapshot();
  ASSERT_EQ(snap.size(), kBacklogBytes);
  EXPECT_EQ(snap.find('H'), std::string::npos);
  EXPECT_EQ(snap.substr(kBacklogBytes - 32768), std::string(32768, static_cast<char>('a' + 31 % 26)));
}

TEST(BoundedWriter, GivesUpOnAReaderThatStoppedReading) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  auto w = FdWriter::bounded(fds[1], 150, "stalled");
  // Fits the pipe: written at once.
  EXPECT_TRUE(w->write_all("hello").ok());
  const auto start = std::chrono::steady_clock::now();
  const Status s = w->write_all(std::string(1 << 20, 'x'));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "stalled");
  EXPECT_GE(took, std::chrono::milliseconds(140));
  // Once the reader drains, the writer works again.
  char buf[65536];
  while (::read(fds[0], buf, sizeof buf) > 0) {
  }
  EXPECT_TRUE(w->write_all("again").ok());
  ::close(fds[0]);
}

}  // namespace
}  // namespace velmora
