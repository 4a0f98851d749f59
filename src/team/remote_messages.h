// Messages into another PC's sessions, the sending side: `team_send` checks
// the text and up to two images, seals them as a DmMsg under the two PCs'
// direct-message key and queues the sealed message for the next snapshot;
// the receiver's receipt records its outcome under the message's rid. The
// checks of a message's text and images (sizes, strict Base64, each image's
// signature bytes against its media type) are shared with the receiving side.
//
// `team_send` runs on a command thread, the receipt steps on the team
// thread. Locks one at a time, but the results lock around the queue lock at
// the end of the receipt pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "team/team_state.h"
#include "team/team_view.h"
#include "util/result.h"

namespace velmora {

inline constexpr std::size_t kMaxMsgChars = 8'000;
inline constexpr std::size_t kMaxMsgImages = 2;
inline constexpr std::size_t kMaxImageBase64 = 150'000;
inline constexpr std::size_t kMaxQueuedMsgs = 6;
inline constexpr std::size_t kMaxQueuedBlobBytes = 520'000;
inline constexpr std::size_t kMsgResultsKept = 300;

inline constexpr const char* kMsgTooLong = "말이 너무 길어요";
inline constexpr const char* kMsgTooManyImages = "이미지가 너무 많아요";
inline constexpr const char* kMsgImageTooBig = "이미지가 너무 커요";
inline constexpr const char* kMsgImageBroken = "이미지가 깨졌어요";
inline constexpr const char* kMsgNotAnImage = "이미지가 아니에요";
inline constexpr const char* kMsgImageKindWrong = "이미지 형식이 맞지 않아요";
inline constexpr const char* kMsgUnanswered =
    "그 PC 가 5분 동안 받지 않았어요 — 그 PC 와 벨모라가 켜져 있는지 확인해 주세요";
inline constexpr const char* kMsgTooBigToSend = "너무 커서 보내지 못했어요 — 이미지를 빼고 보내 주세요";

// One image of a message: its media type and standard Base64 bytes.
struct DmImage {
  std::string media_type;
  std::string data;
  bool operator==(const DmImage&) const = default;
};

// The plaintext of a sealed message.
struct DmMsg {
  std::string text;
  std::vector<DmImage> images;
  bool operator==(const DmMsg&) const = default;
};

// {"text":...,"images":[{"mediaType":...,"data":...}]}, compact.
std::string write_dm_msg(const DmMsg& msg);
// Strict: "text" required, "images" optional, a repeated key or anything
// after the object refused; unknown keys skipped.
Result<DmMsg> read_dm_msg(std::string_view text);

// The media type an image's leading bytes show (GIF, PNG, JPEG, WebP); none
// for anything else.
std::optional<std::string> image_signature_type(std::string_view bytes);

// The first refusal of a message's text and images, or none.
std::optional<std::string> check_dm_message(std::string_view text, const std::vector<DmImage>& images);

// Seals and queues a message into `session` (its key) of `member`; answers
// the new rid. Takes the settings lock, the view lock, the results and queue
// locks one at a time; wakes the team loop.
Result<std::string> team_send(Core& core, TeamState& team, std::string_view member, std::string_view session,
                              std::string_view text, const std::vector<DmImage>& images, uint64_t now);

// Inserts or replaces the outcome of message `rid`.
void record_msg_result(TeamState& team, const std::string& rid, bool ok, const std::optional<std::string>& err);

// Removes messages older than five minutes; each without an outcome yet is
// recorded as unanswered. Returns the queue that stays.
std::vector<RemoteMsg> prune_sent_msgs(TeamState& team, uint64_t now);

// Takes every queued message out and records each as too big to send.
void fail_oversized_messages(TeamState& team);

// The receipts of `member` for this PC's queued messages, recorded as they came.
void take_message_acks(TeamState& team, const TeamMember& member, const std::string& own_id);

// After the receipt pass: acknowledged messages leave the queue, and the
// results are emptied past 300. True when the queue became shorter.
bool finish_message_acks(TeamState& team);

}  // namespace velmora
