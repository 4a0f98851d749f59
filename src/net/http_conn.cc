/*
 * Carries loopback connections from accept to close, as Asio coroutines. accept_connections takes
 * a descriptor through accept_cloexec and hands the socket, on a strand of its own, to the
 * caller's serve callback. On a connection, await_request_start comes before reading a request,
 * and write_response tells whether to wait for another; answer_and_close ends the connection
 * instead. The table behind conns() links the two sides: tickets report phases into it, and a
 * descriptor shortage evicts from it, which a waiting await_request_start sees as a failed read.
 */
#include "net/http_conn.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "net/conns.h"
#include "util/loopback_listen.h"

namespace velmora {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr auto kCloseWriteTimeout = std::chrono::seconds(30);
// Checked before each read of up to 16 KiB, so about 512 full reads end the drain, and it can
// overshoot by less than one read.
constexpr std::size_t kDrainLimit = 8 * 1024 * 1024;
constexpr std::size_t kFirstReadChunk = 4 * 1024;
// Connections closed at once when accept finds no descriptor; a batch, so a
// backlog of silent connections is worked through in a few rounds.
constexpr std::size_t kEvictBatch = 32;
constexpr auto kAfterEvictPause = std::chrono::milliseconds(1);
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(50);

}  // namespace

BeastResponse make_response(http::status status, std::string body, bool keep_alive, const char* content_type) {
  BeastResponse res{status, 11};
  res.keep_alive(keep_alive);
  if (!body.empty() && content_type) res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  // Must follow the body assignment, because the length header is computed from the body as it is
  // now.
  res.prepare_payload();
  return res;
}

// `*repeated` is only ever set to true, so the caller clears it first. The view points into `head`
// and is valid only while that field stays there.
std::optional<std::string_view> single_field(const http::fields& head, http::field f, bool* repeated) {
  auto range = head.equal_range(f);
  if (range.first == range.second) return std::nullopt;
  auto second = range.first;
  if (++second != range.second) {
    *repeated = true;
    return std::nullopt;
  }
  return std::string_view(range.first->value().data(), range.first->value().size());
}

asio::awaitable<void> answer_and_close(beast::tcp_stream& stream, BeastResponse res) {
  res.keep_alive(false);
  stream.expires_after(kCloseWriteTimeout);
  auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ec;
  // Ends the sending side first, so the client sees the end of the answer while its remaining
  // bytes are still read. Closing with unread input would make the kernel send a reset, which can
  // destroy an answer the client has not read yet.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (!wec) {
    std::size_t drained = 0;
    // Set once, outside the loop: the two seconds cover the whole drain, so a client trickling
    // bytes cannot extend it.
    stream.expires_after(kDrainTime);
    std::vector<char> scratch(16 * 1024);
    while (drained < kDrainLimit) {
      auto [rec, n] = co_await stream.async_read_some(asio::buffer(scratch.data(), scratch.size()),
                                                      asio::as_tuple(asio::use_awaitable));
      if (rec) break;
      drained += n;
    }
  }
  stream.socket().close(ec);
}

asio::awaitable<bool> write_response(beast::tcp_stream& stream, BeastResponse& res,
                                     std::chrono::steady_clock::duration limit) {
  stream.expires_after(limit);
  auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  // Only the sending side is shut here; the socket stays open, and closing it is left to the
  // caller.
  if (wec || !res.keep_alive()) {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    co_return false;
  }
  co_return true;
}

asio::awaitable<bool> await_request_start(beast::tcp_stream& stream, beast::flat_buffer& buf,
                                          Conns::Ticket& ticket) {
  // Bytes left over from the previous read already belong to the next request, so a pipelined
  // request skips both the idle phase and the wait. No new deadline is set on that path.
  if (buf.size() == 0) {
    ticket.set_phase(Conns::Phase::kIdle);
    stream.expires_after(kIdleRequestWait);
    auto [ec, n] =
        co_await stream.async_read_some(buf.prepare(kFirstReadChunk), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    buf.commit(n);
  }
  ticket.set_phase(Conns::Phase::kBegun);
  co_return true;
}

// Asio's no_descriptors is EMFILE, the process limit; ENFILE is the system-wide one and is
// compared by its raw value.
bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE;
}

namespace {

// One accepted connection, close-on-exec from the start (Asio's own accept
// leaves the flag off): waits until the listener is readable, then accept4.
asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_cloexec(tcp::acceptor& acc,
                                                                                   asio::io_context& ioc) {
  tcp::socket socket(asio::make_strand(ioc));
  auto [wec] = co_await acc.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
  if (wec) co_return std::tuple{wec, std::move(socket)};
  const int fd = ::accept4(acc.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) co_return std::tuple{boost::system::error_code(errno, asio::error::get_system_category()), std::move(socket)};
  boost::system::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  // A failed assign leaves the descriptor unowned, so it would leak without this close.
  if (ec) ::close(fd);
  co_return std::tuple{ec, std::move(socket)};
}

}  // namespace

asio::awaitable<boost::system::error_code> accept_connections(tcp::acceptor& acc, asio::io_context& ioc,
                                                              std::function<void(tcp::socket)> serve) {
  asio::steady_timer pause(acc.get_executor());
  boost::system::error_code mode_ec;
  // A client can vanish between the readiness wait and accept4; on a blocking listener that
  // accept4 would then stall the thread.
  acc.native_non_blocking(true, mode_ec);
  for (;;) {
    auto [ec, socket] = co_await accept_cloexec(acc, ioc);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;  // taken back by its client
    if (ec == asio::error::operation_aborted) co_return boost::system::error_code{};
    if (ec) {
      if (!transient_accept_error(ec)) co_return ec;
      // Out of descriptors: the connections that never said anything, then
      // those that never finished a request, give theirs up, so the ones
      // that carry requests get in.
      const bool evicted = out_of_descriptors(ec) && conns().evict(kEvictBatch) > 0;
      // evict only posts the closes to the connections' strands, so the short pause gives them
      // time to run before the next accept. With nothing evicted, the longer pause keeps a
      // persistent error from spinning the loop.
      pause.expires_after(evicted ? std::chrono::steady_clock::duration(kAfterEvictPause)
                                  : std::chrono::steady_clock::duration(kAcceptErrorPause));
      (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    serve(std::move(socket));
  }
}

// Blocks the calling thread, so keep it off the threads that run the connections' strands: the
// closes it asks for run there.
void make_room_for_descriptors() {
  const bool evicted = conns().evict(kEvictBatch) > 0;
  std::this_thread::sleep_for(evicted ? std::chrono::steady_clock::duration(kAfterEvictPause)
                                      : std::chrono::steady_clock::duration(kAcceptErrorPause));
}

// The connection table reads the soft limit at each admission, so raising it widens the table too:
// 1,024 files allow 896 connections (128 in reserve), 4,096 allow 3,584 (512 in reserve).
void raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);  // stays at the old limit when refused
}

}  // namespace velmora
