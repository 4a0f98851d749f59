/*
 * Turns this PC's live state into one signed, sealed snapshot and uploads it when its content
 * differs from the last accepted one or that one is more than a minute old. A round copies the
 * state under its locks, builds the snapshot from the copy with none held, then hands it to the
 * publish step. PublishMemory links the rounds: an accepted upload sets the fingerprint and time
 * that decide whether the next is sent, and a size refusal sets how long feeds should stay out.
 * With folder sharing off, the machine name is blank and the sessions' account, folder and MCP
 * tool labels are replaced.
 */
#include "team/publish.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "team/member_keys.h"
#include "team/relay_client.h"
#include "util/digest.h"
#include "util/random.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::size_t kMaxNameChars = 30;
constexpr std::size_t kMaxMachineChars = 40;
constexpr std::size_t kMaxLabelChars = 40;
constexpr std::size_t kMaxToolChars = 30;
// What this PC writes into an ask (the receivers' limits are a little wider).
constexpr std::size_t kOwnAskToolChars = 40;
constexpr std::size_t kOwnAskSummaryChars = 300;
constexpr std::size_t kOwnAskRisks = 5;
constexpr std::size_t kOwnAskRiskChars = 40;
constexpr const char* kDefaultAccount = "기본";

std::string cut(std::string_view text, std::size_t chars) { return std::string(utf8_prefix(text, chars)); }

// Halves away from zero, as every published amount.
double whole(double v) { return std::isfinite(v) ? std::round(v) : v; }

// Only the last path component is used: "C:\work\app\" loses its trailing separator and gives
// "app". An empty path or "/" leaves nothing, so it gets the fallback name instead of an empty
// label.
std::string folder_label(const std::string& cwd) {
  std::string_view t = cwd;
  while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.remove_suffix(1);
  const std::size_t cut_at = t.find_last_of("/\\");
  if (cut_at != std::string_view::npos) t = t.substr(cut_at + 1);
  if (t.empty()) return "모험가";
  return cut(t, kMaxLabelChars);
}

// With sharing off, an "mcp__" prefix or a middle dot anywhere hides the name: "mcp__files__read"
// becomes "MCP", while "Bash" passes through.
std::optional<std::string> shared_tool(const std::optional<std::string>& tool, bool share) {
  if (!tool) return std::nullopt;
  if (!share && ((tool->size() >= 5 && tool->starts_with("mcp__")) || tool->find("\u00B7") != std::string::npos)) {
    return std::string("MCP");
  }
  return cut(*tool, kMaxToolChars);
}

// A missing window or a non-numeric "usedPct" gives no value rather than 0, so unknown usage does
// not look like an unused window. 41.5 becomes 42.
std::optional<double> window_pct(const OJson& limits, const char* key) {
  const auto it = limits.find(key);
  if (it == limits.end() || !it->is_object()) return std::nullopt;
  const auto pct = it->find("usedPct");
  if (pct == it->end() || !pct->is_number()) return std::nullopt;
  return whole(pct->get<double>());
}

// A result of 0 makes build_own_snapshot leave the account out. Clamping before the cast keeps a
// negative time such as -1 from becoming a huge unsigned one.
uint64_t updated_of(const OJson& limits) {
  const auto it = limits.find("updated");
  if (it == limits.end() || !it->is_number_integer()) return 0;
  return it->is_number_unsigned() ? it->get<uint64_t>() : static_cast<uint64_t>(std::max<int64_t>(0, it->get<int64_t>()));
}

std::string fingerprint_of(const Snapshot& snapshot) {
  return sha256(write_member_snapshot(snapshot)).substr(0, 16);
}

}  // namespace

LocalState copy_local_state(Core& core, CostState& cost) {
  LocalState local;
  {
    // The session list, then the cost totals, both held together so costs
    // match the sessions they were summed from.
    std::lock_guard<std::mutex> sessions(core.sessions_mu);
    local.sessions = core.sessions.list;
    std::lock_guard<std::mutex> vault(cost.vault_mu);
    // Without a vault object both totals stay 0.
    if (cost.vault && cost.vault->is_object()) {
      local.today_krw = cost.vault->value("todayKrw", 0.0);
      local.month_krw = cost.vault->value("monthKrw", 0.0);
    }
  }
  // Taken after the other two locks are released, so the limits may be slightly newer than the
  // sessions.
  std::lock_guard<std::mutex> limits(cost.limits_mu);
  local.limits = cost.limits;
  return local;
}

std::string session_key(std::string_view session_id) { return to_hex(sha256(session_id).substr(0, 4)); }

std::vector<std::string> account_list(const LocalState& local) {
  std::vector<std::string> accounts;
  for (const Adventurer& a : local.sessions) accounts.push_back(a.account);
  for (const auto& [label, windows] : local.limits) accounts.push_back(label);
  std::sort(accounts.begin(), accounts.end());
  // unique removes only neighbouring duplicates, so the sort has to come first.
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  return accounts;
}

std::string share_account_label(const std::string& label, bool share, const std::vector<std::string>& accounts) {
  if (share || label == kDefaultAccount) return label;
  const auto it = std::find(accounts.begin(), accounts.end(), label);
  // The default account takes up a place too, and numbers can shift when an account appears or
  // goes. With "alpha", "beta" and "기본" in the list, "beta" becomes "계정 2".
  const std::size_t n = it == accounts.end() ? 0 : static_cast<std::size_t>(it - accounts.begin()) + 1;
  return "계정 " + std::to_string(n);
}

std::vector<SessionSnap> build_session_snaps(const LocalState& local, bool share) {
  // build_own_snapshot derives the same list from the same `local`, so a session and its account's
  // usage windows carry the same number.
  const std::vector<std::string> accounts = share ? std::vector<std::string>() : account_list(local);
  std::vector<SessionSnap> out;
  for (const Adventurer& a : local.sessions) {
    if (a.status == AdventurerStatus::kLeaving) continue;
    SessionSnap s;
    s.key = session_key(a.id);
    s.agent = a.agent;
    s.account = share_account_label(a.account, share, accounts);
    // Numbered by the sessions already kept: when the second of three is leaving, the first and
    // third become "세션 1" and "세션 2".
    s.label = share ? folder_label(a.cwd) : "세션 " + std::to_string(out.size() + 1);
    s.status = adventurer_status_word(a.status);
    s.tool = shared_tool(a.tool, share);
    if (!a.pending.empty()) {
      s.waiting = static_cast<uint32_t>(a.pending.size());
    } else {
      // With no held requests, a wait at the terminal counts as 1, unless the session has a
      // question, which the next field reports.
      s.waiting = a.terminal_wait && !a.question ? 1 : 0;
    }
    s.question = a.question.has_value();
    s.cost_krw = whole(a.cost_krw);
    if (a.context_pct) s.context_pct = whole(*a.context_pct);
    s.model = a.model;
    s.companions = static_cast<uint32_t>(
        std::count_if(a.companions.begin(), a.companions.end(), [](const Companion& c) { return !c.done; }));
    s.talk = a.term.has_value() || a.chat.has_value() || a.can_type;
    out.push_back(std::move(s));
  }
  return out;
}

Snapshot build_own_snapshot(const Settings& settings, const std::string& member_id, const TeamView& base,
                            const LocalState& local, Outgoing outgoing, bool feeds_paused) {
  const bool share = settings.team && settings.team->share_folders;
  Snapshot s;
  s.member = member_id;
  s.name = cut(base.display_name, kMaxNameChars);
  s.machine = share ? cut(settings.machine_name, kMaxMachineChars) : std::string();
  s.sessions = build_session_snaps(local, share);
  s.today_krw = whole(local.today_krw);
  s.month_krw = whole(local.month_krw);
  const std::vector<std::string> accounts = share ? std::vector<std::string>() : account_list(local);
  for (const auto& [label, windows] : local.limits) {
    if (updated_of(windows) == 0) continue;
    s.stamina[share_account_label(label, share, accounts)] =
        StaminaSnap{window_pct(windows, "fiveHour"), window_pct(windows, "sevenDay")};
  }
  if (settings.team) {
    s.approvers = settings.team->approvers;
    s.talkers = settings.team->talkers;
  }
  // Held requests go out only to a team that has approvers: otherwise no PC
  // may answer them, and their summaries would be shown for nothing.
  if (!s.approvers.empty()) {
    // Steps through s.sessions in parallel with the loop. The loop must skip exactly the sessions
    // build_session_snaps skips, or asks would carry another session's label and key and the index
    // could run past the end.
    std::size_t snap_index = 0;
    for (const Adventurer& a : local.sessions) {
      if (a.status == AdventurerStatus::kLeaving) continue;
      const SessionSnap& snap = s.sessions[snap_index++];
      for (const PendingRequest& p : a.pending) {
        // Leaves only this session's requests, but later sessions stop here too, so the cap holds
        // for the whole snapshot and earlier sessions come first.
        if (s.asks.size() >= kMaxAsks) break;
        if (p.share_key.empty()) continue;
        RemoteAsk ask;
        ask.rid = p.share_key;
        ask.session = snap.label;
        ask.tool = cut(p.tool_name.empty() ? p.tool : p.tool_name, kOwnAskToolChars);
        ask.summary = cut(p.summary, kOwnAskSummaryChars);
        for (std::size_t i = 0; i < p.risks.size() && i < kOwnAskRisks; ++i) {
          ask.risks.push_back(cut(p.risks[i], kOwnAskRiskChars));
        }
        ask.since = p.since;
        ask.key = snap.key;
        s.asks.push_back(std::move(ask));
      }
    }
  }
  s.decisions = std::move(outgoing.decisions);
  s.msgs = std::move(outgoing.msgs);
  s.acks = std::move(outgoing.acks);
  s.watch = std::move(outgoing.watch);
  if (!feeds_paused) s.feeds = std::move(outgoing.feeds);
  return s;
}

PublishOutcome publish_own_snapshot(Snapshot snapshot, uint64_t now, const PublishTarget& target,
                                    PublishMemory& memory) {
  using K = PublishOutcome::Kind;
  // Cleared before hashing, as a time or signature in the fingerprint would make unchanged content
  // look new.
  snapshot.at = 0;
  snapshot.pk.reset();
  snapshot.sig.reset();
  // Taken before anything is dropped for size, so after a trimmed upload the next round compares
  // against the full content and does not resend it at once.
  const std::string fingerprint = fingerprint_of(snapshot);
  // A clock set back counts as no time passed instead of wrapping the unsigned subtraction.
  const uint64_t since_last = now > memory.last_publish_at ? now - memory.last_publish_at : 0;
  if (!memory.last_fingerprint.empty() && fingerprint == memory.last_fingerprint && since_last <= kRepublishAfterMs) {
    return PublishOutcome{K::kNotNeeded, {}, 0};
  }

  snapshot.at = now;
  // Captures the snapshot by reference, so each call signs and seals what is left after a drop;
  // the earlier signature would not fit the trimmed content.
  const auto seal = [&]() { return seal_blob(*target.room_key, sign_snapshot(snapshot, target.sign_seed)); };
  Result<SealedBlob> sealed = seal();
  if (sealed.ok() && sealed->blob.size() > kMaxSealedChars && !snapshot.feeds.empty()) {
    snapshot.feeds.clear();
    sealed = seal();
  }
  // Messages go only when dropping the feeds was not enough. A blob still too long after this is
  // put all the same, and the relay's reply decides.
  if (sealed.ok() && sealed->blob.size() > kMaxSealedChars && !snapshot.msgs.empty()) {
    if (target.fail_messages) target.fail_messages();
    snapshot.msgs.clear();
    sealed = seal();
  }

  RelayFailure failure;
  if (sealed.ok()) {
    const RelayWrite put = relay_put_member(target.relay, target.room, target.room_token, target.member,
                                            sealed->iv, sealed->blob);
    if (put.ok) {
      memory.last_fingerprint = fingerprint;
      memory.last_publish_at = now;
      return PublishOutcome{K::kDone, {}, target.clock ? target.clock() : now};
    }
    failure = put.failure;
  } else {
    failure.text = sealed.error();
  }
  // The relay's status tells a size refusal, never the words of the error.
  if (failure.too_large && now >= memory.feeds_paused_until) {
    if (target.fail_messages) target.fail_messages();
    memory.feeds_paused_until = now + kFeedPauseMs;
    memory.last_fingerprint.clear();
    if (target.wake) target.wake();
  }
  return PublishOutcome{K::kFailed, failure.text, 0};
}

}  // namespace velmora
