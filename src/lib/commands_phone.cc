// The phone commands: pairing (the link and its QR code), the phone view,
// the two options, accepting a phone, unpairing and the test push. Every
// answer but the pairing and the test's count is the phone view.
#include "lib/command_table.h"
#include "lib/commands.h"
#include "phone/phone_commands.h"

namespace velmora {
namespace {

// Takes a finished view and cannot fail, so a call that may return an error has to be unwrapped
// before it gets here.
Result<OJson> view_json(const PhoneView& view) { return Result<OJson>::Ok(phone_view_json(view)); }

Result<OJson> cmd_phone_pair(CommandContext& ctx, const ArgReader&) {
  VELMORA_ASSIGN_OR_RETURN(const PhonePairing pairing, phone_pair(ctx.core));
  return Result<OJson>::Ok(phone_pairing_json(pairing));
}

Result<OJson> cmd_phone_status(CommandContext& ctx, const ArgReader&) {
  return view_json(phone_status(ctx.core, ctx.phone));
}

Result<OJson> cmd_phone_set(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::optional<bool> approve, a.opt_boolean("approve"));
  VELMORA_ASSIGN_OR_RETURN(std::optional<std::string> push, a.opt_text("push"));
  // An option missing from the call arrives as an empty optional, distinct from false or an empty
  // text. Both are read before this line, so a push of the wrong type also leaves approve
  // unapplied.
  return view_json(phone_set(ctx.core, ctx.app, ctx.phone, approve, std::move(push)));
}

Result<OJson> cmd_phone_accept(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string member, a.text("member"));
  VELMORA_ASSIGN_OR_RETURN(const bool on, a.boolean("on"));
  // Unlike the status, set and unpair calls this one can fail, and its error then goes out in
  // place of the view.
  VELMORA_ASSIGN_OR_RETURN(const PhoneView view, phone_accept(ctx.core, ctx.app, ctx.phone, member, on));
  return view_json(view);
}

Result<OJson> cmd_phone_unpair(CommandContext& ctx, const ArgReader&) {
  return view_json(phone_unpair(ctx.core, ctx.app, ctx.phone));
}

Result<OJson> cmd_phone_test_push(CommandContext& ctx, const ArgReader&) {
  VELMORA_ASSIGN_OR_RETURN(const uint64_t sent, phone_test_push(ctx.core, ctx.phone));
  // The count goes out as a bare JSON number, not inside an object.
  return Result<OJson>::Ok(OJson(sent));
}

}  // namespace

CommandGroup phone_commands() {
  using M = CommandMode;
  // The test push alone may wait long on something outside the app, so it gets the waiting
  // workers; the other five run inline on the main loop.
  return {
      {"phone_pair", {M::kMain, cmd_phone_pair, {}}},
      {"phone_status", {M::kMain, cmd_phone_status, {}}},
      {"phone_set", {M::kMain, cmd_phone_set, {"approve", "push"}}},
      {"phone_accept", {M::kMain, cmd_phone_accept, {"member", "on"}}},
      {"phone_unpair", {M::kMain, cmd_phone_unpair, {}}},
      {"phone_test_push", {M::kAsyncWaiting, cmd_phone_test_push, {}}},
  };
}

}  // namespace velmora
