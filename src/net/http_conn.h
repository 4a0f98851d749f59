// What the app's two loopback HTTP servers (the hook server and the UI bridge)
// share about one connection: the accept loop that outlives a shortage of
// descriptors, the short wait for a request to begin, plain responses, the
// one value of a header field, and answering with a close.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/conns.h"

namespace velmora {

using BeastResponse = boost::beast::http::response<boost::beast::http::string_body>;

inline constexpr const char kTextPlain[] = "text/plain; charset=utf-8";

// How long a connection may stay silent before a request begins. Once a first
// byte arrived, the server's own read limit for the whole request applies.
inline constexpr auto kIdleRequestWait = std::chrono::seconds(5);

// HTTP/1.1 with the body and its length; `content_type` is set when the body
// is not empty.
BeastResponse make_response(boost::beast::http::status status, std::string body, bool keep_alive,
                           const char* content_type = kTextPlain);

// The one value of header field `f`: none when it is missing; none with
// `*repeated` set when it occurs more than once.
std::optional<std::string_view> single_field(const boost::beast::http::fields& head,
                                             boost::beast::http::field f, bool* repeated);

// Writes `res` with the connection closing and then drains the unread rest of
// the request for a moment (bounded), so the client reads the status instead
// of a reset; then closes the socket.
boost::asio::awaitable<void> answer_and_close(boost::beast::tcp_stream& stream, BeastResponse res);

// Writes `res`; true when the connection may carry another request. On a
// failed write or a closing answer the sending side is shut.
boost::asio::awaitable<bool> write_response(boost::beast::tcp_stream& stream, BeastResponse& res,
                                            std::chrono::steady_clock::duration limit);

// Waits until the connection has sent at least one byte of its next request
// (kept in `buf`). False when it stayed silent for kIdleRequestWait, went
// away, or was closed to make room for others. The connection is idle in the
// table (net/conns.h) while it waits and begun once a byte came; the caller
// marks it serving once the whole request is read. Run on the connection's
// strand.
boost::asio::awaitable<bool> await_request_start(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buf,
                                                 Conns::Ticket& ticket);

// Accepts connections on `acc` into fresh strands of `ioc` and hands each to
// `serve` until the acceptor is closed (returns no error) or fails for good
// (returns the error). Passing failures are waited out; when the process is
// out of descriptors the oldest idle, then begun connections are closed first.
boost::asio::awaitable<boost::system::error_code> accept_connections(
    boost::asio::ip::tcp::acceptor& acc, boost::asio::io_context& ioc,
    std::function<void(boost::asio::ip::tcp::socket)> serve);

// True when the process (or the system) ran out of descriptors.
bool out_of_descriptors(const boost::system::error_code& ec);

// Descriptor shortage in a blocking accept loop (the test socket): closes some
// idle or begun connections and pauses a moment. Any thread.
void make_room_for_descriptors();

// Raises the soft limit of open files to the hard limit. Called once at start.
void raise_open_file_limit();

}  // namespace velmora
