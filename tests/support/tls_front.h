// A local HTTPS stand-in: a private certificate authority and a server
// certificate for 127.0.0.1 and localhost, made with Debian's openssl, and a
// TLS front on its own loopback port that passes each connection on to a
// StubHttpServer. The app trusts the authority through VELMORA_CA_FILE.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/stub_http_server.h"
#include "support/temp_dir.h"

namespace velmora::test {

class TlsFront {
 public:
  // Fronts `backend`. The certificate also names `more_hosts` (for a stand-in
  // reached under another host's name through VELMORA_CONNECT_TO). error()
  // says why when the certificates or the port could not be made.
  explicit TlsFront(const StubHttpServer& backend, const std::vector<std::string>& more_hosts = {});
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port><path>".
  std::string url(const std::string& path) const;
  // The authority's certificate (PEM), for VELMORA_CA_FILE.
  std::string ca_file() const { return tmp_.sub("ca.pem"); }

 private:
  void run();
  void relay(int client);

  TempDir tmp_;
  std::string error_;
  uint16_t backend_port_ = 0;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stop_{false};
  std::atomic<int> live_{0};
  std::thread thread_;
};

}  // namespace velmora::test
