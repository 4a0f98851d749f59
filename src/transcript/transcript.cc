#include "transcript/transcript.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <simdjson.h>

#include "config/claude_dirs.h"
#include "core/claude_dir_cache.h"
#include "core/core.h"
#include "transcript/file_tail.h"
#include "transcript/locate.h"

namespace velmora {
namespace {

// A fast first pass over each line before the agent's line parser: lines
// that cannot give messages are dropped, and a Claude line is cut down to the
// keys its parser reads, so that bulky copies of a tool's output
// ("toolUseResult") are never parsed twice. Lines the fast parser refuses
// (odd numbers, deep nesting, broken JSON) go to the line parser whole, which
// decides as it always does.
class LineSieve {
 public:
  enum class Verdict { kSkip, kWhole, kReduced };

  LineSieve(RecordKind kind, const char* base) : kind_(kind), base_(base) {}

  // Requires: at least SIMDJSON_PADDING readable bytes after the line.
  Verdict look(std::size_t offset, std::size_t len, std::string& reduced) {
    simdjson::dom::element doc;
    if (parser_.parse(base_ + offset, len, /*realloc_if_needed=*/false).get(doc) != simdjson::SUCCESS) {
      return Verdict::kWhole;
    }
    simdjson::dom::object obj;
    if (doc.get_object().get(obj) != simdjson::SUCCESS) return Verdict::kSkip;
    std::string_view type;
    if (obj["type"].get_string().get(type) != simdjson::SUCCESS) return Verdict::kSkip;
    if (kind_ == RecordKind::kCodex) return type == "response_item" ? Verdict::kWhole : Verdict::kSkip;
    if (type != "user" && type != "assistant") return Verdict::kSkip;
    simdjson::dom::object message;
    simdjson::dom::element content;
    if (obj["message"].get_object().get(message) != simdjson::SUCCESS ||
        message["content"].get(content) != simdjson::SUCCESS) {
      return Verdict::kSkip;
    }
    reduced.clear();
    reduced += "{\"type\":\"";
    reduced += type;  // "user" or "assistant": nothing to escape
    reduced += '"';
    for (const char* key : {"isSidechain", "isMeta", "timestamp"}) {
      simdjson::dom::element v;
      if (obj[key].get(v) != simdjson::SUCCESS) continue;
      reduced += ",\"";
      reduced += key;
      reduced += "\":";
      reduced += simdjson::minify(v);
    }
    reduced += ",\"message\":{\"content\":";
    reduced += simdjson::minify(content);
    reduced += "}}";
    return Verdict::kReduced;
  }

 private:
  RecordKind kind_;
  const char* base_;
  simdjson::dom::parser parser_;
};

}  // namespace

OJson transcript_json(const Transcript& t) {
  OJson messages = OJson::array();
  for (const Msg& m : t.messages) messages.push_back(msg_json(m));
  OJson o = OJson::object();
  o["messages"] = std::move(messages);
  o["truncated"] = t.truncated;
  o["size"] = t.size;
  o["unchanged"] = t.unchanged;
  return o;
}

std::vector<Msg> tail_messages(std::string_view text, RecordKind kind, std::size_t limit, bool* more) {
  // A padded copy lets the quick look read every line in place.
  const simdjson::padded_string padded(text);
  const char* base = padded.data();
  const std::size_t total = padded.size();
  LineSieve sieve(kind, base);
  std::string reduced;

  std::vector<std::vector<Msg>> newest_first;
  std::size_t found = 0;
  std::size_t end = total;  // one past the current line
  bool over = false;
  while (!over) {
    const void* nl = end > 0 ? ::memrchr(base, '\n', end) : nullptr;
    const std::size_t start = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1 : 0;
    const std::size_t len = end - start;
    const LineSieve::Verdict verdict = len > 0 ? sieve.look(start, len, reduced) : LineSieve::Verdict::kSkip;
    if (verdict != LineSieve::Verdict::kSkip) {
      const std::string_view line =
          verdict == LineSieve::Verdict::kReduced ? std::string_view(reduced) : std::string_view(base + start, len);
      std::vector<Msg> msgs = kind == RecordKind::kClaude ? claude_line_messages(line) : codex_line_messages(line);
      if (!msgs.empty()) {
        found += msgs.size();
        newest_first.push_back(std::move(msgs));
        over = found > limit;
      }
    }
    if (start == 0) break;
    end = start - 1;  // skip the line feed
  }

  std::vector<Msg> out;
  out.reserve(std::min(found, limit));
  std::size_t skip = found > limit ? found - limit : 0;
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    for (Msg& m : *it) {
      if (skip > 0) {
        --skip;
        continue;
      }
      out.push_back(std::move(m));
    }
  }
  if (more != nullptr) *more = over;
  return out;
}

Result<Transcript> read_transcript_file(const std::string& path, RecordKind kind,
                                        std::optional<uint64_t> known_size) {
  struct stat st {};
  const uint64_t current = ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (known_size && *known_size == current) {
    Transcript t;
    t.size = *known_size;
    t.unchanged = true;
    return Result<Transcript>::Ok(std::move(t));
  }
  Result<FileTail> tail = read_file_tail(path, kTranscriptTailBytes);
  if (!tail.ok()) return Result<Transcript>::Err(tail.error());
  Transcript t;
  bool more = false;
  t.messages = tail_messages(tail->text, kind, kTranscriptMessageLimit, &more);
  t.truncated = more || tail->cut;
  t.size = tail->size;
  return Result<Transcript>::Ok(std::move(t));
}

Result<Transcript> load_transcript_from(const std::vector<std::string>& claude_folders,
                                        const std::optional<std::string>& codex_home,
                                        std::string_view session_id, std::optional<uint64_t> known_size) {
  // Nothing is looked up for an id that could not name a record file.
  if (!is_record_id(session_id)) return Result<Transcript>::Err(kTranscriptNotFound);
  if (auto path = find_claude_transcript(claude_folders, session_id)) {
    return read_transcript_file(*path, RecordKind::kClaude, known_size);
  }
  if (codex_home) {
    if (auto path = find_codex_rollout_in(*codex_home, session_id)) {
      return read_transcript_file(*path, RecordKind::kCodex, known_size);
    }
  }
  return Result<Transcript>::Err(kTranscriptNotFound);
}

Result<Transcript> load_transcript(Core& core, std::string_view session_id, std::optional<uint64_t> known_size) {
  if (!is_record_id(session_id)) return Result<Transcript>::Err(kTranscriptNotFound);
  std::vector<std::string> folders;
  for (const ClaudeDir& d : claude_dirs(core)) folders.push_back(d.dir);
  return load_transcript_from(folders, codex_home(), session_id, known_size);
}

}  // namespace velmora
