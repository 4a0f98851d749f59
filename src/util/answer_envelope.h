// The envelope every command answer goes out in, on the UI bridge and on the
// test socket alike: {"ok":true,"result":…} or {"ok":false,"error":"…",
// "kind":"…"}, the kind being one of the UI contract's error kinds.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace velmora {

// "notFound", "conflict", "invalid", or "unavailable" for every other kind:
// the command could not be done now.
std::string_view error_kind_name(ErrorKind kind);

// The answer for a value already written as compact JSON text, or its error.
std::string answer_envelope(const Result<std::string>& r);

// A failed answer from its text and kind alone.
std::string error_envelope(const std::string& error, ErrorKind kind);

}  // namespace velmora
