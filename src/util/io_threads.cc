/*
 * Runs one io_context on several named threads; each blocks in run(), so stop() has to come before
 * the joins, which would otherwise wait for the remaining work.
 */
#include "util/io_threads.h"

#include <pthread.h>

#include <algorithm>

namespace velmora {

void start_io_threads(std::vector<std::thread>& into, boost::asio::io_context& ioc, int count, const char* name) {
  for (int i = 0; i < std::max(1, count); ++i) {
    into.emplace_back([&ioc, name] {
      pthread_setname_np(pthread_self(), name);
      ioc.run();
    });
  }
}

void stop_io_threads(std::vector<std::thread>& threads, boost::asio::io_context& ioc) {
  ioc.stop();
  for (auto& t : threads) t.join();
}

}  // namespace velmora
