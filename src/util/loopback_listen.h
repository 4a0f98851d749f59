// What the app's two loopback servers (hook server, UI bridge) share about
// listening: binding 127.0.0.1 and telling passing accept errors from fatal ones.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>

namespace velmora {

// Opens, binds 127.0.0.1:port and listens; the system's error otherwise (the
// acceptor is closed again then).
boost::system::error_code bind_loopback(boost::asio::ip::tcp::acceptor& acc, uint16_t port);

// Marks a descriptor close-on-exec. Asio opens and accepts sockets without
// the flag, and a child the app starts (a chat's agent, a terminal's shell)
// would otherwise keep the app's listening sockets and its connections: a
// connection the app closed then stays open in the child, and the browser
// sends its next request into it and waits for ever.
void set_close_on_exec(int fd);

// True for accept errors that pass (a client gone, descriptors short for a moment).
bool transient_accept_error(const boost::system::error_code& ec);

}  // namespace velmora
