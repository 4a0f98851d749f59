// The system's sentences carry "{}" where a value goes (a port, a path, the
// system's error text); this fills them in.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora {

// `tmpl` with each "{}" in turn replaced by the next of `values`. Slots past
// the last value stay as they are, values past the last slot are dropped, and
// a value that itself holds "{}" is never filled again.
std::string fill_placeholders(std::string_view tmpl, std::initializer_list<std::string_view> values);

}  // namespace velmora
