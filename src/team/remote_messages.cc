/*
 * Sends messages to another PC and follows each one to an outcome. team_send checks, seals and
 * queues a message in sent_msgs under msgs_mu, and its rid then links the queue to msg_results
 * under results_mu. An outcome comes from a receipt, from expiry or from an oversized send.
 * Receipts take two steps: take_message_acks records outcomes for the members and leaves the queue
 * alone, then finish_message_acks drops the queued messages that have one, so it must run after
 * the former.
 */
#include "team/remote_messages.h"

#include <algorithm>
#include <mutex>

#include "core/shared_settings.h"
#include "team/member_keys.h"
#include "team/remote_approvals.h"
#include "team/team_commands.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/random.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr const char* kSendEmpty = "보낼 말을 적어 주세요";
constexpr const char* kSendNotAllowed =
    "그 PC 가 이 PC 의 말을 받도록 허락하지 않았어요 — 그 PC 의 팀 창에서 이 PC 를 '말 보내기 허락'으로 골라 주세요";
constexpr const char* kSendNoSnapshot = "그 PC 의 상태를 아직 못 받았어요";
constexpr const char* kSendNoSession =
    "그 세션은 지금 말을 받을 수 없어요(그 PC 의 대화창·앱 안 터미널·윈도우 터미널에서 연 세션만)";
constexpr const char* kSendNoKey = "그 PC 의 서명 열쇠가 없어요";
constexpr const char* kSendTextLimit = "다른 PC 로는 한 번에 8000자까지 보낼 수 있어요";
// The limit behind this text is 150,000 Base64 characters, which is 112,500 bytes of image.
constexpr const char* kSendImageLimit =
    "다른 PC 로는 이미지를 2장까지, 한 장 100KB 쯤까지 보낼 수 있어요(화면이 알아서 줄여요)";
constexpr const char* kSendNoDmKey = "그 PC 와의 열쇠를 만들지 못했어요";
constexpr const char* kSendQueueFull = "아직 전해지지 않은 말이 많아요 — 그 PC 가 켜져 있는지 확인해 주세요";
constexpr const char* kSendQueueBytes = "앞서 보낸 이미지가 아직 전해지는 중이에요 — 몇 초 뒤 다시 보내 주세요";

// Clamped at 0, so a message stamped ahead of `now` counts as new instead of wrapping to a huge
// age and expiring at once.
uint64_t age(uint64_t now, uint64_t at) { return now > at ? now - at : 0; }

}  // namespace

std::string write_dm_msg(const DmMsg& msg) {
  // The array is written even when there are no images, though the reader also accepts a missing
  // key.
  OJson images = OJson::array();
  for (const DmImage& i : msg.images) {
    OJson o = OJson::object();
    o["mediaType"] = i.media_type;
    o["data"] = i.data;
    images.push_back(std::move(o));
  }
  OJson o = OJson::object();
  o["text"] = msg.text;
  o["images"] = std::move(images);
  return dump_compact(o);
}

Result<DmMsg> read_dm_msg(std::string_view text) {
  OJson doc;
  if (!parse_json_no_repeats(text, doc, "") || !doc.is_object()) return Result<DmMsg>::Err("unreadable");
  DmMsg msg;
  const auto t = doc.find("text");
  if (t == doc.end() || !t->is_string()) return Result<DmMsg>::Err("missing field `text`");
  msg.text = t->get<std::string>();
  const auto images = doc.find("images");
  // A missing key leaves the list empty, but a present one must be an array, so null is refused.
  if (images != doc.end()) {
    if (!images->is_array()) return Result<DmMsg>::Err("invalid type for `images`");
    for (const OJson& i : *images) {
      if (!i.is_object()) return Result<DmMsg>::Err("invalid type for an image");
      const std::string* type = text_ptr_at(i, "mediaType");
      const std::string* data = text_ptr_at(i, "data");
      if (type == nullptr || data == nullptr) return Result<DmMsg>::Err("missing field of an image");
      msg.images.push_back(DmImage{*type, *data});
    }
  }
  return Result<DmMsg>::Ok(std::move(msg));
}

// Looks at the leading bytes alone and does not decode the picture, so a truncated file with a
// good start still gets its type.
std::optional<std::string> image_signature_type(std::string_view b) {
  if (b.starts_with("GIF8")) return "image/gif";
  if (b.starts_with("\x89PNG")) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  // Bytes 4 to 7 of a RIFF file hold its length, so they are skipped and the form name is read at
  // offset 8; hence the minimum of 12 bytes.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

// Count and encoded size are tested before the decoding, so an oversized image costs no decode.
// The decoded bytes decide the type, and the declared one must equal it.
std::optional<std::string> check_dm_message(std::string_view text, const std::vector<DmImage>& images) {
  if (utf8_length(text) > kMaxMsgChars) return kMsgTooLong;
  if (images.size() > kMaxMsgImages) return kMsgTooManyImages;
  for (const DmImage& i : images) {
    if (i.data.size() > kMaxImageBase64) return kMsgImageTooBig;
    const std::optional<std::string> bytes = base64_decode(i.data);
    if (!bytes) return kMsgImageBroken;
    const std::optional<std::string> type = image_signature_type(*bytes);
    if (!type) return kMsgNotAnImage;
    if (*type != i.media_type) return kMsgImageKindWrong;
  }
  return std::nullopt;
}

Result<std::string> team_send(Core& core, TeamState& team, std::string_view member, std::string_view session,
                              std::string_view text, const std::vector<DmImage>& images, uint64_t now) {
  using R = Result<std::string>;
  // Trimming needs valid UTF-8, so other text is passed on as it came. A message of blanks with no
  // image ends up empty and is refused; blanks with an image are sent as an image alone.
  const std::string trimmed(is_valid_utf8(text) ? trim_unicode(text) : text);
  if (trimmed.empty() && images.empty()) return R::Err(kSendEmpty, ErrorKind::kInvalid);
  // The seed is copied out, so the key derivation and sealing below run without the settings lock.
  const std::optional<std::string> seed = read_settings(core, [](const Settings& s) -> std::optional<std::string> {
    if (!s.team) return std::nullopt;
    return s.team->sign_seed;
  });
  if (!seed) return R::Err(kNoTeamMessage, ErrorKind::kConflict);

  std::string peer_pk;
  {
    std::lock_guard<std::mutex> lock(team.view_mu);
    // Points into the view's list and is valid only while view_mu is held, which is why the peer's
    // key is copied to peer_pk before the block ends.
    const TeamMember* found = nullptr;
    for (const TeamMember& m : team.view.members) {
      if (m.member == member && m.can_talk) {
        found = &m;
        break;
      }
    }
    if (found == nullptr) return R::Err(kSendNotAllowed, ErrorKind::kConflict);
    if (!found->snapshot) return R::Err(kSendNoSnapshot, ErrorKind::kOther);
    // The session must be open to messages in the peer's last snapshot; it can still close before
    // the message arrives, and then the peer's receipt carries the refusal.
    const bool open = std::any_of(found->snapshot->sessions.begin(), found->snapshot->sessions.end(),
                                  [&](const SessionSnap& s) { return s.key == session && s.talk; });
    if (!open) return R::Err(kSendNoSession, ErrorKind::kConflict);
    if (!found->snapshot->pk) return R::Err(kSendNoKey, ErrorKind::kOther);
    peer_pk = *found->snapshot->pk;
  }

  // These limits are tested again in check_dm_message; testing them here first gives the sender a
  // text that names the limits.
  if (utf8_length(trimmed) > kMaxMsgChars) return R::Err(kSendTextLimit, ErrorKind::kInvalid);
  const bool image_too_big =
      std::any_of(images.begin(), images.end(), [](const DmImage& i) { return i.data.size() > kMaxImageBase64; });
  if (images.size() > kMaxMsgImages || image_too_big) return R::Err(kSendImageLimit, ErrorKind::kInvalid);
  if (const std::optional<std::string> refused = check_dm_message(trimmed, images)) {
    return R::Err(*refused, ErrorKind::kInvalid);
  }
  const Result<crypto::Key32> key = derive_dm_key(*seed, peer_pk);
  if (!key.ok()) return R::Err(kSendNoDmKey, ErrorKind::kOther);
  // Sealing is done before msgs_mu is taken, so other threads do not wait on the encryption.
  Result<SealedBlob> sealed = seal_blob(*key, write_dm_msg(DmMsg{trimmed, images}));
  if (!sealed.ok()) return R::Err(sealed.error(), ErrorKind::kOther);

  // The queue is pruned before it is measured, so expired messages take up no slot and no bytes.
  const std::string rid = random_hex_id();
  (void)prune_sent_msgs(team, now);
  {
    std::lock_guard<std::mutex> lock(team.msgs_mu);
    if (team.sent_msgs.size() >= kMaxQueuedMsgs) return R::Err(kSendQueueFull, ErrorKind::kConflict);
    // Starts with the new blob, so the limit covers the queue as it would be: 500,000 bytes
    // waiting plus 30,000 new is over 520,000 and is refused. The size must be read before the
    // blob is moved below.
    std::size_t bytes = sealed->blob.size();
    for (const RemoteMsg& m : team.sent_msgs) bytes += m.blob.size();
    if (bytes > kMaxQueuedBlobBytes) return R::Err(kSendQueueBytes, ErrorKind::kConflict);
    team.sent_msgs.push_back(
        RemoteMsg{std::string(member), rid, std::string(session), now, sealed->iv, std::move(sealed->blob)});
  }
  wake_team_loop(team);
  return R::Ok(rid);
}

void record_msg_result(TeamState& team, const std::string& rid, bool ok, const std::optional<std::string>& err) {
  std::lock_guard<std::mutex> lock(team.results_mu);
  // Replaces an earlier outcome, so a real receipt overrides an "unanswered" entry.
  team.msg_results[rid] = MsgResult{ok, err};
}

std::vector<RemoteMsg> prune_sent_msgs(TeamState& team, uint64_t now) {
  std::vector<RemoteMsg> expired;
  {
    std::lock_guard<std::mutex> lock(team.msgs_mu);
    // The partition is stable, so the messages that stay keep their sending order. One exactly
    // 300,000 ms old stays.
    auto keep = std::stable_partition(team.sent_msgs.begin(), team.sent_msgs.end(),
                                      [&](const RemoteMsg& m) { return age(now, m.at) <= kOutgoingLifeMs; });
    expired.assign(std::make_move_iterator(keep), std::make_move_iterator(team.sent_msgs.end()));
    team.sent_msgs.erase(keep, team.sent_msgs.end());
  }
  if (!expired.empty()) {
    std::lock_guard<std::mutex> lock(team.results_mu);
    // try_emplace leaves an existing outcome alone, so a message already answered does not turn
    // into an unanswered one.
    for (const RemoteMsg& m : expired) team.msg_results.try_emplace(m.rid, MsgResult{false, kMsgUnanswered});
  }
  // Locked anew because msgs_mu was released before results_mu was taken; the copy may include a
  // message queued in between.
  std::lock_guard<std::mutex> lock(team.msgs_mu);
  return team.sent_msgs;
}

void fail_oversized_messages(TeamState& team) {
  std::vector<RemoteMsg> all;
  {
    // The swap empties the queue in one step and releases msgs_mu before results_mu is taken.
    // Messages queued after it are not touched.
    std::lock_guard<std::mutex> lock(team.msgs_mu);
    all.swap(team.sent_msgs);
  }
  std::lock_guard<std::mutex> lock(team.results_mu);
  for (const RemoteMsg& m : all) team.msg_results[m.rid] = MsgResult{false, kMsgTooBigToSend};
}

void take_message_acks(TeamState& team, const TeamMember& member, const std::string& own_id) {
  if (member.me || member.trust != "ok" || !member.snapshot) return;
  for (const RemoteAck& ack : member.snapshot->acks) {
    if (ack.to != own_id) continue;
    // Carries the answer out of the block, so record_msg_result takes results_mu with msgs_mu
    // already released.
    bool queued = false;
    {
      std::lock_guard<std::mutex> lock(team.msgs_mu);
      queued = std::any_of(team.sent_msgs.begin(), team.sent_msgs.end(),
                           [&](const RemoteMsg& m) { return m.rid == ack.rid && m.to == member.member; });
    }
    if (queued) record_msg_result(team, ack.rid, ack.ok, ack.err);
  }
}

bool finish_message_acks(TeamState& team) {
  // Results first, queue second: any other code that nests these two locks must use the same
  // order, or the threads can deadlock.
  std::lock_guard<std::mutex> results(team.results_mu);
  bool shorter = false;
  {
    std::lock_guard<std::mutex> msgs(team.msgs_mu);
    std::vector<RemoteMsg> kept;
    for (RemoteMsg& m : team.sent_msgs) {
      if (!team.msg_results.contains(m.rid)) kept.push_back(std::move(m));
    }
    // Must come before the assignment below. Moved-from messages still count in sent_msgs.size(),
    // so the comparison is with the old length.
    shorter = kept.size() < team.sent_msgs.size();
    team.sent_msgs = std::move(kept);
  }
  // Cleared after the queue was filtered; clearing first would lose the outcomes that tell which
  // messages to drop, and they would go out again.
  if (team.msg_results.size() > kMsgResultsKept) team.msg_results.clear();
  return shorter;
}

}  // namespace velmora
