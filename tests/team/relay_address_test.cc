/*
 * Checks that migration moves a team relay from the old default address to the new one, trailing
 * slashes or not, and leaves a longer path, other letter case or another host alone.
 */
#include "team/relay_address.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(RelayMigration, OnlyTheOldDefaultWithTrailingSlashesMoves) {
  struct Case {
    const char* relay;
    bool moved;
  };
  const std::string old_default = kOldDefaultRelayAddress;
  const Case cases[] = {
      {kOldDefaultRelayAddress, true},
      {"https://relay.sorvane.app/", true},
      {"https://relay.sorvane.app///", true},
      {"https://relay.sorvane.app/x", false},
      {"https://RELAY.sorvane.app", false},
      {"https://relay.example", false},
  };
  for (const auto& c : cases) {
    Settings s;
    s.team = TeamCfg{};
    s.team->relay = c.relay;
    s.phone = PhoneCfg{};
    // The phone holds the very address that moves for the team, so a migration reaching too far
    // would show.
    s.phone->relay = old_default;
    EXPECT_EQ(migrate_team_relay(s), c.moved) << c.relay;
    EXPECT_EQ(s.team->relay, c.moved ? std::string(kDefaultRelayAddress) : std::string(c.relay)) << c.relay;
    EXPECT_EQ(s.phone->relay, old_default);
  }
  Settings none;
  // Without a team there is nothing to move, and the answer is false.
  EXPECT_FALSE(migrate_team_relay(none));
}

}  // namespace
}  // namespace velmora
