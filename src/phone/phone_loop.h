// The phone relay loop: the one long-lived worker that connects this PC with
// its paired phone. Cycle after cycle it reads the phone room, opens each
// phone's sealed blob, carries out the decisions of the phones the user
// accepted (through decide and answer_question, channel "phone"), keeps their
// web push subscriptions, publishes this PC's sealed snapshot when it changed
// (or once a minute), pushes waiting asks to the phone while the user is
// away, and stores the phone view. Every state broadcast wakes it (the state
// listener); it waits 3 s while asks wait or a phone was active in the last
// two minutes, 15 s otherwise, 30 s without a valid pairing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/core.h"
#include "phone/phone_records.h"
#include "phone/phone_snapshot.h"
#include "phone/phone_state.h"
#include "team/invite.h"
#include "team/relay_client.h"
#include "util/worker.h"

namespace velmora {

inline constexpr const char* kPhonePairingBroken = "폰 연결 정보가 깨졌어요 — 연결을 끊고 다시 연결해 주세요";
inline constexpr const char* kPhoneApproveOff = "PC 에서 '폰에서 결재'를 꺼 두었어요 — PC 설정에서 켜 주세요";
inline constexpr const char* kPhoneNotAccepted =
    "이 폰은 아직 PC 에서 허락하지 않았어요 — PC 의 설정 › 폰 결재에서 [허락]을 눌러 주세요";
inline constexpr const char* kPhoneAlwaysOnPc = "'항상 허용'은 PC 에서만 고를 수 있어요";
inline constexpr const char* kPhoneWrongChoice = "이 요청엔 그 답을 할 수 없어요";
inline constexpr const char* kPhoneQuestionNeedsAnswer = "질문엔 고른 답으로만 답할 수 있어요";
inline constexpr const char* kPhoneAnswersTooLong = "답이 너무 길어요";
inline constexpr const char* kPhoneAskGone = "그 요청은 이미 끝났어요(PC·터미널에서 먼저 답했거나 세션이 닫힘)";
inline constexpr const char* kPhonePushFailedHead = "폰 알림을 보내지 못했어요 — ";
inline constexpr const char* kPhoneNewTitle = "벨모라 — 새 폰이 연결됐어요";

// Caps on what a phone may hand this PC.
inline constexpr std::size_t kPhoneRoomMaxBytes = 4u << 20;
inline constexpr std::size_t kPhoneBlobMaxChars = 256u << 10;
inline constexpr std::size_t kPhoneAnswersMaxBytes = 64u << 10;

// What the push step asks of the desktop; the loop's defaults read the system.
struct PhonePresence {
  std::function<uint64_t()> idle_seconds;
  std::function<bool()> window_focused;
  std::function<bool()> quiet_hours;
};

class PhoneLoop {
 public:
  // `clock` reads the wall clock in ms since the epoch (now_ms by default).
  // Loads phone-subs.json and phone-known.json from the data folder.
  PhoneLoop(Core& core, PhoneState& phone, AppHandle& app, PhonePresence presence,
            std::function<uint64_t()> clock = {});

  // One cycle (without its wait). Loop thread only.
  void cycle();

  uint32_t wait_secs() const { return wait_secs_; }
  int64_t clock_offset() const { return clock_offset_; }

 private:
  struct Phone {
    std::string member;
    PhoneBlob blob;
    uint64_t seen = 0;
    bool accepted = false;
  };

  void carry_out_leaves();
  void unpaired();
  bool apply_decisions(const Settings& settings, const Phone& phone, uint64_t now);
  Result<bool> apply_one(const Settings& settings, const PhoneDecision& d);
  void prune_acks(uint64_t now);
  void note_known_phone(const std::string& member, const std::string& name);
  void update_push_subs(const std::vector<Phone>& phones, const std::vector<std::string>& accepted);
  std::optional<std::string> publish(const Settings& settings, const PhoneSnapshot& snap, const RoomKeys& keys,
                                     const std::string& token, uint64_t now);
  std::optional<std::string> send_ask_pushes(const Settings& settings, const PhoneSnapshot& snap, uint64_t now);
  void forget_push_levels(const PhoneSnapshot& snap);
  void save_subs();
  void save_known();
  uint64_t now() const { return clock_(); }

  Core& core_;
  PhoneState& phone_;
  AppHandle& app_;
  PhonePresence presence_;
  std::function<uint64_t()> clock_;

  uint32_t wait_secs_ = 2;
  std::string room_;
  int64_t since_ = -1;
  std::vector<RelayMember> members_;
  int64_t clock_offset_ = 0;
  uint64_t put_time_ = 0;

  std::deque<std::string> handled_;
  std::vector<PhoneAck> acks_;

  std::string fingerprint_;  // empty: none published to this room yet
  uint64_t last_publish_ = 0;

  std::map<std::string, PushSub> subs_by_phone_;
  std::set<std::string> known_phones_;
  std::set<std::string> gone_endpoints_;
  std::map<std::string, int> push_levels_;
};

// Starts the loop as a worker on the state listener of `phone`: it waits its
// first 2 s (or a wake-up), then runs cycles until stopped; stopping closes
// the listener (uninstall_state_listener), which ends the wait.
std::unique_ptr<Worker> start_phone_worker(Core& core, PhoneState& phone, AppHandle& app);

}  // namespace velmora
