// Prices of Claude models in US dollars: the token counts of one assistant
// message and the built-in price table. Pure; called by the Claude scan for
// every accepted line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

struct TokenUsage {
  uint64_t input = 0;
  uint64_t cache_write_5m = 0;
  uint64_t cache_write_1h = 0;
  uint64_t cache_read = 0;
  uint64_t output = 0;
  bool fast = false;  // "speed" was "fast"
  bool us = false;    // "inference_geo" was "us"
  bool operator==(const TokenUsage&) const = default;
};

// The raw counts of a usage object before the cache-write rule.
struct RawUsage {
  uint64_t input = 0;
  uint64_t cache_creation = 0;  // "cache_creation_input_tokens"
  uint64_t e5 = 0;              // "cache_creation"."ephemeral_5m_input_tokens"
  uint64_t e1 = 0;              // "cache_creation"."ephemeral_1h_input_tokens"
  uint64_t cache_read = 0;
  uint64_t output = 0;
  bool fast = false;
  bool us = false;
  // The split counts replace the total when they say anything.
  TokenUsage resolve() const;
};

// The cost in dollars, or none when no row of the table matches the model.
// A fixed chain of prefix tests; allocates nothing.
std::optional<double> claude_price(std::string_view model, const TokenUsage& u);

}  // namespace velmora
