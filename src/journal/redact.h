// Masks passwords, tokens and vendor credentials in a one-line request summary
// before it becomes a journal key. Used by the journal writer, its loader and
// the history counts of new requests, so equal requests redact equally.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The text with secret values replaced by "***"; blanks (single " ") and
// everything that is not a secret stay byte for byte. Pure; any thread.
std::string redact_secrets(std::string_view text);

}  // namespace velmora
