/*
 * Maps decision kinds to their words and back through one table, where a word's index is the
 * enum's value.
 */
#include "core/decision.h"

#include <iterator>

namespace velmora {
namespace {
constexpr const char* kKindWords[] = {"allow", "deny", "always", "answer"};
}  // namespace

const char* decision_kind_word(DecisionKind kind) {
  auto i = static_cast<std::size_t>(kind);
  // A value past the table, such as 4, reads as "deny".
  return i < std::size(kKindWords) ? kKindWords[i] : kKindWords[1];
}

std::optional<DecisionKind> parse_decision_kind(std::string_view word) {
  for (std::size_t i = 0; i < std::size(kKindWords); ++i) {
    if (word == kKindWords[i]) return static_cast<DecisionKind>(i);
  }
  return std::nullopt;
}

}  // namespace velmora
