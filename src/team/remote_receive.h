// Messages from other PCs into this PC's sessions, the receiving side. Once a
// round the team loop takes the messages addressed to this PC from members
// that are verified, online and named in this PC's talkers, within the time
// window of the sender's snapshot; each is answered once (also across
// restarts: the answered keys are kept in "remote-seen.json", written whole
// before the first delivery of a round, so a crash never types a message
// twice), at most three per sender a round and ten per sender a minute.
//
// What arrives is outside text: its control characters, bidirectional marks
// and line separators are dropped, "@" becomes the full-width at sign (no file
// reference), and a line that begins with "!", "/" or "#" has that character
// made full-width, so it can start neither a shell escape nor a slash or
// memory command of the agent. Images are checked by their signature bytes
// against their media type before anything is written, and are saved only
// under attachments/<date>/ with names of our own making.
//
// Team thread only; the session-list lock is held for look-ups alone.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "chat/registry.h"
#include "config/settings.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "pty/registry.h"
#include "team/remote_messages.h"
#include "team/team_state.h"
#include "team/team_view.h"
#include "util/result.h"

namespace velmora {

inline constexpr uint64_t kRemoteSeenLifeMs = 420'000;
inline constexpr std::size_t kMsgsPerSenderRound = 3;
inline constexpr std::size_t kMsgsPerSenderMinute = 10;
inline constexpr const char* kRemoteSeenFile = "remote-seen.json";
inline constexpr const char* kMsgTooFrequent = "말이 너무 잦아요 — 1분에 10번까지예요. 잠시 뒤 다시 보내 주세요";

// Character by character: tab to space, line feed kept only when asked, "@"
// to U+FF20; other C0 and C1 controls, DEL, U+2028/2029, U+202A-202E and
// U+2066-2069 dropped. Invalid UTF-8 is replaced first.
std::string sanitize_remote_text(std::string_view text, bool keep_newlines);

// Each line whose first character after its leading blanks is "!", "/" or
// "#" gets that character as its full-width form (U+FF01, U+FF0F, U+FF03).
std::string neutralize_line_starts(std::string_view text);

// The text a session receives: the header with the sender's cleaned name,
// then the cleaned, neutralised body.
std::string remote_delivery_text(std::string_view sender_name, std::string_view body);

// The answered keys by "{sender pk}|{rid}" with the time answered.
using RemoteSeen = std::map<std::string, uint64_t>;
RemoteSeen load_remote_seen(const std::string& path);
Status save_remote_seen(const std::string& path, const RemoteSeen& seen);

// What the receiving steps keep between rounds, on the team thread only.
struct MessageMemory {
  RemoteSeen seen;
  std::map<std::string, std::deque<uint64_t>> rate_times;  // sender pk -> accepted times
};

// Where a message goes: a live chat of the session, its in-app terminal, or
// its console window. `deliver` puts the text (and images) into session id.
struct RemoteDelivery {
  std::string session_id;
  std::string text;
  std::vector<DmImage> images;
};
using DeliverRemote = std::function<Status(const RemoteDelivery&)>;

// One round's incoming messages. `seen_path` is where the answered keys are
// saved; `delivered` gets the payload of "rozid://remote-msg". True when
// at least one message was answered.
bool take_remote_messages(Core& core, TeamState& team, const std::vector<TeamMember>& members, const TeamCfg& cfg,
                          const std::string& own_id, MessageMemory& memory, uint64_t now, const std::string& seen_path,
                          const DeliverRemote& deliver, const std::function<void(const OJson&)>& delivered);

// The app's own delivery: the chat (its turn run as a remote one, under the
// agents' strictest approval), else the in-app terminal or the console
// window of a session that is idle, questing or returned and shows no
// request; images saved first under `data_dir`/attachments/<%Y%m%d>/.
Status deliver_remote_message(Core& core, AppHandle& app, Chats& chats, Terms& terms, const RemoteDelivery& msg);

}  // namespace velmora
