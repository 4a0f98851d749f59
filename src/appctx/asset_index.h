// The exact-match index of the embedded UI files: one keyed hash of the key,
// one displacement picked by the build tool, one slot. The build tool and the
// lookups share these functions, so both sides land every key in the same
// slot; a lookup never searches.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

inline uint64_t asset_key_hash(uint64_t seed, std::string_view key) {
  uint64_t h = 1469598103934665603ull ^ seed;
  for (const unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

inline uint64_t asset_mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

struct AssetIndex {
  uint64_t seed = 0;
  const uint32_t* displacements = nullptr;
  uint32_t buckets = 0;
  uint32_t slots = 0;
};

inline uint32_t asset_slot_of(uint64_t hash, uint32_t displacement, uint32_t slots) {
  return static_cast<uint32_t>(asset_mix(hash ^ (uint64_t{displacement} * 0x9e3779b97f4a7c15ull)) % slots);
}

// The one slot `key` may sit in; the caller compares the slot's key.
inline uint32_t asset_slot(const AssetIndex& ix, std::string_view key) {
  const uint64_t h = asset_key_hash(ix.seed, key);
  return asset_slot_of(h, ix.displacements[h % ix.buckets], ix.slots);
}

}  // namespace velmora
