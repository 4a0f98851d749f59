// The updater, the ways out of the app (addresses, folders, the folder and
// file choosers), installed themes with the theme market, and the link to the
// maker's service account.
#include "account/link.h"
#include "core/shared_settings.h"
#include "shell/window_handlers.h"
#include "lib/command_table.h"
#include "opener/opener.h"
#include "theme/themes.h"
#include "update/updater.h"

namespace velmora {
namespace {

Result<OJson> cmd_update_status(CommandContext& ctx, const ArgReader&) {
  return Result<OJson>::Ok(update_status_record(ctx.core));
}

Result<OJson> cmd_update_check(CommandContext& ctx, const ArgReader&) {
  return Result<OJson>::Ok(check_for_update(ctx.core, ctx.app));
}

Result<OJson> cmd_update_install(CommandContext& ctx, const ArgReader&) {
  // The closure holds references to these two objects and not to ctx, so both must still exist
  // whenever update_install calls it.
  Chats& chats = ctx.chats;
  Terms& terms = ctx.terms;
  return null_or_error(update_install(ctx.core, ctx.app, [&chats, &terms] { end_app_children(chats, terms); }));
}

Result<OJson> cmd_update_auto(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const bool on, a.boolean("on"));
  return Result<OJson>::Ok(update_auto(ctx.core, ctx.app, on));
}

Result<OJson> cmd_open_url(CommandContext&, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string url, a.text("url"));
  return null_or_error(open_url(url));
}

Result<OJson> cmd_open_folder(CommandContext&, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string path, a.text("path"));
  return null_or_error(open_in_finder(path));
}

Result<OJson> cmd_pick_folder(CommandContext&, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::optional<std::string> title, a.opt_text("title"));
  // Runs on a waiting worker, since the choice may take as long as the user likes. No choice comes
  // back as an empty optional and is answered with null.
  const std::optional<std::string> chosen = pick_folder(title);
  return Result<OJson>::Ok(or_null(chosen));
}

// An array of paths, possibly empty; null where no chooser can be shown
// (headless), as pick_folder answers there.
Result<OJson> cmd_pick_files(CommandContext&, const ArgReader&) {
  const std::optional<std::vector<std::string>> chosen = pick_files();
  // The test is on the optional, not on the list: an empty list passes it and is answered with [].
  if (!chosen) return Result<OJson>::Ok(nullptr);
  OJson out = OJson::array();
  for (const std::string& path : *chosen) out.push_back(path);
  return Result<OJson>::Ok(std::move(out));
}

Result<OJson> cmd_list_themes(CommandContext& ctx, const ArgReader&) {
  OJson out = OJson::array();
  // The returned container lives until the loop ends, so its texts can be moved out instead of
  // copied.
  for (auto& text : list_theme_texts(ctx.core.data_dir)) out.push_back(std::move(text));
  return Result<OJson>::Ok(std::move(out));
}

Result<OJson> cmd_theme_problems(CommandContext& ctx, const ArgReader&) {
  // One object per problem, for example {"file":"a.json","problem":"..."}; with no problems the
  // answer is [].
  OJson out = OJson::array();
  for (auto& p : theme_problems(ctx.core.data_dir)) {
    OJson row = OJson::object();
    row["file"] = std::move(p.file);
    row["problem"] = std::move(p.problem);
    out.push_back(std::move(row));
  }
  return Result<OJson>::Ok(std::move(out));
}

Result<OJson> cmd_save_theme(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string raw, a.text("raw"));
  VELMORA_ASSIGN_OR_RETURN(std::string id, save_theme_file(ctx.core.data_dir, raw));
  // Reached only once the file is saved, because the line above returns on failure; listeners are
  // therefore not told of a theme that was refused. The payload is null, so the event says that
  // the themes changed but not which one.
  ctx.app.emit_event("rozid://themes", nullptr);
  return Result<OJson>::Ok(OJson(std::move(id)));
}

Result<OJson> cmd_delete_theme(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string id, a.text("id"));
  // No event is sent from here, unlike in cmd_save_theme; the app handle goes to delete_theme
  // along with the id.
  return null_or_error(delete_theme(ctx.core, ctx.app, id));
}

Result<OJson> cmd_open_themes_folder(CommandContext& ctx, const ArgReader&) {
  return null_or_error(open_themes_folder(ctx.core));
}

Result<OJson> cmd_market_list(CommandContext&, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sort, a.text("sort"));
  // The sort key is passed on unchecked, and the result goes back unchanged because it is already
  // a JSON result or an error.
  return market_list(sort);
}

Result<OJson> cmd_market_install(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string id, a.text("id"));
  // Two ids are in play: the one asked for names the market entry, and the one answered is what
  // market_install returned. A caller should go on with the answered one.
  VELMORA_ASSIGN_OR_RETURN(std::string theme_id, market_install(ctx.core, ctx.app, id));
  return Result<OJson>::Ok(OJson(std::move(theme_id)));
}

// On a waiting worker like the market commands, so a slow link does not block the main loop or the
// ordinary workers when the dispatcher has a separate waiting pool.
Result<OJson> cmd_account_link(CommandContext& ctx, const ArgReader&) { return account_link(ctx.core, ctx.app); }

// Whether this PC holds an account token; the token itself never leaves the
// back end.
Result<OJson> cmd_account_status(CommandContext& ctx, const ArgReader&) {
  // The token is only tested inside the callback, so nothing but a boolean leaves read_settings
  // and no copy of the token is made here.
  const bool linked = read_settings(ctx.core, [](const Settings& s) { return !s.account_token.empty(); });
  OJson out = OJson::object();
  out["linked"] = linked;
  return Result<OJson>::Ok(std::move(out));
}

Result<OJson> cmd_account_unlink(CommandContext& ctx, const ArgReader&) {
  // Gives no result to pass on, so the answer is null.
  account_unlink(ctx.core);
  return Result<OJson>::Ok(nullptr);
}

}  // namespace

CommandGroup upd_commands() {
  using M = CommandMode;
  // The mode decides which commands can hold up others. The choosers, the update check, the market
  // and the account link are kAsyncWaiting: a folder chooser on the main loop would stall every
  // kMain command until the user answered. The kMain rows should stay short for the same reason.
  // The names in braces repeat the keys each handler reads.
  return {
      {"update_status", {M::kMain, cmd_update_status, {}}},
      {"update_check", {M::kAsyncWaiting, cmd_update_check, {}}},
      {"update_install", {M::kMain, cmd_update_install, {}}},
      {"update_auto", {M::kMain, cmd_update_auto, {"on"}}},
      {"open_url", {M::kMain, cmd_open_url, {"url"}}},
      {"open_folder", {M::kMain, cmd_open_folder, {"path"}}},
      {"pick_folder", {M::kAsyncWaiting, cmd_pick_folder, {"title"}}},
      {"pick_files", {M::kAsyncWaiting, cmd_pick_files, {}}},
      {"list_themes", {M::kMain, cmd_list_themes, {}}},
      {"theme_problems", {M::kMain, cmd_theme_problems, {}}},
      {"save_theme", {M::kMain, cmd_save_theme, {"raw"}}},
      {"delete_theme", {M::kMain, cmd_delete_theme, {"id"}}},
      {"open_themes_folder", {M::kMain, cmd_open_themes_folder, {}}},
      {"market_list", {M::kAsyncWaiting, cmd_market_list, {"sort"}}},
      {"market_install", {M::kAsyncWaiting, cmd_market_install, {"id"}}},
      {"account_link", {M::kAsyncWaiting, cmd_account_link, {}}},
      {"account_unlink", {M::kAsyncWaiting, cmd_account_unlink, {}}},
      {"account_status", {M::kMain, cmd_account_status, {}}},
  };
}

}  // namespace velmora
