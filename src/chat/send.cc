/*
 * Turns a chat message with its images and files into the JSON its agent takes, writes it to that
 * agent and updates the chat's entry. The agent is determined first because it decides the shape:
 * Claude gets images inline as Base64, while Codex gets paths, so pasted images are first saved in
 * the session's attachment folder. Image paths that cannot go as images join the file list, so the
 * text is composed after the images. The chat registry is shared under a mutex, which is taken
 * again for the final update once the turn has been written.
 */
#include "chat/send.h"

#include <filesystem>

#include "util/base64.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// The 10 is typed into the sentence, so a change of kMaxTurnImages needs a change here too.
constexpr const char kTooManyImages[] = "이미지는 한 번에 10장까지 보낼 수 있어요";
constexpr const char kImageKinds[] = "PNG·JPEG·GIF·WebP 이미지만 보낼 수 있어요";
constexpr const char kImageTooBig[] = "이미지가 너무 커요(한 장 3.5MB까지)";
constexpr const char kImageUnreadable[] = "이미지를 읽지 못했어요";
constexpr const char kNothingToSend[] = "보낼 말이 비어 있어요";
constexpr const char kNotAChatSession[] = "대화창에서 연 세션이 아니에요";

bool is_sendable_type(const std::string& t) {
  return t == "image/png" || t == "image/jpeg" || t == "image/gif" || t == "image/webp";
}

// The agent of the newest running chat of the session; Claude when none.
bool is_codex_session(Chats& chats, const std::string& sid) {
  std::lock_guard<std::mutex> lock(chats.mu);
  std::optional<uint32_t> best;
  bool codex = false;
  // The scan assumes no order: the highest id among the session's running chats wins. With ids 3
  // (claude) and 7 (codex) the result is true, whichever is met first.
  for (const auto& [id, e] : chats.entries) {
    if (e.info.exited || e.info.sid != sid) continue;
    if (!best || id > *best) {
      best = id;
      codex = e.info.agent == "codex";
    }
  }
  return codex;
}

OJson image_block(const std::string& media_type, std::string data) {
  OJson source = OJson::object();
  source["type"] = "base64";
  source["media_type"] = media_type;
  source["data"] = std::move(data);
  OJson block = OJson::object();
  block["type"] = "image";
  block["source"] = std::move(source);
  return block;
}

// An absent or different media type falls through to "png", so a pasted image gets an extension in
// every case.
std::string paste_extension(const std::optional<std::string>& media_type) {
  if (media_type == "image/gif") return "gif";
  if (media_type == "image/jpeg") return "jpg";
  if (media_type == "image/webp") return "webp";
  return "png";
}

// A new file "HHMMSSmmm-붙여넣은이미지.ext" in `dir`; two pastes of the same
// millisecond take the next free millisecond, so none replaces another.
Result<std::string> write_pasted_image(const std::string& dir, const std::string& ext, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Result<std::string>::Err(ec.message());
  int64_t ms = now_ms();
  for (int attempt = 0;; ++attempt, ++ms) {
    char frac[8];
    // The double modulo keeps the fraction within 0 to 999 even for a negative time, so "%03d"
    // yields exactly three digits and fits the buffer.
    std::snprintf(frac, sizeof frac, "%03d", static_cast<int>(((ms % 1000) + 1000) % 1000));
    const std::string path = dir + "/" + local_time_text(ms, "%H%M%S") + frac + "-붙여넣은이미지." + ext;
    const Status s = write_file_new(path, bytes, 0644);
    if (s.ok()) return Result<std::string>::Ok(path);
    // Only a taken name is worth another try. If the path does not exist after the failed write,
    // the cause is something else and the next millisecond would not help. The attempt limit keeps
    // the loop finite.
    if (attempt >= 1000 || !exists(path)) return Result<std::string>::Err(s.error());
  }
}

}  // namespace

// With no files the text goes out unchanged, possibly empty. Text "hi" with a.txt and b.txt gives
// "hi", a blank line, the heading, then "- a.txt" and "- b.txt". Files without text get a request
// to read them instead, so the turn still says something.
std::string compose_turn_text(const std::string& trimmed, const std::vector<std::string>& files) {
  if (files.empty()) return trimmed;
  std::string list;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) list += "\n";
    list += "- " + files[i];
  }
  if (trimmed.empty()) return "첨부한 파일을 읽어 주세요:\n" + list;
  return trimmed + "\n\n첨부 파일:\n" + list;
}

Status send_chat_turn(ChatDeps deps, const std::string& sid, const std::string& text,
                      const std::vector<ImageIn>& images, const std::vector<std::string>& given_files,
                      bool from_team) {
  const bool codex = is_codex_session(deps.chats, sid);
  // Counts every given image, including paths that later end up in the file list.
  if (images.size() > kMaxTurnImages) return Status::Err(kTooManyImages);
  std::vector<std::string> files;
  for (const std::string& f : given_files) {
    if (!is_blank(f)) files.push_back(f);
  }
  const std::string trimmed(trim_unicode(text));

  OJson blocks = OJson::array();  // Claude content blocks, or Codex input items
  if (!codex) {
    for (const ImageIn& img : images) {
      if (img.data) {
        const std::string type = img.media_type.value_or("");
        if (!is_sendable_type(type)) return Status::Err(kImageKinds);
        // Estimates the decoded size without decoding, as four Base64 characters carry three
        // bytes: 5,000,000 characters give 3,750,000 and pass, 5,000,004 give 3,750,003 and are
        // refused.
        if (img.data->size() * 3 / 4 > kMaxImageBytes) return Status::Err(kImageTooBig);
        blocks.push_back(image_block(type, *img.data));
      } else if (img.path) {
        const std::optional<std::string> type = image_media_type(*img.path);
        if (!type) {
          files.push_back(*img.path);
          continue;
        }
        ReadOutcome r = read_file(*img.path);
        if (r.kind != ReadOutcome::kOk) {
          const std::string why = r.kind == ReadOutcome::kMissing ? errno_text(ENOENT) : r.error;
          return Status::Err(std::string(kImageUnreadable) + "(" + *img.path + "): " + why);
        }
        // An oversized image on disk can still be named as an attached file. A pasted one has no
        // path to fall back on, so it is refused above.
        if (r.bytes.size() > kMaxImageBytes) {
          files.push_back(*img.path);
          continue;
        }
        blocks.push_back(image_block(*type, base64_encode(r.bytes)));
      }
    }
    const std::string turn_text = compose_turn_text(trimmed, files);
    // Empty text adds no block, so an image-only turn carries just its images, and a turn with
    // nothing at all is caught by the blocks.empty() check below.
    if (!turn_text.empty()) blocks.push_back(OJson{{"type", "text"}, {"text", turn_text}});
  } else {
    const std::string dir = chat_attachment_dir(deps.core.data_dir + "/attachments", sid);
    for (const ImageIn& img : images) {
      if (img.data) {
        // Codex takes a path, so the pasted data is decoded here and its real size is checked
        // before a file is written.
        const std::optional<std::string> bytes = base64_decode(*img.data);
        if (!bytes) return Status::Err(kImageUnreadable);
        if (bytes->size() > kMaxImageBytes) return Status::Err(kImageTooBig);
        VELMORA_ASSIGN_OR_RETURN(const std::string path, write_pasted_image(dir, paste_extension(img.media_type), *bytes));
        blocks.push_back(OJson{{"type", "localImage"}, {"path", utf8_lossy(path)}});
      } else if (img.path) {
        // The image is passed by path without being read here, so neither its existence nor its
        // size is checked.
        if (image_media_type(*img.path)) {
          blocks.push_back(OJson{{"type", "localImage"}, {"path", *img.path}});
        } else {
          files.push_back(*img.path);
        }
      }
    }
    // Must follow the loop, which may have added non-image paths to files.
    const std::string turn_text = compose_turn_text(trimmed, files);
    if (!turn_text.empty()) {
      OJson item = OJson::object();
      item["type"] = "text";
      item["text"] = turn_text;
      item["text_elements"] = OJson::array();
      blocks.push_back(std::move(item));
    }
  }

  const std::optional<uint32_t> id = find_chat_by_session(deps.chats, sid);
  if (!id) return Status::Err(kNotAChatSession);
  if (blocks.empty()) return Status::Err(kNothingToSend);

  if (!codex) {
    if (from_team) {
      // A turn from another PC runs in Claude Code's asking mode, whatever
      // mode the chat was in: every tool that needs permission comes to the
      // gate. The chat stays in it afterwards (never looser than before).
      OJson request = OJson::object();
      request["type"] = "control_request";
      request["request_id"] = "vl-perm-" + std::to_string(now_ms());
      request["request"] = OJson{{"subtype", "set_permission_mode"}, {"mode", "default"}};
      // Written before the user line so that the mode request reaches the agent ahead of the turn.
      // If this write fails, the function returns and the turn is not sent.
      VELMORA_RETURN_IF_ERROR(write_chat_line(deps.chats, *id, dump_compact(request)));
    }
    OJson message = OJson::object();
    message["role"] = "user";
    message["content"] = std::move(blocks);
    OJson line = OJson::object();
    line["type"] = "user";
    line["message"] = std::move(message);
    VELMORA_RETURN_IF_ERROR(write_chat_line(deps.chats, *id, dump_compact(line)));
  } else {
    OJson params = OJson::object();
    params["threadId"] = sid;
    params["input"] = std::move(blocks);
    // A team turn ignores the chat's own policy. Otherwise the stored policy is sent, and when
    // there is none the key is left out of the request.
    if (from_team) {
      params["approvalPolicy"] = "untrusted";
    } else if (std::optional<ChatInfo> c = chat_info(deps.chats, *id); c && c->approval_policy) {
      params["approvalPolicy"] = *c->approval_policy;
    }
    Result<uint64_t> sent = send_rpc_request(deps.chats, *id, "turn/start", params);
    if (!sent) return Status::Err(sent.error());
  }

  {
    std::lock_guard<std::mutex> lock(deps.chats.mu);
    const auto it = deps.chats.entries.find(*id);
    // The id was found before the write and the lock was not held in between, so the entry is
    // looked up again and may be gone by now.
    if (it != deps.chats.entries.end()) {
      ChatInfo& c = it->second.info;
      // An idle chat becomes busy with one queued turn. A further turn to a busy Claude chat
      // raises the count, say from 1 to 2, while a busy Codex chat keeps its count.
      if (!c.busy) {
        c.busy = true;
        c.queued = 1;
        c.activity = "보내는 중";
      } else if (c.agent != "codex") {
        ++c.queued;
      }
      c.error.reset();
      c.last_event = now_ms();
    }
  }
  // Called after the block above has released the registry mutex.
  emit_chat_list(deps.chats, deps.app);
  return Status::Ok();
}

}  // namespace velmora
