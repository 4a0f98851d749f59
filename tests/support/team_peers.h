// Members of a room as one round of the team loop judges them, made by hand
// for the steps that act on what other PCs address to this PC: each with its
// own signing seed, so sealed items open only with the right pair of keys.
#pragma once

#include <string>
#include <vector>

#include "team/invite.h"
#include "team/member_keys.h"
#include "team/team_view.h"
#include "util/random.h"

namespace velmora::test {

// One PC: member id, seed and public key.
struct Peer {
  Peer(std::string display = "PC") : name(std::move(display)) {
    id = random_hex(12);
    seed = new_team_config("", "", "").sign_seed;
    pk = own_public_key_text(seed);
  }
  std::string id;
  std::string name;
  std::string seed;
  std::string pk;

  // The member as this round saw it: "ok", online, its snapshot stamped `at`.
  TeamMember member(uint64_t at) const {
    TeamMember m;
    m.member = id;
    m.trust = "ok";
    m.online = true;
    Snapshot s;
    s.member = id;
    s.name = name;
    s.machine = name + "-machine";
    s.at = at;
    s.pk = pk;
    m.snapshot = s;
    return m;
  }
};

}  // namespace velmora::test
