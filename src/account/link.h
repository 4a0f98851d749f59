// Linking this PC to an account at the maker's service by a device code: the
// service hands out a code the user confirms on its page, and a thread polls
// until the service hands out the token, which the settings keep as
// `accountToken`. Only the newest attempt may poll; unlinking ends it too.
#pragma once

#include <cstdint>
#include <string>

#include "core/app_handle.h"
#include "core/core.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

inline constexpr char kLinkExpired[] = "시간이 지났어요 — 다시 눌러 주세요";
inline constexpr char kLinkCodeGone[] = "코드가 지났어요";
inline constexpr char kLinkOdd[] = "서버 답이 이상해요";
inline constexpr std::size_t kLinkTokenMin = 20;

// The service's numbers brought into the app's bounds: the poll interval to
// 2..10 seconds, the deadline to 60..900 seconds.
uint64_t clamp_link_interval(uint64_t seconds);
uint64_t clamp_link_deadline(uint64_t seconds);

// Asks for a device code, opens the confirmation page, starts the polling
// thread and gives {"userCode","verifyUrl","interval","expiresIn"} (the
// service's numbers, unclamped), or the sentence of the failure.
Result<OJson> account_link(Core& core, AppHandle& app);

// Forgets the token at once, stops an attempt that is still polling, and asks
// the service to log the device out (its answer is ignored).
void account_unlink(Core& core);

}  // namespace velmora
