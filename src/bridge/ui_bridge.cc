#include "bridge/ui_bridge.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/static_files.h"
#include "bridge/ui_guard.h"
#include "util/answer_envelope.h"
#include "util/io_threads.h"
#include "util/json_depth.h"
#include "util/json_text.h"
#include "util/percent.h"
#include "util/placeholders.h"
#include "util/random.h"
#include "util/loopback_listen.h"
#include "util/thread_annotations.h"
#include "net/http_conn.h"

namespace velmora {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kHeaderTimeout = std::chrono::seconds(30);
constexpr auto kBodyTimeout = std::chrono::seconds(120);
constexpr auto kWriteTimeout = std::chrono::seconds(60);
constexpr std::size_t kHeaderLimit = 32 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr char kInvokePrefix[] = "/api/invoke/";
constexpr char kEventsPath[] = "/api/events";
constexpr char kOpenPath[] = "/__open";

using Response = BeastResponse;

// The command's answer as the UI reads it.
std::string invoke_answer(const RawCommandRunner& run, const std::string& name, const std::string& body) {
  OJson args = OJson::object();
  if (!body.empty()) {
    // Nesting is checked before parsing: a body of nothing but brackets would
    // otherwise overflow the stack when the value is later walked.
    args = json_nesting_within(body) ? parse_ordered_or_discarded(body) : OJson(nullptr);
    if (args.is_discarded()) args = nullptr;
  }
  try {
    return answer_envelope(run(name, args));
  } catch (const std::exception&) {
    return error_envelope(kUiCommandFailedText, ErrorKind::kOther);
  }
}

// The bodies of the tasks that run on the command workers; their arguments
// are copied into the task.
asio::awaitable<std::string> invoke_task(const RawCommandRunner* run, std::string name, std::string body) {
  co_return invoke_answer(*run, name, body);
}

asio::awaitable<StaticReply> static_task(const std::string* ui_dir, std::string target, std::string accept_encoding,
                                         uint16_t port) {
  co_return serve_ui_file(*ui_dir, StaticRequest{target, accept_encoding, port});
}

// One connected event client. Both its loops run on the socket's strand.
struct EventClient {
  EventClient(beast::tcp_stream stream, std::size_t limit)
      : ws(std::move(stream)), wake(ws.get_executor()), queue(limit) {}

  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer wake;  // strand only: the writer sleeps on it while the queue is empty

  // Client lock: taken under the clients lock by publish, alone elsewhere.
  std::mutex mu;
  EventQueue queue GUARDED_BY(mu);
  bool dropped GUARDED_BY(mu) = false;
};

// Ends the client: no more frames, both loops stop. Strand only.
void close_client(EventClient& c) {
  {
    std::lock_guard<std::mutex> lock(c.mu);
    c.dropped = true;
  }
  c.wake.cancel();
  boost::system::error_code ec;
  beast::get_lowest_layer(c.ws).socket().close(ec);
}

}  // namespace

uint16_t ui_port_from_env() {
  const char* v = std::getenv(kUiPortEnv);
  if (!v || !*v) return kDefaultUiPort;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < 1 || n > 65535) return kDefaultUiPort;
  return static_cast<uint16_t>(n);
}

struct UiBridge::Impl {
  Impl(RawCommandRunner r, std::string dir, UiBridgeOptions o)
      : run(std::move(r)), ui_dir(std::move(dir)), options(o), secret(random_hex(32)),
        tokens(o.open_token_ttl_ms) {
    io_work.emplace(asio::make_work_guard(ioc));
    cmd_work.emplace(asio::make_work_guard(cmd_ioc));
  }

  const RawCommandRunner run;
  const std::string ui_dir;
  const UiBridgeOptions options;
  // The per-run session secret: 256 bits, 64 hexadecimal characters; only the
  // one-time link's answer ever carries it.
  const std::string secret;
  OpenTokens tokens;
  std::atomic<uint16_t> port{0};
  std::string cookie;  // set once by start() before any connection exists

  // Clients lock: taken before any client's lock. Held while publish fills
  // every queue, so all clients see one order.
  mutable std::mutex clients_mu;
  std::vector<std::shared_ptr<EventClient>> clients GUARDED_BY(clients_mu);

  std::vector<std::thread> io_threads;
  std::vector<std::thread> cmd_threads;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_work;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> cmd_work;
  // Declared before the command context, so destroyed after it: a connection
  // waiting for its command sits in the command context's queue and holds a
  // socket of the io context.
  asio::io_context ioc;
  asio::io_context cmd_ioc;

  GuardVerdict guard(const http::request_header<>& head, bool origin_required, bool cookie_required) const;
  asio::awaitable<void> accept_loop(tcp::acceptor acc);
  asio::awaitable<void> serve_connection(tcp::socket socket);
  asio::awaitable<void> serve_events(beast::tcp_stream stream, http::request<http::string_body> req);
  asio::awaitable<void> write_events(std::shared_ptr<EventClient> client);
  Response open_session(std::string_view query, bool keep_alive);
  void unregister(const EventClient* c);
};

GuardVerdict UiBridge::Impl::guard(const http::request_header<>& head, bool origin_required,
                                   bool cookie_required) const {
  bool repeated = false;
  GuardInput in;
  in.host = single_field(head, http::field::host, &repeated);
  in.origin = single_field(head, http::field::origin, &repeated);
  if (repeated) return GuardVerdict::kBadHost;
  auto cookies = head.equal_range(http::field::cookie);
  for (auto it = cookies.first; it != cookies.second; ++it) {
    in.cookie_headers.emplace_back(it->value().data(), it->value().size());
  }
  in.origin_required = origin_required;
  in.cookie_required = cookie_required;
  return check_ui_request(in, port.load(), cookie, secret);
}

Response UiBridge::Impl::open_session(std::string_view query, bool keep_alive) {
  auto raw = query_value(query, "t");
  auto token = raw ? percent_decode(*raw) : std::nullopt;
  if (!token || !tokens.redeem(*token)) {
    return make_response(http::status::forbidden, kUiRefusedText, keep_alive);
  }
  Response res = make_response(http::status::see_other, {}, keep_alive);
  res.set(http::field::location, "/");
  res.set(http::field::set_cookie, cookie + "=" + secret + "; HttpOnly; SameSite=Strict; Path=/");
  res.set(http::field::cache_control, "no-store");
  // The link's token must not travel on to anything the page loads.
  res.set("Referrer-Policy", "no-referrer");
  return res;
}

asio::awaitable<void> UiBridge::Impl::accept_loop(tcp::acceptor acc) {
  (void)co_await accept_connections(acc, ioc, [this](tcp::socket socket) {
    auto strand = socket.get_executor();
    asio::co_spawn(strand, serve_connection(std::move(socket)), asio::detached);
  });
}

asio::awaitable<void> UiBridge::Impl::serve_connection(tcp::socket socket) {
  boost::system::error_code pec;
  const uint16_t peer_port = socket.remote_endpoint(pec).port();
  beast::tcp_stream stream(std::move(socket));
  // After the stream, so it goes first: the table never outlives the socket.
  // The event socket moves the stream on while serving, where the table
  // never closes it.
  Conns::Ticket ticket(conns(), co_await asio::this_coro::executor, stream.socket(), peer_port);
  if (!ticket.admitted()) co_return;
  beast::flat_buffer buf;
  // Beast reads no more than the buffer's free room at a time (at least 512
  // bytes): without room an 80 MB body would take a hundred thousand reads.
  buf.reserve(kReadChunk);
  const std::size_t max_body = options.max_body_bytes;
  for (;;) {
    // A connection that says nothing soon gives its descriptor back; one
    // that has begun a request gets the full read time.
    if (!co_await await_request_start(stream, buf, ticket)) co_return;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // applied once the guard has passed
    stream.expires_after(kHeaderTimeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buf, parser, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;

    const auto& head = parser.get();
    const std::string_view target(head.target().data(), head.target().size());
    const auto qmark = target.find('?');
    const std::string_view path = target.substr(0, qmark);
    const std::string_view query = qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1);
    const bool upgrade = websocket::is_upgrade(head);
    const http::verb method = head.method();
    const bool safe_method = method == http::verb::get || method == http::verb::head;
    const bool is_open = path == kOpenPath;

    if (guard(head, upgrade || !safe_method, !is_open) != GuardVerdict::kPass) {
      co_await answer_and_close(stream, make_response(http::status::forbidden, kUiRefusedText, false));
      co_return;
    }
    if (head.has_content_length() && *parser.content_length() > max_body) {
      co_await answer_and_close(stream, make_response(http::status::payload_too_large, {}, false));
      co_return;
    }
    parser.body_limit(max_body);
    if (!parser.is_done()) {
      stream.expires_after(kBodyTimeout);
      auto [bec, bn] = co_await http::async_read(stream, buf, parser, asio::as_tuple(asio::use_awaitable));
      if (bec == http::error::body_limit) {
        co_await answer_and_close(stream, make_response(http::status::payload_too_large, {}, false));
        co_return;
      }
      if (bec) co_return;  // gone, timed out or malformed
    }
    stream.expires_never();
    // Read whole: from here on the connection is never cut to make room.
    ticket.set_phase(Conns::Phase::kServing);

    if (upgrade) {
      if (path != kEventsPath) {
        co_await answer_and_close(stream, make_response(http::status::not_found, {}, false));
        co_return;
      }
      co_await serve_events(std::move(stream), parser.release());
      co_return;
    }

    auto req = parser.release();
    const bool keep_alive = req.keep_alive();
    Response res;
    if (is_open) {
      res = method == http::verb::get ? open_session(query, keep_alive)
                                      : make_response(http::status::method_not_allowed, {}, keep_alive);
    } else if (path.starts_with(kInvokePrefix)) {
      if (method != http::verb::post) {
        res = make_response(http::status::method_not_allowed, {}, keep_alive);
        res.set(http::field::allow, "POST");
      } else {
        std::string name(path.substr(sizeof(kInvokePrefix) - 1));
        // Commands may block, so they run on the command workers; this
        // coroutine resumes on its own strand with the finished answer.
        std::string body = co_await asio::co_spawn(
            cmd_ioc, invoke_task(&run, std::move(name), std::move(req.body())), asio::use_awaitable);
        res = make_response(http::status::ok, std::move(body), keep_alive, "application/json");
        res.set(http::field::cache_control, "no-store");
      }
    } else if (path == kEventsPath) {
      res = make_response(http::status::upgrade_required, {}, keep_alive);
    } else if (path.starts_with("/api/")) {
      res = make_response(http::status::not_found, {}, keep_alive);
    } else if (method != http::verb::get) {
      res = make_response(http::status::method_not_allowed, {}, keep_alive);
    } else {
      const auto accept = req.find(http::field::accept_encoding);
      std::string accept_encoding = accept == req.end() ? std::string() : std::string(accept->value());
      StaticReply file = co_await asio::co_spawn(
          cmd_ioc, static_task(&ui_dir, std::string(req.target()), std::move(accept_encoding), port.load()),
          asio::use_awaitable);
      res = make_response(static_cast<http::status>(file.status), std::move(file.body), keep_alive,
                          file.content_type.c_str());
      for (auto& [name, value] : file.headers) res.set(name, value);
    }
    if (!co_await write_response(stream, res, kWriteTimeout)) co_return;
  }
}

asio::awaitable<void> UiBridge::Impl::serve_events(beast::tcp_stream stream, http::request<http::string_body> req) {
  auto client = std::make_shared<EventClient>(std::move(stream), options.client_queue_frames);
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(30);
  // Pings at half the idle time keep a quiet page's socket open and find a
  // vanished one.
  timeouts.idle_timeout = std::chrono::seconds(60);
  timeouts.keep_alive_pings = true;
  client->ws.set_option(timeouts);
  client->ws.read_message_max(kUiMaxWsMessageBytes);
  client->ws.text(true);
  // Each event goes out as one frame in one write: fragmenting a 44 KB
  // terminal chunk at the default 4 KB would cost eleven sends and as many
  // handler runs, and a page gains nothing from the fragments.
  client->ws.auto_fragment(false);
  auto [aec] = co_await client->ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
  if (aec) co_return;
  {
    std::lock_guard<std::mutex> lock(clients_mu);
    clients.push_back(client);
  }
  asio::co_spawn(client->ws.get_executor(), write_events(client), asio::detached);
  // The page sends nothing we act on; reading only keeps the protocol
  // (pongs, the close handshake) going and notices when it leaves.
  beast::flat_buffer in;
  in.reserve(kReadChunk);
  for (;;) {
    auto [rec, n] = co_await client->ws.async_read(in, asio::as_tuple(asio::use_awaitable));
    if (rec) break;
    in.consume(in.size());
  }
  close_client(*client);
  unregister(client.get());
}

asio::awaitable<void> UiBridge::Impl::write_events(std::shared_ptr<EventClient> client) {
  for (;;) {
    std::optional<EventFrame> frame;
    {
      std::lock_guard<std::mutex> lock(client->mu);
      if (client->dropped) co_return;
      frame = client->queue.pop();
    }
    if (!frame) {
      // publish() posts a cancel to this strand when the queue fills again.
      client->wake.expires_at(asio::steady_timer::time_point::max());
      (void)co_await client->wake.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto [ec, n] = co_await client->ws.async_write(asio::buffer(*frame->text), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      close_client(*client);
      co_return;
    }
  }
}

void UiBridge::Impl::unregister(const EventClient* c) {
  std::lock_guard<std::mutex> lock(clients_mu);
  clients.erase(std::remove_if(clients.begin(), clients.end(),
                               [&](const std::shared_ptr<EventClient>& p) { return p.get() == c; }),
                clients.end());
}

UiBridge::UiBridge(CommandRunner run, std::string ui_dir, UiBridgeOptions options)
    : UiBridge(
          RawCommandRunner([run = std::move(run)](const std::string& name, const OJson& args) -> Result<std::string> {
            VELMORA_ASSIGN_OR_RETURN(const OJson value, run(name, args));
            return Result<std::string>::Ok(dump_compact(value));
          }),
          std::move(ui_dir), options) {}

UiBridge::UiBridge(RawCommandRunner run, std::string ui_dir, UiBridgeOptions options)
    : impl_(std::make_unique<Impl>(std::move(run), std::move(ui_dir), options)) {
  start_io_threads(impl_->io_threads, impl_->ioc, options.io_threads, "velmora-ui-io");
  start_io_threads(impl_->cmd_threads, impl_->cmd_ioc, options.command_threads, "velmora-ui-cmd");
}

UiBridge::~UiBridge() {
  impl_->io_work.reset();
  stop_io_threads(impl_->io_threads, impl_->ioc);
  // A command still running finishes; its answer goes nowhere.
  impl_->cmd_work.reset();
  stop_io_threads(impl_->cmd_threads, impl_->cmd_ioc);
  std::vector<std::shared_ptr<EventClient>> gone;
  {
    std::lock_guard<std::mutex> lock(impl_->clients_mu);
    gone.swap(impl_->clients);
  }
  gone.clear();  // while the io context that owns their sockets still exists
}

Status UiBridge::start() {
  const uint16_t first = impl_->options.port.value_or(ui_port_from_env());
  const uint32_t last = first == 0 ? 0 : std::min<uint32_t>(uint32_t{first} + kUiAlternativePorts, 65535);
  tcp::acceptor acc(impl_->ioc);
  std::string first_error;
  std::optional<uint16_t> bound;
  for (uint32_t p = first; p <= last && !bound; ++p) {
    boost::system::error_code ec = bind_loopback(acc, static_cast<uint16_t>(p));
    if (!ec) {
      bound = acc.local_endpoint(ec).port();
    } else if (first_error.empty()) {
      first_error = ec.message();
    }
  }
  if (!bound) return Status::Err(fill_placeholders(kUiNoPortMessage, {std::to_string(first), std::to_string(last), first_error}));
  impl_->cookie = "velmora_ui_" + std::to_string(*bound);
  impl_->port.store(*bound);
  asio::co_spawn(impl_->ioc, impl_->accept_loop(std::move(acc)), asio::detached);
  return Status::Ok();
}

uint16_t UiBridge::port() const { return impl_->port.load(); }

std::string UiBridge::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::string UiBridge::cookie_name() const { return "velmora_ui_" + std::to_string(port()); }

std::string UiBridge::new_open_token() {
  return origin() + kOpenPath + "?t=" + impl_->tokens.issue();
}

void UiBridge::publish(const std::string& name, const OJson& payload) {
  // Nobody listens: a state snapshot goes out on every hook event, and
  // writing one for no reader costs as much as for one.
  if (event_clients() == 0) return;
  publish_text(name, dump_compact(payload));
}

void UiBridge::publish_text(const std::string& name, const std::string& payload_json) {
  if (event_clients() == 0) return;
  // {"event":name,"payload":payload}, as dump_compact would write it.
  std::string text = "{\"event\":";
  append_json_string(text, name);
  text += ",\"payload\":";
  text += payload_json;
  text += '}';
  EventFrame frame{std::make_shared<const std::string>(std::move(text)), name == kStateEventName};
  std::lock_guard<std::mutex> lock(impl_->clients_mu);
  for (const auto& client : impl_->clients) {
    bool kick = false, drop = false;
    {
      std::lock_guard<std::mutex> client_lock(client->mu);
      if (client->dropped) continue;
      const bool was_empty = client->queue.size() == 0;
      if (client->queue.push(frame)) {
        kick = was_empty;
      } else {
        client->dropped = true;
        drop = true;
      }
    }
    if (drop) {
      // Too far behind to catch up: it reconnects and reads the state anew.
      asio::post(client->ws.get_executor(), [client] { close_client(*client); });
    } else if (kick) {
      asio::post(client->ws.get_executor(), [client] { client->wake.cancel(); });
    }
  }
}

std::size_t UiBridge::event_clients() const {
  std::lock_guard<std::mutex> lock(impl_->clients_mu);
  return impl_->clients.size();
}

}  // namespace velmora
