// The hook route POST "/tessark/{agent}/{token}": the status-line feed, every
// ordinary hook event, and the permission requests and questions the app
// holds for the user. The local hook server runs one call per request on the
// connection's strand.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "chat/registry.h"
#include "core/core.h"
#include "cost/cost_state.h"
#include "server/hold.h"
#include "util/json.h"

namespace velmora {

// One call of the hook route, as the server read it.
struct HookCall {
  std::string agent;  // the decoded {agent} segment
  std::string token;  // the decoded {token} segment
  bool has_origin = false;
  std::string body;
  std::string nonce;  // the hook client's "x-sorvane-nonce"; empty when absent
};

// True when both texts have the same length and every byte matches; the
// bytes are compared without stopping at the first difference. Pure.
bool token_matches(std::string_view given, std::string_view expected);

// The answer to one hook call; a held request completes only when it ends.
// `peer` is the caller's connection, watched while a request is held (may be
// null); `chats` tells the app's own chats (may be null: none); `cost` takes
// the status-line reports and is woken after a turn (may be null: reports are
// dropped). Takes Core's locks one at a time (journal before sessions when
// recording a request); none across the wait.
boost::asio::awaitable<HookReply> handle_hook(Core& core, AppHandle& app, HookCall call,
                                              HeldPeer* peer, Chats* chats = nullptr,
                                              CostState* cost = nullptr);

// True when the session with that id is a background session ("bg").
// Requires: sessions lock held.
bool is_background_session(Sessions& sessions, std::string_view sid);

}  // namespace velmora
