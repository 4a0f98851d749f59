#include "core/adventurer.h"

#include <cmath>
#include <iterator>
#include <utility>

namespace velmora {
namespace {

constexpr const char* kStatusWords[] = {"entering", "idle",    "questing", "awaiting",
                                        "returned", "injured", "leaving"};

template <typename T>
OJson optional_json(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

// Builds an object in key order. operator[] on an ordered object searches the
// keys already there; every key here is new, so appending is enough.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::size_t keys) : obj_(OJson::object()) {
    fields().reserve(keys);
  }
  template <typename V>
  ObjectWriter& add(const char* key, V&& value) {
    fields().emplace_back(key, OJson(std::forward<V>(value)));
    return *this;
  }
  OJson take() { return std::move(obj_); }

 private:
  OJson::object_t& fields() { return obj_.get_ref<OJson::object_t&>(); }
  OJson obj_;
};

// The UI cannot read NaN or infinities; they go out as null.
OJson finite_or_null(double v) { return std::isfinite(v) ? OJson(v) : OJson(nullptr); }

OJson string_list(const std::vector<std::string>& texts) {
  OJson out = OJson::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

OJson companion_json(const Companion& c) {
  return ObjectWriter(5)
      .add("id", c.id)
      .add("kind", c.kind)
      .add("tool", optional_json(c.tool))
      .add("done", c.done)
      .add("since", c.since)
      .take();
}

OJson question_json(const PendingQuestion& q) {
  return ObjectWriter(5)
      .add("text", q.text)
      .add("options", string_list(q.options))
      .add("reqId", optional_json(q.req_id))
      .add("items", write_question_items(q.items))
      .add("since", q.since)
      .take();
}

OJson goal_json(const Goal& g) {
  return ObjectWriter(3).add("id", g.id).add("text", g.text).add("status", g.status).take();
}

}  // namespace

const char* adventurer_status_word(AdventurerStatus status) {
  auto i = static_cast<std::size_t>(status);
  return i < std::size(kStatusWords) ? kStatusWords[i] : kStatusWords[0];
}

std::optional<AdventurerStatus> parse_adventurer_status(std::string_view word) {
  for (std::size_t i = 0; i < std::size(kStatusWords); ++i) {
    if (word == kStatusWords[i]) return static_cast<AdventurerStatus>(i);
  }
  return std::nullopt;
}

Adventurer new_adventurer(std::string id, std::string agent, uint64_t now_ms) {
  Adventurer a;
  a.id = std::move(id);
  a.agent = std::move(agent);
  a.updated = now_ms;
  a.created = now_ms;
  return a;
}

OJson write_detail_items(const std::vector<DetailItem>& items) {
  OJson out = OJson::array();
  for (const auto& d : items) {
    out.push_back(ObjectWriter(3).add("label", d.label).add("text", d.text).add("code", d.code).take());
  }
  return out;
}

OJson write_question_items(const std::vector<QuestionItem>& items) {
  OJson out = OJson::array();
  for (const auto& item : items) {
    OJson options = OJson::array();
    for (const auto& opt : item.options) {
      options.push_back(ObjectWriter(2).add("label", opt.label).add("description", opt.description).take());
    }
    out.push_back(ObjectWriter(4)
                      .add("question", item.question)
                      .add("header", item.header)
                      .add("options", std::move(options))
                      .add("multi", item.multi)
                      .take());
  }
  return out;
}

OJson pending_request_json(const PendingRequest& p) {
  return ObjectWriter(10)
      .add("reqId", p.req_id)
      .add("tool", p.tool)
      .add("summary", p.summary)
      .add("since", p.since)
      .add("alwaysLabel", optional_json(p.always_label))
      .add("risks", string_list(p.risks))
      .add("priorAllows", p.prior_allows)
      .add("priorDenies", p.prior_denies)
      .add("suggestAlways", p.suggest_always)
      .add("detail", write_detail_items(p.detail))
      .take();
}

OJson adventurer_json(const Adventurer& a) {
  OJson pending = OJson::array();
  for (const auto& p : a.pending) pending.push_back(pending_request_json(p));
  OJson companions = OJson::array();
  for (const auto& c : a.companions) companions.push_back(companion_json(c));
  OJson goals = OJson::array();
  for (const auto& g : a.goals) goals.push_back(goal_json(g));

  return ObjectWriter(26)
      .add("id", a.id)
      .add("agent", a.agent)
      .add("account", a.account)
      .add("machine", a.machine)
      .add("name", a.name)
      .add("cwd", a.cwd)
      .add("status", adventurer_status_word(a.status))
      .add("tool", optional_json(a.tool))
      .add("note", optional_json(a.note))
      .add("updated", a.updated)
      .add("pending", std::move(pending))
      .add("terminalWait", a.terminal_wait)
      .add("terminalWhy", a.terminal_why)
      .add("costKrw", finite_or_null(a.cost_krw))
      .add("contextPct", a.context_pct ? finite_or_null(*a.context_pct) : OJson(nullptr))
      .add("model", optional_json(a.model))
      .add("memMb", optional_json(a.mem_mb))
      .add("companions", std::move(companions))
      .add("entry", a.entry)
      .add("hostId", optional_json(a.host_id))
      .add("canType", a.can_type)
      .add("question", a.question ? question_json(*a.question) : OJson(nullptr))
      .add("term", optional_json(a.term))
      .add("chat", optional_json(a.chat))
      .add("goals", std::move(goals))
      .add("unseen", a.unseen)
      .take();
}

OJson state_snapshot_json(const std::vector<Adventurer>& list) {
  OJson arr = OJson::array();
  arr.get_ref<OJson::array_t&>().reserve(list.size());
  for (const auto& a : list) arr.push_back(adventurer_json(a));
  return ObjectWriter(1).add("adventurers", std::move(arr)).take();
}

std::string write_state_snapshot(const std::vector<Adventurer>& list) {
  return dump_compact(state_snapshot_json(list));
}

}  // namespace velmora
