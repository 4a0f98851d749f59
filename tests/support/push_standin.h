// A stand-in web push service: an HTTPS server on loopback under a throw-away
// authority, reached under the real push hosts' names through libcurl's
// connect-to (VELMORA_CONNECT_TO, VELMORA_CA_FILE, set while it lives), so
// the allow-list, the host name, SNI and the token's audience are the real
// ones. It records every push and answers with the status a test sets.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/stub_http_server.h"
#include "support/tls_front.h"

namespace velmora::test {

class PushStandin {
 public:
  PushStandin();
  const std::string& error() const { return front_.error(); }
  // Every push answers with `status` from now on (201 at start).
  void set_status(int status) { status_ = status; }
  std::vector<StubRequest> pushes() const { return backend_.requests(); }

  // The hosts it answers for.
  static constexpr const char* kGoogle = "fcm.googleapis.com";
  static constexpr const char* kMozilla = "updates.push.services.mozilla.com";

 private:
  std::atomic<int> status_{201};
  StubHttpServer backend_;
  TlsFront front_;
  EnvGuard env_{"VELMORA_CA_FILE", "VELMORA_CONNECT_TO"};
};

}  // namespace velmora::test
