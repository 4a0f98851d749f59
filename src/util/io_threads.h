// Named thread pools that run one Asio io_context each: the hook server's and
// the UI bridge's. The owner keeps the threads and a work guard, and joins
// the threads after stopping the context.
#pragma once

#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

namespace velmora {

// Starts `count` threads (at least one) named `name` (15 bytes at most, the
// kernel's limit), each running `ioc` until it stops; appended to `into`.
void start_io_threads(std::vector<std::thread>& into, boost::asio::io_context& ioc, int count, const char* name);

// Stops `ioc` and joins every thread of `threads`.
void stop_io_threads(std::vector<std::thread>& threads, boost::asio::io_context& ioc);

}  // namespace velmora
