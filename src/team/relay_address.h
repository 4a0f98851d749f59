// The relay server's default addresses, and the start-up move of a team record
// that still names the relay's old default address to the current one.
#pragma once

#include "config/settings.h"

namespace velmora {

// The relay origin new teams and phone pairings use unless told otherwise.
inline constexpr const char* kDefaultRelayAddress = "https://relay.velmora.app";
// The relay origin earlier versions used by default.
inline constexpr const char* kOldDefaultRelayAddress = "https://relay.sorvane.app";

// When the team record's relay, without trailing "/", equals the old default
// exactly, points it at the current default and returns true. The phone
// record is not touched.
bool migrate_team_relay(Settings& settings);

}  // namespace velmora
