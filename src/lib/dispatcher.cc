#include "lib/dispatcher.h"

#include <boost/asio/post.hpp>
#include <future>

namespace velmora {

Dispatcher::Dispatcher(AppContext& ctx, boost::asio::io_context& main_loop, boost::asio::thread_pool& workers)
    : ctx_(ctx), main_(main_loop), workers_(workers) {}

void Dispatcher::invoke(const std::string& name, Json args, Done done) {
  const auto mode = command_mode(name);
  if (!mode) {
    done(Result<Json>::Err(command_not_found(name)));
    return;
  }
  auto task = [this, name, args = std::move(args), done = std::move(done)]() mutable {
    done(run_command_by_name(ctx_, name, args));
  };
  if (*mode == CommandMode::kMain) {
    boost::asio::post(main_, std::move(task));
  } else {
    boost::asio::post(workers_, std::move(task));
  }
}

Result<Json> Dispatcher::invoke_and_wait(const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  invoke(name, std::move(args), [promise](Result<Json> r) { promise->set_value(std::move(r)); });
  return future.get();
}

}  // namespace velmora
