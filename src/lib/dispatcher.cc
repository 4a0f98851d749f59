/*
 * Places each command on the loop or pool its mode names and carries the answer back through a
 * callback or a future. schedule is the one place that picks the executor; the three entry points
 * wrap their work in a task for it, and the command runs inside guarded, so an exception becomes
 * an error answer. The waiting forms block the calling thread until that task has run, which is
 * why the main loop must not call them.
 */
#include "lib/dispatcher.h"

#include <boost/asio/post.hpp>
#include <exception>
#include <future>

namespace velmora {
namespace {

// The barrier around every command: whatever it throws becomes its answer.
template <typename T, typename Work>
Result<T> guarded(Work&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return Result<T>::Err(std::string(kCommandFailed) + e.what());
  } catch (...) {
    return Result<T>::Err(std::string(kCommandFailed) + "unknown exception");
  }
}

}  // namespace

Dispatcher::Dispatcher(CommandContext& ctx, boost::asio::io_context& main_loop, boost::asio::thread_pool& workers,
                       TextRunner run_text, boost::asio::thread_pool* waiting)
    : ctx_(ctx),
      main_(main_loop),
      workers_(workers),
      waiting_(waiting ? *waiting : workers),
      run_text_(std::move(run_text)) {}

bool Dispatcher::schedule(const std::string& name, std::function<void()> task) {
  const auto mode = command_mode(name);
  // Nothing has been posted at this point, so the caller still has to answer the unknown name
  // itself.
  if (!mode) return false;
  switch (*mode) {
    case CommandMode::kMain:
      boost::asio::post(main_, std::move(task));
      break;
    case CommandMode::kAsync:
      boost::asio::post(workers_, std::move(task));
      break;
    case CommandMode::kAsyncWaiting:
      boost::asio::post(waiting_, std::move(task));
      break;
  }
  return true;
}

void Dispatcher::invoke(const std::string& name, OJson args, Done done) {
  // Shared because two paths need the callback: the posted task, or the line below when the name
  // is unknown. Just one of them calls it.
  auto shared_done = std::make_shared<Done>(std::move(done));
  const bool known = schedule(name, [this, name, args = std::move(args), shared_done]() {
    (*shared_done)(guarded<OJson>([&] { return run_command_by_name(ctx_, name, args); }));
  });
  if (!known) (*shared_done)(Result<OJson>(command_not_found(name)));
}

Result<std::string> Dispatcher::invoke_text_and_wait(const std::string& name, OJson args) {
  // std::function needs a copyable callable and std::promise can only be moved, so the task holds
  // it through a shared_ptr.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  const bool known = schedule(name, [this, name, args = std::move(args), promise]() {
    promise->set_value(guarded<std::string>([&] { return run_text_(ctx_, name, args); }));
  });
  // Must come before get(): no task was posted, so the promise would stay unset and the wait would
  // not end.
  if (!known) return command_not_found(name);
  return future.get();
}

Result<OJson> Dispatcher::invoke_and_wait(const std::string& name, OJson args) {
  auto promise = std::make_shared<std::promise<Result<OJson>>>();
  auto future = promise->get_future();
  invoke(name, std::move(args), [promise](Result<OJson> r) { promise->set_value(std::move(r)); });
  return future.get();
}

}  // namespace velmora
