// The argument keys of every command, as each command's work reads them.
#include <map>

#include "lib/commands.h"

namespace velmora {

const std::vector<std::string>* command_argument_keys(const std::string& name) {
  // Built on the first call and kept until the program ends, so returned pointers stay valid. C++
  // makes this initialization safe across threads, and the const map can then be read
  // concurrently.
  static const std::map<std::string, std::vector<std::string>> keys = {
      {"get_state", {}},
      {"decide", {"reqId", "decision"}},
      {"answer_question", {"reqId", "answers"}},
      {"codex_status", {}},
      {"codex_connect", {}},
      {"codex_disconnect", {}},
      {"test_request", {}},
      {"retry_server", {}},
      {"get_transcript", {"sessionId", "knownSize"}},
      {"recent_sessions", {}},
      {"session_send", {"sessionId", "text"}},
      {"session_interrupt", {"sessionId"}},
      {"session_type", {"sessionId", "text", "key"}},
      {"focus_session", {"sessionId"}},
      {"mark_seen", {"sessionId"}},
      {"session_sleep", {"sessionId"}},
      {"quit_app", {}},
  };
  const auto it = keys.find(name);
  // Null means the name isn't listed here; a command without arguments, such as get_state, gives a
  // pointer to an empty list instead.
  return it == keys.end() ? nullptr : &it->second;
}

}  // namespace velmora
