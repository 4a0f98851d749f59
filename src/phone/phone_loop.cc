/*
 * Runs the exchange between this PC and the phones in its relay room, one cycle at a time on a
 * worker thread. A cycle reads the room, opens the blobs and applies their decisions, then updates
 * the subscriptions, publishes a snapshot, sends pushes, stores the view and picks the next wait.
 * The order matters: acks made by the decisions go out in the same cycle's snapshot, and
 * subscriptions just read serve the same cycle's pushes. PhoneLoop's own members carry state
 * between cycles without a lock because they belong to the loop thread; what the UI commands share
 * lies in PhoneState or Core behind mutexes.
 */
#include "phone/phone_loop.h"

#include <algorithm>
#include <mutex>
#include <unistd.h>

#include "core/shared_settings.h"
#include "gate/decisions.h"
#include "notify/quiet.h"
#include "phone/phone_code.h"
#include "phone/phone_view.h"
#include "phone/web_push.h"
#include "platform/idle_clock.h"
#include "team/member_keys.h"
#include "util/clock.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr uint32_t kWaitBusySecs = 3;
constexpr uint32_t kWaitIdleSecs = 15;
constexpr uint32_t kWaitUnpairedSecs = 30;
constexpr uint64_t kDecisionWindowMs = 600'000;
// Compared with <=, so a phone seen exactly two minutes ago no longer counts as active.
constexpr uint64_t kActiveWindowMs = 119'999;
constexpr uint64_t kListWindowMs = 604'800'000;
constexpr std::size_t kMaxPhonesShown = 6;
// An id pushed out of handled_ while a blob still lists it would count as new, so this has to stay
// above what the phones list at once: 12 phones with 40 decisions each make 480.
constexpr std::size_t kMaxHandled = 500;
constexpr std::size_t kMaxAcks = 30;
constexpr uint64_t kAckLifeMs = 600'000;
constexpr std::size_t kMaxDecisions = 40;
constexpr std::size_t kPhoneNameChars = 40;
constexpr uint64_t kRepublishMs = 60'000;
constexpr uint64_t kFirstSightPushMs = 660'000;

// A time ahead of `now` gives age 0; the plain unsigned difference would wrap to a huge age.
uint64_t age_of(uint64_t now, uint64_t t) { return now > t ? now - t : 0; }

// An ask is pushed at most once per level: level 1 under 5 minutes, level 2 from 5, level 3 from
// 10.
int wait_level(uint64_t age) {
  if (age < 300'000) return 1;
  if (age < 600'000) return 2;
  return 3;
}

bool valid_choice(std::string_view d) { return d == "allow" || d == "always" || d == "deny" || d == "answer"; }

std::string subs_path(const Core& core) { return join_path(core.data_dir, "phone-subs.json"); }
std::string known_path(const Core& core) { return join_path(core.data_dir, "phone-known.json"); }

// A phone's blob opened, read and trimmed as the loop uses it; none for a
// blob that does not open or read, or is not a phone's.
std::optional<PhoneBlob> open_phone_blob(const crypto::Key32& key, const RelayMember& m) {
  // Checked before decryption, so an oversized blob costs no further work.
  if (m.blob.size() > kPhoneBlobMaxChars || m.iv.size() > 64) return std::nullopt;
  Result<std::string> plain = open_blob(key, m.iv, m.blob);
  if (!plain.ok()) return std::nullopt;
  Result<PhoneBlob> blob = read_phone_blob(*plain);
  if (!blob.ok() || blob->kind != "phone") return std::nullopt;
  // This has to be a copy: the trimmed view may point into blob->name, which the next line
  // overwrites.
  const std::string name(is_valid_utf8(blob->name) ? trim_unicode(blob->name) : std::string_view(blob->name));
  blob->name = clip_with_ellipsis(name, kPhoneNameChars);
  std::vector<PhoneDecision> kept;
  for (PhoneDecision& d : blob->decisions) {
    // The cap counts kept entries, so malformed ones use up no place.
    if (kept.size() == kMaxDecisions) break;
    if (d.rid.size() < 8 || d.rid.size() > 64 || d.n.size() < 8 || d.n.size() > 64 || !valid_choice(d.d)) continue;
    kept.push_back(std::move(d));
  }
  blob->decisions = std::move(kept);
  // Only the subscription is dropped; the phone's decisions still count.
  if (blob->push && !push_endpoint_allowed(blob->push->endpoint)) blob->push.reset();
  return std::move(*blob);
}

}  // namespace

PhoneLoop::PhoneLoop(Core& core, PhoneState& phone, AppHandle& app, PhonePresence presence,
                     std::function<uint64_t()> clock)
    : core_(core),
      phone_(phone),
      app_(app),
      presence_(std::move(presence)),
      clock_(clock ? std::move(clock) : [] {
        const int64_t t = now_ms();
        return t < 0 ? uint64_t{0} : static_cast<uint64_t>(t);
      }) {
  // An unreadable file counts as none.
  if (const ReadOutcome subs = read_file(subs_path(core_)); subs.kind == ReadOutcome::kOk) {
    if (auto loaded = read_phone_subs(subs.bytes)) subs_by_phone_ = std::move(*loaded);
  }
  if (const ReadOutcome known = read_file(known_path(core_)); known.kind == ReadOutcome::kOk) {
    if (auto loaded = read_known_phones(known.bytes)) known_phones_ = std::move(*loaded);
  }
}

// Writes the whole map each time. A failed write is ignored: the loop goes on with the map in
// memory, and the next change writes it again.
void PhoneLoop::save_subs() {
  OJson j = OJson::object();
  for (const auto& [member, sub] : subs_by_phone_) j[member] = push_sub_json(sub);
  (void)write_file_atomic(subs_path(core_), dump_compact(j), 0600);
}

void PhoneLoop::save_known() {
  OJson j = OJson::array();
  for (const std::string& id : known_phones_) j.push_back(id);
  (void)write_file_atomic(known_path(core_), dump_compact(j), 0600);
}

void PhoneLoop::carry_out_leaves() {
  std::vector<PhoneLeave> leaves;
  {
    std::lock_guard<std::mutex> lock(phone_.leave_mu);
    // Swapped out under the lock so that phone_unpair never waits for the relay calls below. Each
    // leave is tried once.
    leaves.swap(phone_.leaves);
  }
  for (const PhoneLeave& l : leaves) (void)relay_leave_room(l.relay, l.room, l.room_token, l.member);
}

void PhoneLoop::unpaired() {
  {
    std::lock_guard<std::mutex> lock(phone_.subs_mu);
    phone_.subs.clear();
  }
  // The file is removed only when there was something to forget, so repeated unpaired cycles do
  // not touch the disk.
  if (!subs_by_phone_.empty()) {
    subs_by_phone_.clear();
    (void)::unlink(subs_path(core_).c_str());
  }
  if (!known_phones_.empty()) {
    known_phones_.clear();
    (void)::unlink(known_path(core_).c_str());
  }
  members_.clear();
  room_.clear();
  since_ = -1;
  fingerprint_.clear();
  wait_secs_ = kWaitUnpairedSecs;
}

// Finds what the decision's rid names, a pending request by its share_key or a question by its
// question_key, and passes the choice on. The ids are copied out under sessions_mu, which is
// released before decide or answer_question runs. A request takes precedence over a question.
Result<bool> PhoneLoop::apply_one(const Settings& settings, const PhoneDecision& d) {
  (void)settings;
  std::optional<uint64_t> request;
  bool offers_always = false;
  std::optional<uint64_t> question;
  {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    for (const Adventurer& a : core_.sessions.list) {
      for (const PendingRequest& r : a.pending) {
        if (!request && r.share_key == d.rid) {
          request = r.req_id;
          offers_always = r.always_label.has_value();
        }
      }
      if (!question && a.question && a.question->req_id &&
          question_key(a.id, *a.question->req_id, a.question->since) == d.rid) {
        question = a.question->req_id;
      }
    }
  }
  auto fail = [](std::string text) { return Result<bool>::Err(std::move(text)); };
  if (request) {
    DecisionKind kind;
    if (d.d == "allow") kind = DecisionKind::kAllow;
    else if (d.d == "deny") kind = DecisionKind::kDeny;
    else if (d.d == "always" && offers_always) return fail(kPhoneAlwaysOnPc);
    else return fail(kPhoneWrongChoice);
    const Status s = decide(core_, app_, *request, kind, "phone");
    if (!s.ok()) return fail(s.error());
    return Result<bool>::Ok(true);
  }
  if (question) {
    // Comes before the choice check, so "allow" sent to a question without answers is told to pick
    // an answer.
    if (!d.answers || d.answers->empty()) return fail(kPickAnAnswer);
    if (d.d != "answer") return fail(kPhoneQuestionNeedsAnswer);
    if (dump_compact(*d.answers).size() > kPhoneAnswersMaxBytes) return fail(kPhoneAnswersTooLong);
    const Status s = answer_question(core_, app_, *question, *d.answers, "phone");
    if (!s.ok()) return fail(s.error());
    return Result<bool>::Ok(true);
  }
  return fail(kPhoneAskGone);
}

bool PhoneLoop::apply_decisions(const Settings& settings, const Phone& phone, uint64_t now) {
  bool handled = false;
  for (const PhoneDecision& d : phone.blob.decisions) {
    // members_ survives an unchanged read, so the same decision turns up cycle after cycle; its id
    // `n` makes it run once.
    if (std::find(handled_.begin(), handled_.end(), d.n) != handled_.end()) continue;
    // Noted before the outcome is known. A refused decision is therefore not tried again after the
    // user accepts the phone; it takes a decision with a new `n`.
    handled_.push_back(d.n);
    if (handled_.size() > kMaxHandled) handled_.pop_front();
    handled = true;
    Result<bool> outcome = Result<bool>::Ok(true);
    if (!phone.accepted) outcome = Result<bool>::Err(kPhoneNotAccepted);
    else if (!settings.phone->approve) outcome = Result<bool>::Err(kPhoneApproveOff);
    else outcome = apply_one(settings, d);
    if (outcome.ok()) {
      OJson ev = OJson::object();
      ev["from"] = phone.blob.name.empty() ? std::string("폰") : phone.blob.name;
      ev["decision"] = d.d;
      app_.emit_event("rozid://phone-decided", ev);
    }
    // Refusals are acknowledged too, with their text, so that the next snapshot can tell the phone
    // why.
    acks_.push_back(PhoneAck{d.n, outcome.ok(),
                             outcome.ok() ? std::nullopt : std::optional<std::string>(outcome.error()), now});
  }
  return handled;
}

void PhoneLoop::prune_acks(uint64_t now) {
  std::erase_if(acks_, [now](const PhoneAck& a) { return age_of(now, a.at) > kAckLifeMs; });
  // Acks are appended as they are made, so the front holds the oldest: of 35, the first 5 go.
  if (acks_.size() > kMaxAcks) acks_.erase(acks_.begin(), acks_.end() - static_cast<std::ptrdiff_t>(kMaxAcks));
}

void PhoneLoop::note_known_phone(const std::string& member, const std::string& name) {
  // insert reports false for a known id, which keeps this to one announcement per phone. The id is
  // saved first, so a restart does not announce it again.
  if (!known_phones_.insert(member).second) return;
  save_known();
  app_.emit_event("rozid://phone-new", OJson(name));
  app_.show_notification(kPhoneNewTitle,
                         name + " 이(가) 폰 결재에 연결됐어요. 내 폰이 아니면 설정 › 폰 결재 › [연결 끊기]");
}

void PhoneLoop::update_push_subs(const std::vector<Phone>& phones, const std::vector<std::string>& accepted) {
  bool changed = false;
  for (const Phone& p : phones) {
    if (!p.accepted || !p.blob.push) continue;
    const PushSub& sub = *p.blob.push;
    // A phone's blob may go on carrying a dead endpoint; without this check it would come back
    // after each removal.
    if (gone_endpoints_.contains(sub.endpoint)) continue;
    auto at = subs_by_phone_.find(p.member);
    if (at != subs_by_phone_.end() && at->second == sub) continue;
    subs_by_phone_[p.member] = sub;
    changed = true;
  }
  // Only phones the user accepted are pushed to; one taken back loses its subscription.
  changed |= std::erase_if(subs_by_phone_, [&](const auto& entry) {
               // A phone missing from the room this cycle keeps its subscription; only a dead
               // endpoint or a withdrawn acceptance ends it.
               return gone_endpoints_.contains(entry.second.endpoint) ||
                      std::find(accepted.begin(), accepted.end(), entry.first) == accepted.end();
             }) > 0;
  if (changed) save_subs();
  std::vector<PushSub> shared;
  for (const auto& [member, sub] : subs_by_phone_) {
    if (!shared.empty() && shared.back().endpoint == sub.endpoint) continue;
    shared.push_back(sub);
  }
  std::lock_guard<std::mutex> lock(phone_.subs_mu);
  phone_.subs = std::move(shared);
}

std::optional<std::string> PhoneLoop::publish(const Settings& settings, const PhoneSnapshot& snap,
                                              const RoomKeys& keys, const std::string& token, uint64_t now) {
  PhoneSnapshot copy = snap;
  // The time stamp is left out of the fingerprint, or each cycle's snapshot would look changed.
  copy.at = 0;
  const std::string fingerprint = sha256(write_phone_snapshot(copy)).substr(0, 16);
  // An unchanged snapshot goes out again after more than a minute: published at 100,000 ms, it is
  // skipped at 160,000 and sent at 160,001. The first comparison keeps the subtraction from
  // wrapping when the clock was set back.
  if (fingerprint == fingerprint_ && !(now > last_publish_ && now - last_publish_ > kRepublishMs)) {
    return std::nullopt;
  }
  copy.at = now;
  Result<SealedBlob> sealed = seal_blob(keys.key, write_phone_snapshot(copy));
  if (!sealed.ok()) return sealed.error();
  const RelayWrite put =
      relay_put_member(settings.phone->relay, keys.room, token, settings.phone->member, sealed->iv, sealed->blob);
  if (!put.ok) return put.failure.text;
  // Stored only after the relay took the snapshot, so a failed put is tried again in the next
  // cycle.
  fingerprint_ = fingerprint;
  last_publish_ = now;
  // Read afresh after the put, closer to the relay's own stamp than `now`; cycle derives the clock
  // offset from the two.
  put_time_ = clock_();
  return std::nullopt;
}

std::optional<std::string> PhoneLoop::send_ask_pushes(const Settings& settings, const PhoneSnapshot& snap,
                                                      uint64_t now) {
  const PhoneCfg& cfg = *settings.phone;
  if (cfg.push == kPushOff) return std::nullopt;
  std::vector<PushSub> subs;
  {
    std::lock_guard<std::mutex> lock(phone_.subs_mu);
    subs = phone_.subs;
  }
  // Returning here records no level, so an ask first met after quiet hours still gets its push if
  // it is not older than 11 minutes.
  if (subs.empty() || snap.asks.empty() || presence_.quiet_hours()) return std::nullopt;
  bool away = true;
  if (cfg.push != kPushAlways) away = presence_.idle_seconds() >= 60 && !presence_.window_focused();
  std::optional<std::string> error;
  for (const PhoneAsk& ask : snap.asks) {
    const uint64_t age = age_of(now, ask.since);
    const int level = wait_level(age);
    const auto seen = push_levels_.find(ask.rid);
    if (seen != push_levels_.end() && seen->second >= level) continue;
    const bool reminder = seen != push_levels_.end();
    // Recorded even when no push follows. If the user is at the PC when an ask is 1 minute old and
    // leaves at 2 minutes, the first push comes with level 2 at 5 minutes.
    push_levels_[ask.rid] = level;
    // An ask already older than 11 minutes at first sight, for instance after a restart, is not
    // pushed; one with an earlier level still gets its reminder.
    if (!away || (age > kFirstSightPushMs && !reminder)) continue;
    const OJson payload =
        ask_notification(AskNote{ask.rid, ask.kind, ask.session, ask.tool, ask.summary, ask.since}, now, snap.court);
    for (const PushSub& sub : subs) {
      const PushOutcome out = send_web_push(sub, cfg.vapid, payload, ask.rid, now / 1000);
      // Takes effect in the next cycle, when update_push_subs drops the subscription.
      if (out.kind == PushOutcome::Kind::kGone) gone_endpoints_.insert(sub.endpoint);
      if (out.kind == PushOutcome::Kind::kFailed && !error) error = kPhonePushFailedHead + out.error;
    }
  }
  return error;
}

// Levels last as long as their ask is in the snapshot, which keeps the map from growing.
void PhoneLoop::forget_push_levels(const PhoneSnapshot& snap) {
  std::erase_if(push_levels_, [&](const auto& entry) {
    return std::none_of(snap.asks.begin(), snap.asks.end(), [&](const PhoneAsk& a) { return a.rid == entry.first; });
  });
}

void PhoneLoop::cycle() {
  // Has to run before the pairing check: phone_unpair has already removed the pairing when it
  // queues a leave.
  carry_out_leaves();
  // The whole cycle works on this copy; a change made meanwhile counts from the next cycle.
  const Settings settings = settings_copy(core_);
  if (!settings.phone) {
    update_phone_status(phone_, app_, current_phone_view(core_, phone_));
    unpaired();
    return;
  }
  const PhoneCfg& cfg = *settings.phone;
  Result<RoomKeys> keys = parse_phone_code(cfg.code);
  if (!keys.ok()) {
    PhoneView view = current_phone_view(core_, phone_);
    view.error = kPhonePairingBroken;
    update_phone_status(phone_, app_, std::move(view));
    wait_secs_ = kWaitUnpairedSecs;
    return;
  }
  // The version, members and fingerprint belong to one room. With the old fingerprint, an
  // unchanged snapshot could be held back from the new room for up to a minute.
  if (keys->room != room_) {
    members_.clear();
    since_ = -1;
    fingerprint_.clear();
    room_ = keys->room;
  }
  const std::string token = derive_room_token(keys->key);

  std::optional<std::string> error;
  const RelayRoomRead read = relay_get_room(cfg.relay, keys->room, token, since_, kPhoneRoomMaxBytes);
  switch (read.kind) {
    case RelayRoomRead::Kind::kList:
      since_ = static_cast<int64_t>(read.list.version);
      members_ = read.list.members;
      break;
    case RelayRoomRead::Kind::kUnchanged: break;
    case RelayRoomRead::Kind::kFailed:
      // A failure that mentions 404 is not shown as an error. After any failure the cycle goes on
      // with the members of the last good read.
      if (read.failure.text.find("404") == std::string::npos) error = read.failure.text;
      break;
  }
  if (put_time_ != 0) {
    for (const RelayMember& m : members_) {
      if (m.member != cfg.member) continue;
      // What to add to a relay stamp to get this PC's time. With a put at 1,000,000 here and a
      // relay stamp of 997,000 the offset is 3,000, so a phone stamped 990,000 was seen at
      // 993,000.
      clock_offset_ = static_cast<int64_t>(put_time_) - static_cast<int64_t>(m.at);
      put_time_ = 0;
      break;
    }
  }
  const uint64_t now = clock_();

  std::vector<Phone> phones;
  bool decided = false;
  for (const RelayMember& m : members_) {
    if (m.member == cfg.member) continue;
    std::optional<PhoneBlob> blob = open_phone_blob(keys->key, m);
    if (!blob) continue;
    Phone p;
    p.member = m.member;
    p.blob = std::move(*blob);
    // Signed, because the offset can be negative; a result below zero becomes 0 and so counts as
    // very old.
    const int64_t seen = static_cast<int64_t>(m.at) + clock_offset_;
    p.seen = seen > 0 ? static_cast<uint64_t>(seen) : 0;
    p.accepted = std::find(cfg.accepted.begin(), cfg.accepted.end(), p.member) != cfg.accepted.end();
    note_known_phone(p.member, p.blob.name.empty() ? "폰" : p.blob.name);
    // Decisions of a phone not seen for over ten minutes are left alone and not marked as handled,
    // so they can still count if it shows up again.
    if (age_of(now, p.seen) <= kDecisionWindowMs) decided |= apply_decisions(settings, p, now);
    phones.push_back(std::move(p));
  }
  prune_acks(now);
  update_push_subs(phones, cfg.accepted);
  // The broadcast also wakes this loop, but handled decisions do not count twice, so the cycles do
  // not feed themselves.
  if (decided) broadcast_state(core_, app_);

  std::vector<Adventurer> sessions;
  {
    // Copied after the decisions were applied, so the snapshot reflects their effect.
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    sessions = core_.sessions.list;
  }
  const PhoneSnapshot snap = build_phone_snapshot(settings, sessions, acks_, now);
  // The first error of the cycle is the one shown: room read, then publishing, then pushes.
  if (std::optional<std::string> failed = publish(settings, snap, *keys, token, now); failed && !error) {
    error = failed;
  }
  if (std::optional<std::string> failed = send_ask_pushes(settings, snap, now); failed && !error) error = failed;
  forget_push_levels(snap);

  PhoneView view;
  view.paired = true;
  view.approve = cfg.approve;
  view.push = cfg.push;
  view.subs = subs_by_phone_.size();
  view.error = error;
  bool active = false;
  for (const Phone& p : phones) {
    active |= age_of(now, p.seen) <= kActiveWindowMs;
    if (age_of(now, p.seen) >= kListWindowMs) continue;
    view.phones.push_back(PhoneInfo{p.blob.name.empty() ? "폰" : p.blob.name, p.seen, p.blob.push.has_value(),
                                    p.member, p.accepted});
  }
  // Newest first before the cut, so that with eight phones the two unseen for longest drop out.
  // phone_accept checks against the stored list, so a phone cut here cannot be accepted.
  std::stable_sort(view.phones.begin(), view.phones.end(),
                   [](const PhoneInfo& a, const PhoneInfo& b) { return a.seen > b.seen; });
  if (view.phones.size() > kMaxPhonesShown) view.phones.resize(kMaxPhonesShown);
  update_phone_status(phone_, app_, std::move(view));
  wait_secs_ = !snap.asks.empty() || active ? kWaitBusySecs : kWaitIdleSecs;
}

std::unique_ptr<Worker> start_phone_worker(Core& core, PhoneState& phone, AppHandle& app) {
  // Takes the receiver out of `phone`, so a PhoneState can serve one worker only. It is shared
  // because the worker's function may be copied.
  auto rx = std::make_shared<WakeReceiver>(std::move(phone.state_listener));
  return std::make_unique<Worker>(
      "velmora-phone",
      [&core, &phone, &app, rx](StopSignal& stop) {
        std::shared_ptr<IdleClock> idle = make_system_idle_clock();
        PhonePresence presence{[idle] { return idle->idle_seconds(); }, [] { return main_window_focused(); },
                               [&core] { return in_quiet_hours(core); }};
        PhoneLoop loop(core, phone, app, std::move(presence));
        for (;;) {
          const auto wait = std::chrono::seconds(loop.wait_secs());
          const WakeOutcome got = rx->wait_until(std::chrono::steady_clock::now() + wait);
          if (stop.requested()) return;
          // A closed listener no longer holds the thread, so the wait is slept out here; otherwise
          // the cycles would run without a pause.
          if (got == WakeOutcome::kClosed && !stop.sleep_for(wait)) return;
          // A burst of broadcasts becomes one cycle.
          if (got == WakeOutcome::kWoken && !stop.sleep_for(std::chrono::milliseconds(150))) return;
          // Drained before the cycle, not after: a wake-up that arrives while it runs stays for
          // the next wait and no change is missed.
          while (rx->try_take()) {
          }
          loop.cycle();
        }
      },
      [] { uninstall_state_listener(); });
}

}  // namespace velmora
