/*
 * Makes a short-lived authority and server certificate with the openssl tool, then ends TLS on a
 * loopback port and passes the plain bytes to the backend's port. The constructor stops at the
 * first step that fails, with the reason in error_ and no thread started. One thread accepts, and
 * each connection gets a detached thread that relays both ways. Those threads use ctx_, stop_ and
 * live_ of the object, so the destructor waits for them before it frees anything.
 */
#include "support/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "support/process.h"

namespace velmora::test {
namespace {

int listen_on_loopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address was zeroed, so bind gets port 0 and the kernel picks a free one; getsockname reads
  // back which.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 64) < 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

int connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TlsFront::TlsFront(const StubHttpServer& backend, const std::vector<std::string>& more_hosts)
    : backend_port_(backend.port()) {
  const EnvMap env = base_env(tmp_.path());
  const std::string d = tmp_.path();
  std::string names = "IP:127.0.0.1,DNS:localhost";
  for (const std::string& host : more_hosts) names += ",DNS:" + host;
  write_text(tmp_.sub("san.cnf"), "subjectAltName=" + names + "\n");
  // The order matters: the authority signs itself, the server's request is made, and the last step
  // needs both of them and san.cnf.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
       "-subj", "/CN=Velmora Test CA", "-keyout", d + "/ca.key", "-out", d + "/ca.pem"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
       "-keyout", d + "/server.key", "-out", d + "/server.csr"},
      {"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
       "-CAcreateserial", "-days", "2", "-extfile", d + "/san.cnf", "-out", d + "/server.pem"},
  };
  for (const auto& argv : steps) {
    const RunOutcome r = run_process(argv, env, d, d);
    if (r.code != 0) {
      error_ = "openssl failed (is Debian's openssl installed? scripts/deps.sh installs it): " + r.err;
      return;
    }
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_file(ctx, (d + "/server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (d + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    error_ = "the test certificate did not load";
    if (ctx) SSL_CTX_free(ctx);
    return;
  }
  ctx_ = ctx;
  listen_fd_ = listen_on_loopback(&port_);
  if (listen_fd_ < 0) {
    error_ = "no loopback port for the TLS front";
    return;
  }
  // Started last, because run() reads listen_fd_ and the relays read ctx_ without a lock.
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tls-front");
    run();
  });
}

TlsFront::~TlsFront() {
  stop_ = true;
  // Once the accept thread has ended, live_ can only fall, so a count of zero means no relay is
  // left that could still use ctx_.
  if (thread_.joinable()) thread_.join();
  while (live_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsFront::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TlsFront::run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms limit brings the loop back to stop_ when nobody connects; a blocking accept would
    // hold up the destructor's join.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the thread starts, so the destructor cannot read zero while a relay is about
    // to begin.
    ++live_;
    std::thread([this, fd] {
      relay(fd);
      --live_;
    }).detach();
  }
}

// TLS in from the client, plain bytes on to the backend, until either side ends.
void TlsFront::relay(int client) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, client);
  // The backend is dialled only after the handshake, so a client that rejects the certificate
  // never counts as a connection there.
  const int backend = SSL_accept(ssl) == 1 ? connect_loopback(backend_port_) : -1;
  if (backend >= 0) {
    char buf[16384];
    bool open = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (open && !stop_ && std::chrono::steady_clock::now() < give_up) {
      // OpenSSL may hold decrypted bytes that poll cannot see on the socket; with some pending,
      // the wait is skipped and they are read at once.
      if (SSL_pending(ssl) == 0) {
        pollfd p[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0) continue;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::recv(backend, buf, sizeof buf, 0);
          if (n <= 0) break;
          if (SSL_write(ssl, buf, static_cast<int>(n)) <= 0) break;
          continue;
        }
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      }
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) {
        open = false;
        break;
      }
      for (int sent = 0; sent < n;) {
        // send may take only part of the bytes, so the loop offers the rest again. MSG_NOSIGNAL
        // turns a closed backend into an error return instead of a SIGPIPE that would end the
        // process.
        const ssize_t w = ::send(backend, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (w <= 0) {
          // The break leaves only the inner loop; open carries the failure to the outer one.
          open = false;
          break;
        }
        sent += static_cast<int>(w);
      }
    }
    ::close(backend);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(client);
}

}  // namespace velmora::test
