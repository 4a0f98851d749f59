// The most one pseudo-terminal of this kernel carries, with no app in the
// way: a child writes fixed buffers into the slave side as fast as it can
// and this process reads the master, over a grid of write sizes, read sizes,
// blocking reads or poll-driven non-blocking ones, and the terminal in raw
// mode (no output processing) or as opened (output processing on, the child
// writing lines). The terminal benchmark compares the app with these.
// Labelled in-process: it measures the kernel, not the app.
// Usage: pty_ceiling [seconds per cell] [rounds]
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Cell {
  std::size_t write_bytes;
  std::size_t read_bytes;
  bool poll_driven;
  bool raw;
};

// MB/s the reader got, and the mean bytes per successful read.
std::pair<double, double> measure(const Cell& c, double seconds) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {0, 0};
  termios tio{};
  ::tcgetattr(slave, &tio);
  if (c.raw) ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  // Lines of "y", as `yes` writes them: with output processing on, each line
  // feed becomes a carriage return and a line feed.
  std::string out(c.write_bytes, 'y');
  for (std::size_t i = 1; i < out.size(); i += 2) out[i] = '\n';
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(master);
    ::setsid();
    for (;;) {
      if (::write(slave, out.data(), out.size()) < 0 && errno != EINTR) ::_exit(0);
    }
  }
  ::close(slave);
  if (pid < 0) {
    ::close(master);
    return {0, 0};
  }
  if (c.poll_driven) ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::vector<char> buf(c.read_bytes);
  uint64_t total = 0, reads = 0;
  const auto start = Clock::now();
  auto now = start;
  while ((now = Clock::now()) - start < std::chrono::duration<double>(seconds)) {
    const ssize_t n = ::read(master, buf.data(), buf.size());
    if (n > 0) {
      total += static_cast<uint64_t>(n);
      ++reads;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{master, POLLIN, 0};
      (void)::poll(&p, 1, 100);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  const double secs = std::chrono::duration<double>(now - start).count();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return {static_cast<double>(total) / secs / 1e6, reads ? static_cast<double>(total) / static_cast<double>(reads) : 0};
}

// The kernel's figures follow the machine's load closely; each run says
// what it ran beside.
void print_load(const char* when) {
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    char load[64] = {};
    if (std::fgets(load, sizeof load, f) != nullptr) std::printf("pty_ceiling: load average %s: %s", when, load);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
  const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
  std::vector<Cell> cells;
  for (const std::size_t w : {std::size_t{4096}, std::size_t{65536}, std::size_t{262144}}) {
    for (const std::size_t r : {std::size_t{4096}, std::size_t{32768}, std::size_t{262144}}) {
      for (const bool p : {false, true}) cells.push_back({w, r, p, true});
    }
  }
  // Output processing is slow whatever the sizes: one row of it is enough.
  for (const bool p : {false, true}) cells.push_back({8192, 65536, p, false});
  print_load("before");
  // Every cell once per round, so a machine whose load drifts tilts no cell.
  std::vector<std::vector<double>> mbps(cells.size()), per_read(cells.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto [m, b] = measure(cells[i], seconds);
      mbps[i].push_back(m);
      per_read[i].push_back(b);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double best = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    const double med = median(mbps[i]);
    if (c.raw) best = std::max(best, med);
    std::printf("pty_ceiling: %s writes %6zu, reads %6zu, %s: median %6.1f MB/s (max %6.1f), %5.0f bytes per read\n",
                c.raw ? "raw   " : "cooked", c.write_bytes, c.read_bytes, c.poll_driven ? "poll " : "block", med,
                *std::max_element(mbps[i].begin(), mbps[i].end()), median(per_read[i]));
  }
  print_load("after");
  std::printf("pty_ceiling: best raw median %.1f MB/s over %d rounds of %.1f s\n", best, rounds, seconds);
  char value[32];
  std::snprintf(value, sizeof value, "%.1f MB/s", best);
  velmora::report_info("pty_ceiling", "the kernel's pseudo-terminal, raw, best cell (what any reader gets)", value,
                       "in-process, " + velmora::median_of_runs(static_cast<std::size_t>(rounds)));
  return 0;
}
