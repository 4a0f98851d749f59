// The command dispatcher: every caller (the UI bridge, the test socket) hands
// it a command name and its JSON arguments, ordered as the caller wrote them. Inline commands run one at a time
// on the main loop; asynchronous ones run as detached tasks on the blocking
// workers, and those that wait on the network or the user on workers of their
// own. Each call is answered exactly once: a command that throws is answered
// with kCommandFailed and the loop or worker goes on, so a fault in one
// command never ends the app.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <string>

#include "lib/commands.h"

namespace velmora {

// The answer to a command that threw, before the exception's own text.
inline constexpr char kCommandFailed[] = "명령을 처리하지 못했어요: ";

class Dispatcher {
 public:
  using Done = std::function<void(Result<OJson>)>;
  // Runs one command on the text road once the dispatcher has placed it:
  // run_command_text in the app, a stand-in in tests.
  using TextRunner = std::function<Result<std::string>(CommandContext& ctx, const std::string& name, const OJson& args)>;

  // `main_loop` is run by the app's main thread; `workers` run async tasks;
  // `waiting` the ones that wait outside the app (null: `workers` too).
  Dispatcher(CommandContext& ctx, boost::asio::io_context& main_loop, boost::asio::thread_pool& workers,
             TextRunner run_text = run_command_text, boost::asio::thread_pool* waiting = nullptr);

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

  CommandContext& ctx_;
  boost::asio::io_context& main_;
  boost::asio::thread_pool& workers_;
  boost::asio::thread_pool& waiting_;
  const TextRunner run_text_;
};

}  // namespace velmora
