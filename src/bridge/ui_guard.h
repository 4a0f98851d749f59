// The checks in front of every request to the UI bridge: the per-run session
// cookie, a Host naming the bridge itself and an Origin of the bridge's own
// page. The bridge calls check_ui_request on its io threads for each request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// What one request shows the guard.
struct GuardInput {
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::vector<std::string_view> cookie_headers;  // every Cookie field, in order
  bool origin_required = false;  // writes and WebSocket upgrades
  bool cookie_required = true;   // everything but the one-time open link
};

enum class GuardVerdict { kPass, kBadHost, kBadOrigin, kNoSession };

// Whether the request may go on. Host must be exactly "127.0.0.1:PORT" or
// "localhost:PORT"; Origin, when present or required, the matching
// "http://HOST:PORT"; the cookie `cookie_name` must hold `secret` (compared in
// constant time). Pure; any thread.
GuardVerdict check_ui_request(const GuardInput& in, uint16_t port, std::string_view cookie_name,
                              std::string_view secret);

// The value of cookie `name` in one Cookie header ("a=1; b=2"); none when absent.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

// True when both byte strings are equal; the time taken does not depend on
// where they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace velmora
