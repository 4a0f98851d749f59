#include "watcher/sess_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>

#include "platform/proc_info.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/unique_fd.h"

namespace velmora {

namespace {

enum class FieldType { kU32, kText, kU64 };

struct FieldSpec {
  const char* key;
  FieldType type;
  bool required;
};

// Declared order; the array form fills the fields by this index.
constexpr std::array<FieldSpec, 13> kFields = {{
    {"pid", FieldType::kU32, true},
    {"sessionId", FieldType::kText, true},
    {"cwd", FieldType::kText, false},
    {"procStart", FieldType::kText, false},
    {"startedAt", FieldType::kU64, false},
    {"kind", FieldType::kText, false},
    {"name", FieldType::kText, false},
    {"status", FieldType::kText, false},
    {"waitingFor", FieldType::kText, false},
    {"statusUpdatedAt", FieldType::kU64, false},
    {"updatedAt", FieldType::kU64, false},
    {"entrypoint", FieldType::kText, false},
    {"hostSessionId", FieldType::kText, false},
}};

int field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (key == kFields[i].key) return static_cast<int>(i);
  }
  return -1;
}

// A scalar value of one field; text and number are kept apart so the field's
// type decides what is accepted.
struct Value {
  bool present = false;  // null leaves it absent
  std::optional<std::string> text;
  std::optional<uint64_t> number;
};

// Streams the document once: keeps the 13 known fields' values, skips
// everything under unknown keys, and fails on the first thing that makes the
// file unacceptable (so a repeated key or a wrong type never reaches a field).
class SessSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  std::array<Value, 13> values;
  bool is_array = false;
  std::size_t array_len = 0;

  bool null() { return scalar(std::nullopt, std::nullopt, true); }
  bool boolean(bool) { return scalar(std::nullopt, std::nullopt, false); }
  bool number_integer(number_integer_t v) {
    // Only "-0" reaches here without being negative.
    if (v < 0) return scalar(std::nullopt, std::nullopt, false);
    return scalar(std::nullopt, static_cast<uint64_t>(v), false);
  }
  bool number_unsigned(number_unsigned_t v) { return scalar(std::nullopt, v, false); }
  bool number_float(number_float_t, const string_t&) { return scalar(std::nullopt, std::nullopt, false); }
  bool string(string_t& s) { return scalar(s, std::nullopt, false); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    return open_container();
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) {
      is_array = true;
      ++depth_;
      return true;
    }
    return open_container();
  }
  bool end_object() { return close_container(); }
  bool end_array() { return close_container(); }

  bool key(string_t& k) {
    if (depth_ != 1) return true;  // inside a skipped value
    if (!top_keys_.insert(k).second) return false;
    current_ = field_index(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // A value at depth 1 that is an object or array: allowed only as the value
  // of an unknown key, whose content is skipped.
  bool open_container() {
    if (depth_ == 1 && (is_array || current_ >= 0)) return false;
    current_ = -1;
    ++depth_;
    return true;
  }
  bool close_container() {
    --depth_;
    return true;
  }

  bool scalar(std::optional<std::string> text, std::optional<uint64_t> number, bool is_null) {
    if (depth_ == 0) return false;  // a bare scalar is no status file
    if (depth_ > 1) return true;    // inside a skipped value
    int index = -1;
    if (is_array) {
      if (array_len >= kFields.size()) return false;
      index = static_cast<int>(array_len++);
    } else {
      index = current_;
      current_ = -1;
      if (index < 0) return true;  // unknown key: any value
    }
    const FieldSpec& spec = kFields[static_cast<std::size_t>(index)];
    Value& v = values[static_cast<std::size_t>(index)];
    if (is_null) return !spec.required;
    switch (spec.type) {
      case FieldType::kText:
        if (!text) return false;
        v.text = std::move(text);
        break;
      case FieldType::kU32:
        if (!number || *number > UINT32_MAX) return false;
        v.number = number;
        break;
      case FieldType::kU64:
        if (!number) return false;
        v.number = number;
        break;
    }
    v.present = true;
    return true;
  }

  int depth_ = 0;
  int current_ = -1;  // field index of the key just read at depth 1; -1 unknown
  std::set<std::string> top_keys_;
};

std::optional<std::string> text_of(const Value& v) { return v.present ? v.text : std::nullopt; }
std::optional<uint64_t> number_of(const Value& v) { return v.present ? v.number : std::nullopt; }

// Reads the regular file `name` in the folder `dir_fd` whole when it holds at
// most `limit` bytes; none when it cannot be read, is longer, or is not a
// regular file (opening a FIFO without O_NONBLOCK would stall the watcher).
std::optional<std::string> read_bounded(int dir_fd, const char* name, std::size_t limit) {
  const UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // One byte more than the limit tells an oversized file apart; a file that
  // grew since fstat is still caught by the total.
  std::optional<std::string> out =
      read_fd(fd.get(), limit + 1, std::min(static_cast<std::size_t>(st.st_size), limit));
  if (!out || out->size() > limit) return std::nullopt;
  return out;
}

}  // namespace

std::optional<SessFile> parse_sess_file(std::string_view text) {
  SessSax sax;
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &sax, Json::input_format_t::json, true, false);
  } catch (...) {
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  if (sax.is_array && sax.array_len != kFields.size()) return std::nullopt;
  const auto& v = sax.values;
  if (!v[0].present || !v[1].present) return std::nullopt;
  SessFile f;
  f.pid = static_cast<uint32_t>(*v[0].number);
  f.session_id = *v[1].text;
  f.cwd = text_of(v[2]);
  f.proc_start = text_of(v[3]);
  f.started_at = number_of(v[4]);
  f.kind = text_of(v[5]);
  f.name = text_of(v[6]);
  f.status = text_of(v[7]);
  f.waiting_for = text_of(v[8]);
  f.status_updated_at = number_of(v[9]);
  f.updated_at = number_of(v[10]);
  f.entrypoint = text_of(v[11]);
  f.host_session_id = text_of(v[12]);
  return f;
}

SessionRow session_row_from(const SessFile& f, const std::string& account) {
  SessionRow r;
  r.session_id = f.session_id;
  r.cwd = f.cwd.value_or("");
  r.name = f.name.value_or("");
  r.kind = f.kind.value_or("");
  r.status = f.status.value_or("");
  r.waiting_for = f.waiting_for.value_or("");
  r.account = account;
  r.entrypoint = f.entrypoint.value_or("");
  if (f.host_session_id && f.host_session_id->size() >= 6 && f.host_session_id->starts_with("local_")) {
    r.host_session_id = *f.host_session_id;
  }
  r.last_update = f.status_updated_at ? *f.status_updated_at : f.updated_at.value_or(0);
  r.started_at = f.started_at.value_or(0);
  r.pid = f.pid;
  return r;
}

bool is_status_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

std::optional<std::vector<SessionRow>> read_session_files(const std::vector<ClaudeDir>& dirs) {
  std::optional<std::vector<SessionRow>> rows;
  for (const ClaudeDir& d : dirs) {
    const std::string folder = join_path(d.dir, "sessions");
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    const int dir_fd = ::dirfd(dir);
    if (!rows) rows.emplace();
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (!e) break;  // the end, or an error that ends this folder
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || !is_status_file_name(name)) continue;
      const auto text = read_bounded(dir_fd, e->d_name, kMaxSessFileBytes);
      if (!text) continue;
      const auto file = parse_sess_file(*text);
      if (!file || file->session_id.empty() || file->pid == 0) continue;
      const auto pid = static_cast<pid_t>(static_cast<int32_t>(file->pid));
      if (pid <= 0 || !process_alive(pid)) continue;
      rows->push_back(session_row_from(*file, d.label));
    }
    ::closedir(dir);
  }
  return rows;
}

}  // namespace velmora
