// The command dispatcher: every caller (the UI bridge, the test socket) hands
// it a command name and its JSON arguments, ordered as the caller wrote them. Inline commands run one at a time
// on the main loop; asynchronous ones run as detached tasks on the blocking
// workers, and those that wait on the network or the user on workers of their
// own. Each call is answered exactly once.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <string>

#include "lib/commands.h"

namespace velmora {

class Dispatcher {
 public:
  using Done = std::function<void(Result<OJson>)>;

  // `main_loop` is run by the app's main thread; `workers` run async tasks;
  // `waiting` the ones that wait outside the app (null: `workers` too).
  Dispatcher(AppContext& ctx, boost::asio::io_context& main_loop, boost::asio::thread_pool& workers,
             boost::asio::thread_pool* waiting = nullptr);

  // Starts the command and returns at once; `done` runs on the loop or worker
  // that ran it. An unknown name is answered at once on the calling thread.
  void invoke(const std::string& name, OJson args, Done done);

  // invoke() and wait for the answer. Never call it on the main loop.
  Result<OJson> invoke_and_wait(const std::string& name, OJson args);

  // The same with the value as compact JSON text (the road of the UI bridge
  // and the test socket).
  Result<std::string> invoke_text_and_wait(const std::string& name, OJson args);

 private:
  // Runs `task` where the command's mode says; false when the name is unknown.
  bool schedule(const std::string& name, std::function<void()> task);

  AppContext& ctx_;
  boost::asio::io_context& main_;
  boost::asio::thread_pool& workers_;
  boost::asio::thread_pool& waiting_;
};

}  // namespace velmora
