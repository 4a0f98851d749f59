// The body of a hook call as the hook route handles it: every event applied
// to the session list, permission requests and questions held and then
// settled the way the user would settle them in the app. The first byte picks
// the route's agent label and the user's answer; the rest is the body.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <string>

#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "fuzz_support.h"
#include "gate/decisions.h"
#include "server/handler.h"

using namespace velmora;

namespace {

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

class QuietApp : public AppHandle {
 public:
  void emit_event(const std::string&, const OJson&) override {}
  void emit_event_text(const std::string&, const std::string&) override {}
  void refresh_tray(std::vector<Adventurer>, uint64_t) override {}
  void show_notification(const std::string&, const std::string&) override {}
};

Settings fuzz_settings() {
  Settings s;
  s.token = kToken;
  s.sign_key = "fedcba9876543210fedcba9876543210";
  s.machine_name = "fuzz-pc";
  return s;
}

// One Core for the whole run: notifications started by a call run on
// detached threads that keep a reference to it.
Core& core() {
  static Core* c = new Core(fuzz::scratch_dir(), fuzz_settings(), JournalState{});
  return *c;
}
QuietApp& app() {
  static QuietApp* a = new QuietApp;
  return *a;
}

constexpr const char* kAgents[] = {"claude", "codex", "claude@work", "codex@work", "statusline", "statusline@work", "x"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::isolate_home();
  (void)core();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const uint8_t pick = data[0];
  Core& c = core();
  {
    std::lock_guard<std::mutex> lock(c.sessions_mu);
    c.sessions.list.clear();
  }
  {
    std::lock_guard<std::mutex> lock(c.journal_mu);
    c.journal.entries.clear();
  }

  HookCall call;
  call.agent = kAgents[pick % std::size(kAgents)];
  call.token = kToken;
  call.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  call.nonce = "00112233445566778899aabbccddeeff";

  // One context for the whole run, as the server has: what a hold leaves
  // behind (a wake-up posted late) must find it alive.
  static boost::asio::io_context ioc;
  std::future<HookReply> reply =
      boost::asio::co_spawn(ioc, handle_hook(c, app(), std::move(call), nullptr, nullptr), boost::asio::use_future);
  const DecisionKind kind = static_cast<DecisionKind>((pick >> 4) % 3);
  for (;;) {
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(1));
    if (reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
    for (uint64_t id : c.waiters.ids()) {
      if (!decide(c, app(), id, kind, "app").ok()) {
        (void)answer_question(c, app(), id, OJson{{"q", "a"}}, "app");
      }
    }
  }
  const HookReply got = reply.get();
  FUZZ_CHECK(got.status == 200);
  FUZZ_CHECK(c.waiters.empty());
  return 0;
}
