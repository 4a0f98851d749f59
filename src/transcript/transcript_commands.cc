#include "transcript/transcript_commands.h"

#include "transcript/recent.h"
#include "transcript/transcript.h"

namespace velmora {

Result<Json> get_transcript_command(Core& core, AppHandle& app, const std::string& session_id,
                                    std::optional<uint64_t> known_size) {
  (void)app;
  Result<Transcript> t = load_transcript(core, session_id, known_size);
  if (!t.ok()) return Result<Json>::Err(t.error());
  return Result<Json>::Ok(Json(transcript_json(*t)));
}

Result<Json> recent_sessions_command(Core& core, AppHandle& app) {
  (void)app;
  OJson list = OJson::array();
  for (const RecentSession& s : recent_sessions(core)) list.push_back(recent_session_json(s));
  return Result<Json>::Ok(Json(list));
}

}  // namespace velmora
