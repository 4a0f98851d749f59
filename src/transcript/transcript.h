// One session's conversation for display: finds its record file (Claude
// transcript first, then Codex rollout), reads at most the last 4 MiB and
// returns at most the last 400 messages, or a cheap "unchanged" answer when the
// caller's known size still matches. Called by `get_transcript` on a blocking
// worker and by the relay loop for watched sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rozid/messages.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

struct Core;

inline constexpr uint64_t kTranscriptTailBytes = 4'194'304;
inline constexpr std::size_t kTranscriptMessageLimit = 400;

inline constexpr const char* kTranscriptNotFound =
    "이 세션의 기록 파일을 찾지 못했어요(다른 PC의 세션이거나 아직 첫 응답 전)";

// The answer for one session. JSON keys in order: "messages", "truncated",
// "size", "unchanged".
struct Transcript {
  std::vector<Msg> messages;  // oldest first, at most 400
  bool truncated = false;
  uint64_t size = 0;
  bool unchanged = false;
};

// The JSON form, keys in order. Pure.
OJson transcript_json(const Transcript& t);

enum class RecordKind { kClaude, kCodex };

// The messages of a record file's text, oldest first: every line parsed on its
// own by the agent's line parser, at most the last `limit` kept; `more` tells
// whether older ones were dropped. Lines are read from the end and reading
// stops once more than `limit` were found, so a long tail costs only its
// newest part. Pure.
std::vector<Msg> tail_messages(std::string_view text, RecordKind kind, std::size_t limit, bool* more);

// The whole read of one known record file. Blocking file I/O, no locks.
Result<Transcript> read_transcript_file(const std::string& path, RecordKind kind,
                                        std::optional<uint64_t> known_size);

// Finds and reads the record of `session_id` in the given Claude folders, then
// under `codex_home` (when given). Blocking file I/O, no locks.
Result<Transcript> load_transcript_from(const std::vector<std::string>& claude_folders,
                                        const std::optional<std::string>& codex_home,
                                        std::string_view session_id, std::optional<uint64_t> known_size);

// load_transcript_from with Core's Claude folder list (its folder-list lock,
// briefly) and the Codex data folder. Blocking; call on a worker, no lock held.
Result<Transcript> load_transcript(Core& core, std::string_view session_id, std::optional<uint64_t> known_size);

}  // namespace velmora
