/*
 * Builds a listening acceptor around a raw socket, and sorts accept errors into passing and fatal
 * ones.
 */
#include "util/loopback_listen.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

boost::system::error_code bind_loopback(tcp::acceptor& acc, uint16_t port) {
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  // Close-on-exec from the start: Asio's own open() leaves the flag off.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return boost::system::error_code(errno, asio::error::get_system_category());
  // On success the acceptor owns fd and closes it; on failure fd still belongs to this function,
  // hence the ::close below.
  acc.assign(ep.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  // Has to come before bind, or connections left in TIME_WAIT could block a restarted server's
  // port.
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
  acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // A separate code, so closing keeps the bind or listen error for the return.
    boost::system::error_code ignored;
    acc.close(ignored);
  }
  return ec;
}

bool transient_accept_error(const boost::system::error_code& ec) {
  // no_descriptors is the process's own limit, ENFILE the system-wide one.
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec.value() == ENFILE ||
         ec == asio::error::connection_reset || ec.value() == EPROTO;
}

}  // namespace velmora
