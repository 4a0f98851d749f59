/*
 * Ignores trailing slashes when comparing but otherwise needs an exact match, so a relay the user
 * chose stays untouched.
 */
#include "team/relay_address.h"

#include <string>

namespace velmora {

bool migrate_team_relay(Settings& settings) {
  if (!settings.team) return false;
  std::string relay = settings.team->relay;
  while (!relay.empty() && relay.back() == '/') relay.pop_back();
  if (relay != kOldDefaultRelayAddress) return false;
  settings.team->relay = kDefaultRelayAddress;
  return true;
}

}  // namespace velmora
