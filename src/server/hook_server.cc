#include "server/hook_server.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "core/shared_settings.h"
#include "hooks/refresh.h"
#include "hooks/signature.h"
#include "server/handler.h"
#include "util/placeholders.h"
#include "util/io_threads.h"
#include "net/http_conn.h"
#include "util/loopback_listen.h"
#include "util/percent.h"
#include "util/thread_annotations.h"

namespace velmora {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr const char kHealthText[] = "velmora ok";
constexpr const char kHookPrefix[] = "/tessark/";


// The pool of request permits shared by both routes.
class PermitPool {
 public:
  bool try_take() {
    std::size_t cur = used_.load(std::memory_order_relaxed);
    while (cur < kMaxConcurrentRequests) {
      if (used_.compare_exchange_weak(cur, cur + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  void give() { used_.fetch_sub(1, std::memory_order_acq_rel); }
  std::size_t in_use() const { return used_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::size_t> used_{0};
};

class Permit {
 public:
  explicit Permit(PermitPool* pool) : pool_(pool) {}
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() {
    if (pool_) pool_->give();
  }

 private:
  PermitPool* pool_;
};

using Response = BeastResponse;

Response make_response(int status, std::string body, bool keep_alive) {
  return velmora::make_response(static_cast<http::status>(status), std::move(body), keep_alive, nullptr);
}

Response reply_to_response(const HookReply& reply, bool keep_alive) {
  Response res = make_response(reply.status, reply.body, keep_alive);
  if (!reply.body.empty()) res.set(http::field::content_type, "application/json");
  if (reply.signature) res.set(kSignatureHeader, *reply.signature);
  return res;
}

// The nonce header's value; empty when absent or sent twice, since a request
// that names two nonces names none it could be held to.
std::string nonce_of(const http::request<http::string_body>& req) {
  auto range = req.equal_range(kNonceHeader);
  if (range.first == range.second || std::next(range.first) != range.second) return {};
  return std::string(range.first->value());
}

}  // namespace

struct HookServer::Impl {
  Impl(Core& c, AppHandle& a, Chats* ch, CostState* co, HookMover m)
      : core(c), app(a), chats(ch), cost(co), mover(std::move(m)), bind_strand(asio::make_strand(ioc)) {
    work.emplace(asio::make_work_guard(ioc));
    if (!mover) mover = [this](uint16_t from, uint16_t to) { return move_claude_hooks(core, from, to); };
  }

  Core& core;
  AppHandle& app;
  Chats* const chats;
  CostState* const cost;
  HookMover mover;
  PermitPool permits;
  std::atomic<uint16_t> port{0};
  std::vector<std::thread> threads;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  // Declared before everything that uses it, so it goes last: the
  // connections it still owns release their permits and guards while
  // everything above is alive.
  asio::io_context ioc;
  // Binding tasks run here, one step at a time, so the pauses they wait in
  // can be cut short from retry_now().
  asio::strand<asio::io_context::executor_type> bind_strand;
  std::vector<asio::steady_timer*> pauses;  // on bind_strand only
  std::atomic<int> waiting{0};              // tasks in their background retries

  void set_error(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(core.server_error_mu);
      core.server_error = text;
    }
    app.emit_event("rozid://server-error", OJson(text));
  }

  asio::awaitable<void> pause_for(asio::steady_timer& timer, std::chrono::milliseconds how_long) {
    timer.expires_after(how_long);
    pauses.push_back(&timer);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    std::erase(pauses, &timer);
  }

  // Moves the configured port to `bound`: the settings and the installed
  // hooks both, or neither. False when it stays.
  bool move_port(uint16_t requested, uint16_t bound, std::string& why) {
    Status saved = change_settings(core, [&](Settings& s) { s.port = bound; });
    if (saved.ok()) {
      Status hooks = mover(requested, bound);
      if (hooks.ok()) return true;
      why = hooks.error();
    } else {
      why = saved.error();
    }
    // The hooks still name the configured port, so the settings do too
    // (the hook client of Codex reads its port there).
    (void)change_settings(core, [&](Settings& s) { s.port = requested; });
    return false;
  }

  asio::awaitable<void> bind_and_serve(uint16_t requested);
  asio::awaitable<void> serve(tcp::acceptor acceptor, uint16_t bound);
  asio::awaitable<void> accept_loop(tcp::acceptor acceptor, uint16_t bound);
  asio::awaitable<void> serve_connection(tcp::socket socket, uint16_t bound);
};

namespace {

asio::awaitable<void> answer_and_close(beast::tcp_stream& stream, int status) {
  co_await velmora::answer_and_close(stream, make_response(status, {}, false));
}

}  // namespace

asio::awaitable<void> HookServer::Impl::bind_and_serve(uint16_t requested) {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acc(ioc);
  std::optional<std::string> first_error;
  asio::steady_timer pause(ex);
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    const boost::system::error_code ec = bind_loopback(acc, requested);
    if (!ec) co_return co_await serve(std::move(acc), requested);
    if (!first_error) {
      first_error = ec.message();
      // Said at once: the agents' hooks get no answer meanwhile.
      set_error(fill_placeholders(kPortTakenMessage, {std::to_string(requested), *first_error}));
    }
    co_await pause_for(pause, std::chrono::milliseconds(kBindPauseMs));
  }
  const uint32_t first_alt = std::min<uint32_t>(uint32_t{requested} + 1, 65535);
  const uint32_t end_alt = std::min<uint32_t>(uint32_t{requested} + 20, 65535);
  std::optional<std::string> stay;
  for (uint32_t p = first_alt; !stay && p < end_alt; ++p) {
    const uint16_t alt = static_cast<uint16_t>(p);
    if (bind_loopback(acc, alt)) continue;
    std::string why;
    if (move_port(requested, alt, why)) {
      app.emit_event("rozid://server-moved", OJson(alt));
      co_return co_await serve(std::move(acc), alt);
    }
    boost::system::error_code ignored;
    acc.close(ignored);
    stay = fill_placeholders(kHooksStayMessage, {std::to_string(requested), std::to_string(alt), why});
  }
  if (!stay) {
    const std::string last = std::to_string(std::min<uint32_t>(uint32_t{requested} + 19, 65535));
    stay = fill_placeholders(kNoPortMessage, {std::to_string(requested), last, first_error.value_or("")});
  }
  set_error(*stay);
  // No giving up: the configured port is what the hooks name, so it is
  // tried until whatever holds it lets go.
  ++waiting;
  for (;;) {
    co_await pause_for(pause, std::chrono::milliseconds(kRetryPauseMs));
    if (!bind_loopback(acc, requested)) break;
  }
  --waiting;
  co_await serve(std::move(acc), requested);
}

asio::awaitable<void> HookServer::Impl::serve(tcp::acceptor acc, uint16_t bound) {
  {
    std::lock_guard<std::mutex> lock(core.server_error_mu);
    core.server_error.reset();
  }
  port.store(bound);
  app.emit_event("rozid://server-ok", OJson(bound));
  co_await accept_loop(std::move(acc), bound);
}

asio::awaitable<void> HookServer::Impl::accept_loop(tcp::acceptor acc, uint16_t bound) {
  const boost::system::error_code ec = co_await accept_connections(acc, ioc, [this, bound](tcp::socket socket) {
    auto strand = socket.get_executor();
    asio::co_spawn(strand, serve_connection(std::move(socket), bound), asio::detached);
  });
  if (ec) set_error(ec.message());
}

// One connection: requests are read whole before anything else happens, so a
// client that dribbles its headers holds no permit; the guard, then the route.
asio::awaitable<void> HookServer::Impl::serve_connection(tcp::socket socket, uint16_t bound) {
  boost::system::error_code pec;
  const uint16_t peer_port = socket.remote_endpoint(pec).port();
  beast::tcp_stream stream(std::move(socket));
  // After the stream, so it goes first: the table never outlives the socket.
  Conns::Ticket ticket(conns(), co_await asio::this_coro::executor, stream.socket(), peer_port);
  if (!ticket.admitted()) co_return;
  beast::flat_buffer buf;
  const std::string host_ip = "127.0.0.1:" + std::to_string(bound);
  const std::string host_name = "localhost:" + std::to_string(bound);
  for (;;) {
    // A connection that says nothing soon gives its descriptor back; one
    // that has begun a request gets the full read time.
    if (!co_await await_request_start(stream, buf, ticket)) co_return;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the limit is applied once the guard has passed
    stream.expires_after(kReadTimeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buf, parser,
                                                      asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;  // gone, timed out or not HTTP: nothing worth answering

    const auto& head = parser.get();
    std::string_view target(head.target().data(), head.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    const bool hook_path = path.starts_with(kHookPrefix);

    // Two Host fields leave it open which one names us; HTTP calls for 400.
    bool repeated_host = false;
    const std::optional<std::string_view> host = single_field(head, http::field::host, &repeated_host);
    if (repeated_host) {
      co_await answer_and_close(stream, 400);
      co_return;
    }
    if (hook_path) {
      bool refuse = head.find(http::field::origin) != head.end();
      // DNS rebinding: a page on another name that resolves to 127.0.0.1
      // would reach us with its own Host; our clients always send ours.
      if (!host || (*host != host_ip && !beast::iequals(*host, host_name))) refuse = true;
      const std::string_view last = path.substr(path.rfind('/') + 1);
      if (!token_matches(last, setting(core, &Settings::token))) refuse = true;
      if (refuse) {
        co_await answer_and_close(stream, 403);
        co_return;
      }
    }
    if (head.has_content_length() && *parser.content_length() > kMaxBodyBytes) {
      co_await answer_and_close(stream, 413);
      co_return;
    }
    parser.body_limit(kMaxBodyBytes);
    if (!parser.is_done()) {
      auto [bec, bn] = co_await http::async_read(stream, buf, parser, asio::as_tuple(asio::use_awaitable));
      if (bec == http::error::body_limit) {
        co_await answer_and_close(stream, 413);
        co_return;
      }
      if (bec == beast::error::timeout || bec == http::error::end_of_stream ||
          bec == asio::error::eof || bec == asio::error::connection_reset) {
        co_return;
      }
      if (bec) {
        co_await answer_and_close(stream, 400);
        co_return;
      }
    }
    stream.expires_never();
    // Read whole: from here on the connection is never cut to make room.
    ticket.set_phase(Conns::Phase::kServing);

    if (!permits.try_take()) {
      co_await answer_and_close(stream, 503);
      co_return;
    }
    Permit permit(&permits);

    auto req = parser.release();
    const bool keep_alive = req.keep_alive();
    Response res;
    if (path == "/health") {
      res = req.method() == http::verb::get ? make_response(200, kHealthText, keep_alive)
                                            : make_response(405, {}, keep_alive);
      if (req.method() == http::verb::get) res.set(http::field::content_type, "text/plain; charset=utf-8");
    } else if (hook_path) {
      std::string_view rest = path.substr(sizeof(kHookPrefix) - 1);
      const auto slash = rest.find('/');
      std::optional<std::string> agent, token;
      if (slash != std::string_view::npos && slash > 0 &&
          rest.find('/', slash + 1) == std::string_view::npos && slash + 1 < rest.size()) {
        agent = percent_decode(rest.substr(0, slash));
        token = percent_decode(rest.substr(slash + 1));
      }
      if (!agent || !token) {
        res = make_response(404, {}, keep_alive);
      } else if (req.method() != http::verb::post) {
        res = make_response(405, {}, keep_alive);
      } else {
        HookCall call{std::move(*agent), std::move(*token),
                      req.find(http::field::origin) != req.end(), std::move(req.body()), nonce_of(req)};
        HeldPeer peer{&stream.socket()};
        HookReply reply = co_await handle_hook(core, app, std::move(call), &peer, chats, cost);
        // Bytes the caller sent during a hold were thrown away: what follows
        // them is no request we could read, so the connection ends here.
        res = reply_to_response(reply, keep_alive && !peer.spoke);
      }
    } else {
      res = make_response(404, {}, keep_alive);
    }
    if (!co_await write_response(stream, res, kWriteTimeout)) co_return;
  }
}

HookServer::HookServer(Core& core, AppHandle& app, int threads, Chats* chats, CostState* cost, HookMover mover)
    : impl_(std::make_shared<Impl>(core, app, chats, cost, std::move(mover))) {
  start_io_threads(impl_->threads, impl_->ioc, threads, "velmora-http");
}

HookServer::~HookServer() {
  impl_->work.reset();
  stop_io_threads(impl_->threads, impl_->ioc);
}

void HookServer::start(uint16_t port) {
  asio::co_spawn(impl_->bind_strand, impl_->bind_and_serve(port), asio::detached);
}

bool HookServer::retry_now() {
  if (impl_->waiting.load() == 0) return false;
  asio::post(impl_->bind_strand, [impl = impl_] {
    for (asio::steady_timer* t : impl->pauses) t->cancel();
  });
  return true;
}

uint16_t HookServer::port() const { return impl_->port.load(); }

std::size_t HookServer::permits_in_use() const { return impl_->permits.in_use(); }

namespace {
std::mutex g_server_mu;
HookServer* g_server GUARDED_BY(g_server_mu) = nullptr;  // lives as long as the process
}  // namespace

void start_server(Core& core, AppHandle& app, uint16_t port, Chats* chats, CostState* cost) {
  std::lock_guard<std::mutex> lock(g_server_mu);
  if (!g_server) g_server = new HookServer(core, app, 2, chats, cost);
  g_server->start(port);
}

void retry_server(Core& core, AppHandle& app) {
  std::lock_guard<std::mutex> lock(core.server_error_mu);
  if (!core.server_error) return;
  {
    std::lock_guard<std::mutex> server_lock(g_server_mu);
    if (g_server && g_server->retry_now()) return;
  }
  start_server(core, app, setting(core, &Settings::port));
}

}  // namespace velmora
