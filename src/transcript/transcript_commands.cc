/*
 * Thin wrappers that run the transcript loader and the recent list and give their results as JSON.
 * Only the transcript command can return an error, which the macro hands on before any JSON is
 * built; `app` is not used.
 */
#include "transcript/transcript_commands.h"

#include "transcript/recent.h"
#include "transcript/transcript.h"

namespace velmora {

Result<OJson> get_transcript_command(Core& core, AppHandle& app, const std::string& session_id,
                                     std::optional<uint64_t> known_size) {
  (void)app;
  VELMORA_ASSIGN_OR_RETURN(const Transcript t, load_transcript(core, session_id, known_size));
  return Result<OJson>::Ok(transcript_json(t));
}

Result<OJson> recent_sessions_command(Core& core, TimelineState& timeline, AppHandle& app) {
  (void)app;
  OJson list = OJson::array();
  for (const RecentSession& s : recent_sessions(core, timeline)) list.push_back(recent_session_json(s));
  return Result<OJson>::Ok(std::move(list));
}

}  // namespace velmora
