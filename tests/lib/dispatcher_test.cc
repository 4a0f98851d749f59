// The dispatcher's barrier: a command that throws, on the main loop or on a
// worker, is answered with an error and the loop and the workers go on.
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <stdexcept>
#include <thread>

#include "support/command_states.h"
#include "support/recording_app_handle.h"

namespace velmora {
namespace {

class DispatcherBarrier : public ::testing::Test {
 protected:
  ~DispatcherBarrier() override {
    guard_.reset();
    main_thread_.join();
    workers_.join();
  }

  // Throws on the first call of each command, answers the second.
  Result<std::string> run(CommandContext& ctx, const std::string& name, const OJson& args) {
    if (name == "get_state" && main_calls_++ == 0) throw std::runtime_error("main loop fault");
    if (name == "get_transcript" && async_calls_++ == 0) throw 42;  // not even a std::exception
    if (name == "get_transcript") return Result<std::string>::Ok("\"again\"");
    return run_command_text(ctx, name, args);
  }

  test::RecordingAppHandle app_;
  Core core_{"/nonexistent", Settings{}, JournalState{}};
  test::CommandStates states_;
  CommandContext ctx_ = states_.context(core_, app_);
  boost::asio::io_context main_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ =
      boost::asio::make_work_guard(main_);
  std::thread main_thread_{[this] { main_.run(); }};
  boost::asio::thread_pool workers_{2};
  std::atomic<int> main_calls_{0};
  std::atomic<int> async_calls_{0};
  Dispatcher dispatcher_{ctx_, main_, workers_,
                         [this](CommandContext& ctx, const std::string& name, const OJson& args) {
                           return run(ctx, name, args);
                         }};
};

TEST_F(DispatcherBarrier, AThrowingCommandIsAnsweredWithAnErrorAndTheAppGoesOn) {
  struct Row {
    const char* label;
    const char* name;
    const char* first_error;
    const char* then;
  };
  const Row rows[] = {
      {"inline, on the main loop", "get_state", "명령을 처리하지 못했어요: main loop fault", R"({"adventurers":[]})"},
      {"asynchronous, on a worker", "get_transcript", "명령을 처리하지 못했어요: unknown exception", R"("again")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Result<std::string> first = dispatcher_.invoke_text_and_wait(row.name, OJson::object());
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), row.first_error);
    // The same loop or pool answers the next call.
    const Result<std::string> second = dispatcher_.invoke_text_and_wait(row.name, OJson::object());
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, row.then);
  }
  const Result<std::string> unknown = dispatcher_.invoke_text_and_wait("no_such_command", OJson::object());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Command no_such_command not found");
}

}  // namespace
}  // namespace velmora
