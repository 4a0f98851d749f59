// The phone view as the commands and the UI see it, assembled from the
// settings and the relay loop's last status, and the one place the loop's
// status is replaced and announced ("rozid://phone").
#pragma once

#include "core/app_handle.h"
#include "core/core.h"
#include "phone/phone_records.h"
#include "phone/phone_state.h"

namespace velmora {

// Without a pairing: not paired, approvals on, pushes "away", no phones, no
// subscriptions, no error, whatever the status holds. With one: its options
// and the status's phones (each marked accepted from the pairing's list),
// subscriptions and error. Takes the settings lock and the status lock inside it.
PhoneView current_phone_view(Core& core, PhoneState& phone);

// Stores `view` as the loop's status and emits "rozid://phone" unless it
// equals the stored one. Takes the status lock.
void update_phone_status(PhoneState& phone, AppHandle& app, PhoneView view);

// Emits "rozid://phone" with `view`.
void emit_phone(AppHandle& app, const PhoneView& view);

}  // namespace velmora
