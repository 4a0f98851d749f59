// The page in the app's real window, reached through the test socket's
// "__window" name, for the desktop tests.
#pragma once

#include <string>

#include "support/app_harness.h"

namespace velmora::test {

// The value of `script` in the page as text (JSON for anything but a
// string); "" while the page cannot answer, for example while it reloads.
inline std::string window_eval(AppHarness& app, const std::string& script) {
  Json r = app.ipc().call("__window", {{"op", "eval"}, {"script", script}});
  if (!r.value("ok", false)) return "";
  const Json& v = r["result"];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace velmora::test
