// The chat commands: opening, sending, interrupting, closing and listing the
// app's own chats, and saving attachments for them.
#include "chat/attachments.h"
#include "chat/control.h"
#include "chat/open.h"
#include "chat/send.h"
#include "lib/command_table.h"

namespace velmora {
namespace {

ChatDeps deps_of(CommandContext& ctx) { return ChatDeps{ctx.core, ctx.app, ctx.chats}; }

// An absent or null member gives no value and leaves bad alone; a member of another type gives no
// value and sets bad. The flag is never cleared here, so one flag can collect the outcome of
// several calls and be tested once at the end.
std::optional<std::string> text_member(const OJson& obj, const char* key, bool& bad) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The list is taken whole or not at all. In [{"data":"x","path":5}] the number sets bad, and the
// call fails without returning any image. An empty array gives an empty list, and [{}] gives one
// record with all three fields unset.
Result<std::vector<ImageIn>> read_images(const OJson& value) {
  // The text names the argument and the command outright, so this reader fits chat_send alone.
  const auto bad_args = [] {
    return Result<std::vector<ImageIn>>::Err(
        "invalid args `images` for command `chat_send`: expected a sequence of image records", ErrorKind::kInvalid);
  };
  if (!value.is_array()) return bad_args();
  std::vector<ImageIn> out;
  out.reserve(value.size());
  for (const OJson& v : value) {
    if (!v.is_object()) return bad_args();
    bool bad = false;
    ImageIn img;
    img.data = text_member(v, "data", bad);
    img.media_type = text_member(v, "mediaType", bad);
    img.path = text_member(v, "path", bad);
    if (bad) return bad_args();
    out.push_back(std::move(img));
  }
  return Result<std::vector<ImageIn>>::Ok(std::move(out));
}

Result<OJson> cmd_chat_open(CommandContext& ctx, const ArgReader& a) {
  ChatOpenArgs args;
  VELMORA_ASSIGN_OR_RETURN(args.cwd, a.text("cwd"));
  VELMORA_ASSIGN_OR_RETURN(args.account, a.opt_text("account"));
  VELMORA_ASSIGN_OR_RETURN(args.resume, a.opt_text("resume"));
  VELMORA_ASSIGN_OR_RETURN(args.fork, a.opt_boolean("fork"));
  VELMORA_ASSIGN_OR_RETURN(args.agent, a.opt_text("agent"));
  // All five arguments have been read by now, so one of the wrong type ends the call before a chat
  // is spawned.
  VELMORA_ASSIGN_OR_RETURN(const ChatInfo info, spawn_chat(deps_of(ctx), args));
  return Result<OJson>::Ok(chat_info_json(info));
}

Result<OJson> cmd_chat_send(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  VELMORA_ASSIGN_OR_RETURN(const std::string text, a.text("text"));
  VELMORA_ASSIGN_OR_RETURN(const OJson raw_images, a.any("images"));
  VELMORA_ASSIGN_OR_RETURN(const std::vector<std::string> files, a.texts("files"));
  // The shape of the image records is checked only here, after files has been read, so a call with
  // both wrong is answered with the error about files.
  VELMORA_ASSIGN_OR_RETURN(const std::vector<ImageIn> images, read_images(raw_images));
  return null_or_error(send_chat_turn(deps_of(ctx), sid, text, images, files, false));
}

Result<OJson> cmd_chat_interrupt(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  return null_or_error(chat_interrupt(ctx.chats, sid));
}

Result<OJson> cmd_chat_close(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  return null_or_error(chat_close(ctx.chats, ctx.app, sid));
}

Result<OJson> cmd_chat_list(CommandContext& ctx, const ArgReader&) {
  return Result<OJson>::Ok(chat_list_json(list_chats(ctx.chats)));
}

Result<OJson> cmd_attach_save(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string name, a.text("name"));
  VELMORA_ASSIGN_OR_RETURN(const std::string data, a.text("data"));
  VELMORA_ASSIGN_OR_RETURN(const std::optional<std::string> session, a.opt_text("session"));
  // The path is left non-const so that the next line can move it into the JSON value instead of
  // copying it.
  VELMORA_ASSIGN_OR_RETURN(std::string path, save_attachment(deps_of(ctx), name, data, session));
  return Result<OJson>::Ok(OJson(std::move(path)));
}

}  // namespace

// Interrupting, closing and listing run inline on the main loop, so their work has to stay short.
// Opening, sending and saving attachments go to the blocking workers, and their handlers must not
// assume the main thread.
CommandGroup chat_commands() {
  using M = CommandMode;
  return {
      {"chat_open", {M::kAsync, cmd_chat_open, {"cwd", "account", "resume", "fork", "agent"}}},
      {"chat_send", {M::kAsync, cmd_chat_send, {"sessionId", "text", "images", "files"}}},
      {"chat_interrupt", {M::kMain, cmd_chat_interrupt, {"sessionId"}}},
      {"chat_close", {M::kMain, cmd_chat_close, {"sessionId"}}},
      {"chat_list", {M::kMain, cmd_chat_list, {}}},
      {"attach_save", {M::kAsync, cmd_attach_save, {"name", "data", "session"}}},
  };
}

}  // namespace velmora
