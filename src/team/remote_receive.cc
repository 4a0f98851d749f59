/*
 * Takes messages that other PCs addressed to this one and puts them into local sessions.
 * take_remote_messages first collects and marks a round's new messages, saves the marks, and then
 * opens, checks and delivers them one by one, queueing a receipt for each whether it succeeded or
 * not. The text goes through remote_delivery_text, which labels it with the sender and defuses
 * characters a session could read as commands. deliver_remote_message then picks the route: a
 * chat, a terminal of the app or a console. MessageMemory carries the seen marks and rate times
 * between rounds.
 */
#include "team/remote_receive.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "chat/send.h"
#include "session/console_typing.h"
#include "session/input_guard.h"
#include "session/terminal_input.h"
#include "team/member_keys.h"
#include "team/publish.h"
#include "team/remote_approvals.h"
#include "util/base64.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::size_t kMaxSenderNameChars = 40;
constexpr const char* kNoDmKey = "열쇠를 만들지 못했어요";
constexpr const char* kMsgBroken = "말 내용이 깨졌어요";
constexpr const char* kNoSuchSession = "그 세션이 이 PC 에 없어요(끝났거나 닫힘)";
constexpr const char* kSessionGone = "세션을 찾지 못했어요";
constexpr const char* kCannotTake = "이 세션은 말을 받을 수 없어요(대화창·앱 안 터미널·윈도우 터미널 세션만)";
constexpr const char* kNotReady =
    "그 세션이 지금 말을 받을 상태가 아니에요(시작 중이거나 멈춤) — 잠시 뒤 다시 보내 주세요";

// Gives 0 for a time ahead of `now`, where the unsigned difference would wrap and make a fresh
// mark look expired.
uint64_t age(uint64_t now, uint64_t at) { return now > at ? now - at : 0; }

// Control characters (C0, DEL, C1), the line and paragraph separators, and the bidirectional
// embedding, override and isolate marks, which could reorder how the text is shown.
bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

struct Incoming {
  std::string member;
  std::string name;
  std::string pk;
  std::string key;  // pk "|" rid
  RemoteMsg msg;
};

// "png" is the fallback, and save_images calls this after the type has matched the bytes, so PNG
// is the one type left for it.
std::string image_extension(const std::string& media_type) {
  if (media_type == "image/gif") return "gif";
  if (media_type == "image/jpeg") return "jpg";
  if (media_type == "image/webp") return "webp";
  return "png";
}

// Saves the images under attachments/<today>/ and answers their paths.
Result<std::vector<std::string>> save_images(const std::string& data_dir, const std::vector<DmImage>& images) {
  using R = Result<std::vector<std::string>>;
  std::vector<std::string> paths;
  if (images.empty()) return R::Ok(std::move(paths));
  // Read once, so the folder's date and the stamp of all images of a message agree even across
  // midnight.
  const int64_t now = now_ms();
  const std::string dir = join_path(join_path(data_dir, "attachments"), local_time_text(now, "%Y%m%d"));
  if (Status s = ensure_dir(dir, 0700); !s.ok()) return R::Err(s.error());
  char ms[8];
  // The double remainder keeps the value in 0 to 999 even for a negative time: -1 gives 999, not
  // -1. At 09:05:07.042 the stamp is "090507042" and the first PNG is named
  // "090507042-다른PC-1.png".
  std::snprintf(ms, sizeof ms, "%03d", static_cast<int>(((now % 1000) + 1000) % 1000));
  const std::string stamp = local_time_text(now, "%H%M%S") + ms;
  for (std::size_t n = 1; n <= images.size(); ++n) {
    const DmImage& image = images[n - 1];
    const std::optional<std::string> bytes = base64_decode(image.data);
    if (!bytes) return R::Err(kMsgImageBroken);
    // The checks ran before, but nothing is written that does not show its type.
    if (image_signature_type(*bytes) != image.media_type) return R::Err(kMsgImageKindWrong);
    const std::string path =
        join_path(dir, stamp + "-다른PC-" + std::to_string(n) + "." + image_extension(image.media_type));
    if (Status s = write_file_new(path, *bytes, 0600); !s.ok()) return R::Err(s.error());
    paths.push_back(path);
  }
  return R::Ok(std::move(paths));
}

}  // namespace

std::string sanitize_remote_text(std::string_view text, bool keep_newlines) {
  // Repaired first, so the loop below steps over valid sequences.
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const char32_t c = utf8_next(valid, i);
    // Tab and newline are handled before dropped(), which would remove both as control characters.
    // "a\tb@c\r\n" becomes "a b＠c\n" with newlines kept, and loses the "\n" otherwise; "\r" goes
    // either way.
    if (c == U'\t') {
      out += ' ';
    } else if (c == U'\n') {
      if (keep_newlines) out += '\n';
    } else if (c == U'@') {
      // The full-width "＠" reads the same to a person but is not the ASCII sign a session may
      // treat as a reference.
      utf8_append(out, 0xFF20);
    } else if (!dropped(c)) {
      utf8_append(out, c);
    }
  }
  return out;
}

std::string neutralize_line_starts(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool line_start = true;
  // Going byte by byte is sound in UTF-8, where the bytes of a multi-byte character are all 0x80
  // or above and cannot equal the ASCII signs tested here.
  for (const char c : text) {
    // Leading blanks do not end the line start, so an indented "  /clear" is caught too and
    // becomes "  ／clear", while "a/b" stays as it is.
    if (line_start && (c == ' ' || c == '\t')) {
      out += c;
      continue;
    }
    if (line_start && (c == '!' || c == '/' || c == '#')) {
      // The full-width forms: U+FF01, U+FF0F, U+FF03.
      utf8_append(out, c == '!' ? 0xFF01 : c == '/' ? 0xFF0F : 0xFF03);
      line_start = false;
      continue;
    }
    out += c;
    line_start = c == '\n';
  }
  return out;
}

std::string remote_delivery_text(std::string_view sender_name, std::string_view body_text) {
  std::string name = sanitize_remote_text(sender_name, false);
  // Without quotes and brackets the name cannot close the header early and pass off its own words
  // as text outside it. The cut to 40 characters comes after, so removed signs do not use up the
  // length.
  std::erase_if(name, [](char c) { return c == '\'' || c == '[' || c == ']'; });
  name = std::string(utf8_prefix(name, kMaxSenderNameChars));
  const std::string cleaned = sanitize_remote_text(body_text, true);
  // The order matters: removing a control character or trimming can bring a "/" to the start of a
  // line, so line starts are treated last. "\x01/x" is first "/x" and then "／x".
  const std::string body = neutralize_line_starts(trim_unicode(cleaned));
  std::string out = "[다른 PC '" + name + "' 에서 보낸 말]";
  // A message of images alone leaves just the header line.
  if (!body.empty()) out += "\n" + body;
  return out;
}

RemoteSeen load_remote_seen(const std::string& path) {
  RemoteSeen seen;
  const ReadOutcome r = read_file(path);
  // A missing or unreadable file, like one that is not a JSON object, gives an empty list, so the
  // first run needs no special case.
  if (r.kind != ReadOutcome::kOk) return seen;
  const Json doc = parse_json_or_discarded(r.bytes);
  if (!doc.is_object()) return seen;
  for (const auto& [key, value] : doc.items()) {
    // Entries with another kind of value are skipped and the rest are kept.
    if (value.is_number_unsigned()) seen[key] = value.get<uint64_t>();
  }
  return seen;
}

Status save_remote_seen(const std::string& path, const RemoteSeen& seen) {
  Json doc = Json::object();
  for (const auto& [key, at] : seen) doc[key] = at;
  return write_file_atomic(path, dump_compact(doc), 0600);
}

bool take_remote_messages(Core& core, TeamState& team, const std::vector<TeamMember>& members, const TeamCfg& cfg,
                          const std::string& own_id, MessageMemory& memory, uint64_t now, const std::string& seen_path,
                          const DeliverRemote& deliver, const std::function<void(const OJson&)>& delivered) {
  // Old marks are dropped here, and that alone is enough to have the file rewritten below.
  bool changed = std::erase_if(memory.seen, [&](const auto& e) { return age(now, e.second) > kRemoteSeenLifeMs; }) > 0;

  // The messages this round answers, each marked answered before any is delivered.
  std::vector<Incoming> taken;
  std::map<std::string, std::size_t> per_sender;
  for (const TeamMember& m : members) {
    if (m.me || m.trust != "ok" || !m.online || !m.snapshot || !m.snapshot->pk) continue;
    const std::string& pk = *m.snapshot->pk;
    if (std::find(cfg.talkers.begin(), cfg.talkers.end(), pk) == cfg.talkers.end()) continue;
    for (const RemoteMsg& msg : m.snapshot.msgs()) {
      if (msg.to != own_id || !within_item_window(msg.at, m.snapshot->at)) continue;
      // The sender's key is part of the mark, so equal rids from two senders do not hide one
      // another.
      std::string key = pk + "|" + msg.rid;
      if (memory.seen.contains(key)) continue;
      // A message over the round's limit is left unmarked, so a later round can take it if the
      // sender still carries it.
      if (++per_sender[pk] > kMsgsPerSenderRound) continue;
      memory.seen[key] = now;
      changed = true;
      taken.push_back(Incoming{m.member, m.snapshot->name, pk, std::move(key), msg});
    }
  }
  // Written before any delivery: once the marks are on disk, a stop in the middle can leave a
  // message undelivered but does not deliver it twice after a restart.
  if (changed) (void)save_remote_seen(seen_path, memory.seen);

  for (const Incoming& in : taken) {
    std::optional<std::string> failure;
    std::string session_name;
    std::deque<uint64_t>& times = memory.rate_times[in.pk];
    while (!times.empty() && age(now, times.front()) > 60'000) times.pop_front();
    // A message over the minute's limit is already marked as seen, so it is refused for good and
    // its sender learns why from the receipt.
    if (times.size() >= kMsgsPerSenderMinute) {
      failure = kMsgTooFrequent;
    } else {
      // Counted before the message is opened, so those that fail below use up the sender's minute
      // as well.
      times.push_back(now);
      // Each step returns the text of its failure, which becomes the receipt's error; no value
      // means delivered.
      failure = [&]() -> std::optional<std::string> {
        const Result<crypto::Key32> key = derive_dm_key(cfg.sign_seed, in.pk);
        if (!key.ok()) return kNoDmKey;
        const Result<std::string> plain = open_blob(*key, in.msg.iv, in.msg.blob);
        if (!plain.ok()) return plain.error();
        const Result<DmMsg> dm = read_dm_msg(*plain);
        if (!dm.ok()) return kMsgBroken;
        if (std::optional<std::string> refused = check_dm_message(dm->text, dm->images)) return refused;
        std::string session_id;
        {
          // Held for the lookup alone. deliver_remote_message locks the same mutex, so calling it
          // from inside this block would deadlock.
          std::lock_guard<std::mutex> lock(core.sessions_mu);
          for (const Adventurer& a : core.sessions.list) {
            // The message names a session by its key, so each local id is turned into its key to
            // compare. A session that is leaving does not count.
            if (a.status == AdventurerStatus::kLeaving || session_key(a.id) != in.msg.session) continue;
            session_id = a.id;
            session_name = a.name;
            break;
          }
        }
        if (session_id.empty()) return kNoSuchSession;
        const Status s = deliver(RemoteDelivery{session_id, remote_delivery_text(in.name, dm->text), dm->images});
        if (!s.ok()) return s.error();
        return std::nullopt;
      }();
    }
    add_ack(team, in.member, in.msg.rid, !failure, failure, now);
    if (!failure && delivered) {
      OJson payload = OJson::object();
      payload["from"] = in.name;
      payload["session"] = session_name;
      delivered(payload);
    }
  }
  // True for refused messages as well, since they too have a receipt waiting to go out.
  return !taken.empty();
}

Status deliver_remote_message(Core& core, AppHandle& app, Chats& chats, Terms& terms, const RemoteDelivery& msg) {
  // A chat is tried first; the status checks further down are for terminals and consoles alone.
  if (const std::optional<uint32_t> chat = find_chat_by_session(chats, msg.session_id)) {
    std::vector<ImageIn> images;
    const std::optional<ChatInfo> info = chat_info(chats, *chat);
    if (info && info->agent == "codex") {
      // Codex reads images from files: these go where every peer's image goes.
      VELMORA_ASSIGN_OR_RETURN(const std::vector<std::string> paths, save_images(core.data_dir, msg.images));
      for (const std::string& p : paths) images.push_back(ImageIn{std::nullopt, std::nullopt, p});
    } else {
      // Other agents get the Base64 data and media type directly, so no file is written.
      for (const DmImage& i : msg.images) images.push_back(ImageIn{i.data, i.media_type, std::nullopt});
    }
    return send_chat_turn(ChatDeps{core, app, chats}, msg.session_id, msg.text, images, {}, /*from_team=*/true);
  }
  // Copied out under the lock, so the checks, file writes and typing below run without
  // sessions_mu.
  bool found = false, has_term = false, can_type = false;
  AdventurerStatus status = AdventurerStatus::kEntering;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& a : core.sessions.list) {
      if (a.id != msg.session_id) continue;
      found = true;
      has_term = a.term.has_value();
      can_type = a.can_type;
      status = a.status;
      break;
    }
  }
  if (!found) return Status::Err(kSessionGone);
  if (!has_term && !can_type) return Status::Err(kCannotTake);
  // The session may be idle, at work or returned; any other status is refused with a text asking
  // to try again later.
  if (status != AdventurerStatus::kIdle && status != AdventurerStatus::kQuesting &&
      status != AdventurerStatus::kReturned) {
    return Status::Err(kNotReady);
  }
  // Asked before the images are saved, so a blocked session leaves no files behind.
  if (std::optional<std::string> blocked = input_blocked_reason(core, msg.session_id)) return Status::Err(*blocked);
  VELMORA_ASSIGN_OR_RETURN(const std::vector<std::string> paths, save_images(core.data_dir, msg.images));
  std::string text = msg.text;
  // A terminal or console takes text alone, so the images follow as file paths, one per line,
  // under a heading that asks the session to read them.
  if (!paths.empty()) {
    text += "\n\n첨부 파일(읽어 주세요):\n";
    for (std::size_t i = 0; i < paths.size(); ++i) text += (i > 0 ? "\n" : "") + paths[i];
  }
  // A session with a terminal of the app gets a paste there, even when it could also be typed into
  // as a console.
  if (has_term) return send_paste_to_terminal(terms, msg.session_id, text);
  return type_into_console(core, msg.session_id, text, std::nullopt);
}

}  // namespace velmora
