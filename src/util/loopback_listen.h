// What the app's two loopback servers (hook server, UI bridge) share about
// listening: binding 127.0.0.1 and telling passing accept errors from fatal ones.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>

namespace velmora {

// Opens a close-on-exec socket, binds 127.0.0.1:port and listens; the
// system's error otherwise (the acceptor is closed again then).
boost::system::error_code bind_loopback(boost::asio::ip::tcp::acceptor& acc, uint16_t port);

// True for accept errors that pass (a client gone, descriptors short for a moment).
bool transient_accept_error(const boost::system::error_code& ec);

}  // namespace velmora
