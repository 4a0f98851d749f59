#include "timeline/cache.h"

#include "core/core.h"
#include "util/utf8.h"

namespace velmora {
namespace {

int64_t int_of(const OJson& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_integer()) return 0;
  return it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
}

}  // namespace

void update_timeline_cache(Core& core) {
  // The index is built by the timeline worker; nothing to scan here yet.
  (void)core;
}

FileIdx file_idx_from_json(const OJson& v) {
  FileIdx idx;
  if (!v.is_object()) return idx;
  idx.sid = text_at(v, "sid");
  idx.cwd = text_at(v, "cwd");
  idx.title = text_at(v, "title");
  idx.ai_title = text_at(v, "ai_title");
  idx.account = text_at(v, "account");
  idx.first = int_of(v, "first");
  idx.last = int_of(v, "last");
  auto ev = v.find("events");
  if (ev != v.end() && ev->is_array()) {
    for (const OJson& e : *ev) {
      if (!e.is_object()) continue;
      idx.events.push_back(Ev{text_at(e, "k"), text_at(e, "text")});
    }
  }
  return idx;
}

OJson file_idx_json(const FileIdx& idx) {
  OJson events = OJson::array();
  for (const Ev& e : idx.events) events.push_back(OJson{{"k", e.k}, {"text", e.text}});
  return OJson{{"sid", idx.sid},         {"cwd", idx.cwd},     {"title", idx.title},
               {"ai_title", idx.ai_title}, {"account", idx.account}, {"first", idx.first},
               {"last", idx.last},       {"events", std::move(events)}};
}

CacheFile cache_file_from_index(const HistoryIndex& index) {
  CacheFile out;
  out.version = index.version;
  for (const auto& [path, v] : index.files) out.files.emplace(path, file_idx_from_json(v));
  return out;
}

std::string clip_chars(std::string_view text, std::size_t limit) {
  const std::string clean = utf8_lossy(text);
  const std::string_view t = trim_unicode(clean);
  if (utf8_length(t) <= limit) return std::string(t);
  std::string out(utf8_prefix(t, limit));
  out += "…";
  return out;
}

}  // namespace velmora
