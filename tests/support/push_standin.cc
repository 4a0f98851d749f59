/*
 * Answers every push with the currently set status through a TLS front, and points both push hosts
 * at that front's loopback port through two environment variables.
 */
#include "support/push_standin.h"

namespace velmora::test {

PushStandin::PushStandin()
    : backend_([this](const StubRequest&) { return StubReply{status_.load(), {}, ""}; }, /*concurrent=*/true),
      front_(backend_, {kGoogle, kMozilla}) {
  const std::string port = std::to_string(front_.port());
  env_.set("VELMORA_CA_FILE", front_.ca_file());
  env_.set("VELMORA_CONNECT_TO",
           std::string(kGoogle) + ":443:127.0.0.1:" + port + "," + kMozilla + ":443:127.0.0.1:" + port);
}

}  // namespace velmora::test
