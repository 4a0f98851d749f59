/*
 * Turns session records into the JSON the UI reads, by two routes that have to give the same
 * result. One builds an OJson tree from small writers, from the innermost lists up to
 * state_snapshot_json; the other, write_state_snapshot, appends the same keys straight to a single
 * string through the put_ functions. Both take the status word from one table, which also serves
 * to parse a word back. A key, its position or its null rule therefore has to be changed in both
 * routes at once.
 */
#include "core/adventurer.h"

#include <cmath>
#include <iterator>
#include <utility>

#include "util/json_text.h"

namespace velmora {
namespace {

// The index is the numeric value of AdventurerStatus, in both directions. Reordering the words or
// the enum alone would silently give statuses the wrong names.
constexpr const char* kStatusWords[] = {"entering", "idle",    "questing", "awaiting",
                                        "returned", "injured", "leaving"};

// An absent value keeps its key and goes out as null, so the set of keys is the same for every
// record.
template <typename T>
OJson optional_json(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

// Builds an object in key order. operator[] on an ordered object searches the
// keys already there; every key here is new, so appending is enough.
class ObjectWriter {
 public:
  // `keys` is just the room to reserve. A wrong count costs a reallocation or some spare memory,
  // but does not change the output.
  explicit ObjectWriter(std::size_t keys) : obj_(OJson::object()) {
    fields().reserve(keys);
  }
  template <typename V>
  ObjectWriter& add(const char* key, V&& value) {
    // Nothing checks for repeats here: the same name added twice would appear twice in the object.
    fields().emplace_back(key, OJson(std::forward<V>(value)));
    return *this;
  }
  // Moves the object out, so it comes last in the chain and the writer is not used again.
  OJson take() { return std::move(obj_); }

 private:
  OJson::object_t& fields() { return obj_.get_ref<OJson::object_t&>(); }
  OJson obj_;
};

// The UI cannot read NaN or infinities; they go out as null.
OJson finite_or_null(double v) { return std::isfinite(v) ? OJson(v) : OJson(nullptr); }

// Starts from an explicit array, because a default OJson is null: an empty list has to go out as
// [].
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

// A value outside the table gives "entering" instead of reading past its end. A negative value
// becomes a huge index in the cast and is caught by the same test.
const char* adventurer_status_word(AdventurerStatus status) {
  auto i = static_cast<std::size_t>(status);
  return i < std::size(kStatusWords) ? kStatusWords[i] : kStatusWords[0];
}

// The match is exact, including case: "idle" gives the status with value 1, "Idle" gives nothing.
// Unlike the function above, an unknown word has no fallback, so the caller decides what it means.
std::optional<AdventurerStatus> parse_adventurer_status(std::string_view word) {
  for (std::size_t i = 0; i < std::size(kStatusWords); ++i) {
    if (word == kStatusWords[i]) return static_cast<AdventurerStatus>(i);
  }
  return std::nullopt;
}

// Both times start equal; fields not set here keep the defaults of Adventurer.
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

// Each option becomes an object inside its question's own array, which is then moved in, not
// copied. An item without options still carries an empty array.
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

// The direct counterpart is put_pending; the ten keys and their order have to match there.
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

// The nested lists are built first and then moved into the object, so large arrays are not copied.
// put_adventurer writes the same 26 keys in the same order.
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
  // Reserves on the underlying vector, so adding the sessions does not move those already built.
  arr.get_ref<OJson::array_t&>().reserve(list.size());
  for (const auto& a : list) arr.push_back(adventurer_json(a));
  return ObjectWriter(1).add("adventurers", std::move(arr)).take();
}

namespace {

// The snapshot text is written directly, not through OJson: for a few hundred
// sessions building and dumping the value took milliseconds, and get_state
// answers the UI inline. Key order and forms follow the *_json writers above
// exactly; the test suite compares the two over varied lists.

template <std::size_t N>
void lit(std::string& out, const char (&text)[N]) {
  // N counts the closing zero of the literal, which must not get into the JSON: "null" has N = 5
  // and appends four bytes.
  out.append(text, N - 1);
}

void put_bool(std::string& out, bool v) {
  if (v) {
    lit(out, "true");
  } else {
    lit(out, "false");
  }
}

void put_opt_text(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    append_json_string(out, *v);
  } else {
    lit(out, "null");
  }
}

template <typename T>
void put_opt_uint(std::string& out, const std::optional<T>& v) {
  if (v) {
    append_json_uint(out, *v);
  } else {
    lit(out, "null");
  }
}

// The comma goes before each item but the first, so there is no trailing one, and an empty list
// gives []. Quotes and escapes come from append_json_string.
void put_string_list(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, texts[i]);
  }
  out.push_back(']');
}

// Writes the items as a JSON array, each through put_one.
template <typename T, typename F>
void put_list(std::string& out, const std::vector<T>& items, F put_one) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    // Any callable taking the output and one item fits, which is how lists nest: put_adventurer
    // passes put_pending, and that passes put_detail_item in turn.
    put_one(out, items[i]);
  }
  out.push_back(']');
}

// The pattern of all the object writers here: the first literal opens the brace, each later one
// begins with the comma and ends with the colon, and the value follows directly. The raw literals
// let the quotes stand unescaped.
void put_detail_item(std::string& out, const DetailItem& d) {
  lit(out, R"({"label":)");
  append_json_string(out, d.label);
  lit(out, R"(,"text":)");
  append_json_string(out, d.text);
  lit(out, R"(,"code":)");
  put_bool(out, d.code);
  out.push_back('}');
}

// Mirrors pending_request_json key by key. Absent alwaysLabel is null, while empty risks and
// detail are [].
void put_pending(std::string& out, const PendingRequest& p) {
  lit(out, R"({"reqId":)");
  append_json_uint(out, p.req_id);
  lit(out, R"(,"tool":)");
  append_json_string(out, p.tool);
  lit(out, R"(,"summary":)");
  append_json_string(out, p.summary);
  lit(out, R"(,"since":)");
  append_json_uint(out, p.since);
  lit(out, R"(,"alwaysLabel":)");
  put_opt_text(out, p.always_label);
  lit(out, R"(,"risks":)");
  put_string_list(out, p.risks);
  lit(out, R"(,"priorAllows":)");
  append_json_uint(out, p.prior_allows);
  lit(out, R"(,"priorDenies":)");
  append_json_uint(out, p.prior_denies);
  lit(out, R"(,"suggestAlways":)");
  put_bool(out, p.suggest_always);
  lit(out, R"(,"detail":)");
  put_list(out, p.detail, put_detail_item);
  out.push_back('}');
}

void put_companion(std::string& out, const Companion& c) {
  lit(out, R"({"id":)");
  append_json_string(out, c.id);
  lit(out, R"(,"kind":)");
  append_json_string(out, c.kind);
  lit(out, R"(,"tool":)");
  put_opt_text(out, c.tool);
  lit(out, R"(,"done":)");
  put_bool(out, c.done);
  lit(out, R"(,"since":)");
  append_json_uint(out, c.since);
  out.push_back('}');
}

void put_question_option(std::string& out, const QuestionOption& o) {
  lit(out, R"({"label":)");
  append_json_string(out, o.label);
  lit(out, R"(,"description":)");
  append_json_string(out, o.description);
  out.push_back('}');
}

void put_question_item(std::string& out, const QuestionItem& item) {
  lit(out, R"({"question":)");
  append_json_string(out, item.question);
  lit(out, R"(,"header":)");
  append_json_string(out, item.header);
  lit(out, R"(,"options":)");
  put_list(out, item.options, put_question_option);
  lit(out, R"(,"multi":)");
  put_bool(out, item.multi);
  out.push_back('}');
}

// `options` is a list of plain strings, whereas the options inside `items` are objects with a
// label and a description; the two need different list writers.
void put_question(std::string& out, const PendingQuestion& q) {
  lit(out, R"({"text":)");
  append_json_string(out, q.text);
  lit(out, R"(,"options":)");
  put_string_list(out, q.options);
  lit(out, R"(,"reqId":)");
  put_opt_uint(out, q.req_id);
  lit(out, R"(,"items":)");
  put_list(out, q.items, put_question_item);
  lit(out, R"(,"since":)");
  append_json_uint(out, q.since);
  out.push_back('}');
}

void put_goal(std::string& out, const Goal& g) {
  lit(out, R"({"id":)");
  append_json_string(out, g.id);
  lit(out, R"(,"text":)");
  append_json_string(out, g.text);
  lit(out, R"(,"status":)");
  append_json_string(out, g.status);
  out.push_back('}');
}

// Appends one session to the shared buffer without clearing it. The fields have to stay in the
// order of adventurer_json, since a moved line changes the text even if its value is right.
void put_adventurer(std::string& out, const Adventurer& a) {
  lit(out, R"({"id":)");
  append_json_string(out, a.id);
  lit(out, R"(,"agent":)");
  append_json_string(out, a.agent);
  lit(out, R"(,"account":)");
  append_json_string(out, a.account);
  lit(out, R"(,"machine":)");
  append_json_string(out, a.machine);
  lit(out, R"(,"name":)");
  append_json_string(out, a.name);
  lit(out, R"(,"cwd":)");
  append_json_string(out, a.cwd);
  lit(out, R"(,"status":")");
  // Written without escaping, as the words in kStatusWords are plain lower-case letters. The
  // quotes around the word sit in the neighbouring literals: the one before ends with a quote and
  // the one after begins with one.
  out += adventurer_status_word(a.status);
  lit(out, R"(","tool":)");
  put_opt_text(out, a.tool);
  lit(out, R"(,"note":)");
  put_opt_text(out, a.note);
  lit(out, R"(,"updated":)");
  append_json_uint(out, a.updated);
  lit(out, R"(,"pending":)");
  put_list(out, a.pending, put_pending);
  lit(out, R"(,"terminalWait":)");
  put_bool(out, a.terminal_wait);
  lit(out, R"(,"terminalWhy":)");
  append_json_string(out, a.terminal_why);
  lit(out, R"(,"costKrw":)");
  // The tree route sends NaN and infinities as null, so append_json_double has to write null for
  // them too if the two texts are to agree.
  append_json_double(out, a.cost_krw);
  lit(out, R"(,"contextPct":)");
  // An absent percentage takes the null branch here; a present one is subject to the same rule for
  // NaN and infinities as the cost above.
  if (a.context_pct) {
    append_json_double(out, *a.context_pct);
  } else {
    lit(out, "null");
  }
  lit(out, R"(,"model":)");
  put_opt_text(out, a.model);
  lit(out, R"(,"memMb":)");
  put_opt_uint(out, a.mem_mb);
  lit(out, R"(,"companions":)");
  put_list(out, a.companions, put_companion);
  lit(out, R"(,"entry":)");
  append_json_string(out, a.entry);
  lit(out, R"(,"hostId":)");
  put_opt_text(out, a.host_id);
  lit(out, R"(,"canType":)");
  put_bool(out, a.can_type);
  lit(out, R"(,"question":)");
  if (a.question) {
    put_question(out, *a.question);
  } else {
    lit(out, "null");
  }
  lit(out, R"(,"term":)");
  put_opt_uint(out, a.term);
  lit(out, R"(,"chat":)");
  put_opt_uint(out, a.chat);
  lit(out, R"(,"goals":)");
  put_list(out, a.goals, put_goal);
  lit(out, R"(,"unseen":)");
  put_bool(out, a.unseen);
  out.push_back('}');
}

// Room for a typical session with one held request, so a snapshot of any
// size grows its buffer at most once or twice.
constexpr std::size_t kBytesPerSessionGuess = 1536;

}  // namespace

std::string write_state_snapshot(const std::vector<Adventurer>& list) {
  std::string out;
  // The 32 bytes cover the outer object, which takes 18 for an empty list: {"adventurers":[]}.
  // Three sessions reserve 32 + 3 * 1536 = 4640 bytes; longer text still fits, because the string
  // grows as needed.
  out.reserve(32 + list.size() * kBytesPerSessionGuess);
  lit(out, R"({"adventurers":)");
  // Sessions go out in the order of `list`; nothing is sorted or left out here.
  put_list(out, list, put_adventurer);
  out.push_back('}');
  return out;
}

}  // namespace velmora
