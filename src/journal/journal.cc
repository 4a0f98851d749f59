#include "journal/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "journal/redact.h"
#include "util/clock.h"
#include "util/fs.h"

namespace velmora {
namespace {

// Writes all of `line` to `fd`, going on after interruptions and short writes.
void write_all(int fd, std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

// Opened and closed for every entry, so a journal replaced by a rewrite (or by
// hand) is never written through a stale descriptor.
void append_line(const std::string& path, const Entry& entry) {
  std::string line;
  if (!write_decision_entry(entry, line)) return;
  line += '\n';
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  write_all(fd, line);
  ::close(fd);
}

std::string parent_dir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string journal_tmp_path(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot <= name_start) return path + ".jsonl.tmp";
  return path.substr(0, dot) + ".jsonl.tmp";
}

void append_decision_log(DecisionJournal& journal, Entry entry) {
  if (entry.key) entry.key = redact_secrets(*entry.key);
  if (!journal.path.empty()) append_line(journal.path, entry);
  journal.entries.push_back(std::move(entry));

  const uint64_t now = wall_now();
  const uint64_t since = now > journal.last_prune ? now - journal.last_prune : 0;
  if (since <= kJournalPruneEveryMs) return;

  journal.last_prune = now;
  const uint64_t cutoff = now > kJournalKeepMs ? now - kJournalKeepMs : 0;
  auto old = std::remove_if(journal.entries.begin(), journal.entries.end(),
                            [cutoff](const Entry& e) { return e.ts < cutoff; });
  if (old == journal.entries.end()) return;
  journal.entries.erase(old, journal.entries.end());
  rewrite_decision_log(journal);
}

void rewrite_decision_log(const DecisionJournal& journal) {
  if (journal.path.empty() || !journal.may_rewrite) return;
  // Only a missing folder is made: ensure_dir would also reset the bits of an
  // existing one.
  const std::string dir = parent_dir(journal.path);
  if (!dir.empty() && !is_dir(dir)) (void)ensure_dir(dir, 0700);  // the write below fails and says nothing either

  std::string text;
  for (const Entry& e : journal.entries) {
    if (write_decision_entry(e, text)) text += '\n';
  }
  // Failure leaves the old file in place; the next rewrite catches up.
  (void)write_file_atomic(journal.path, text, 0600, journal_tmp_path(journal.path));
}

}  // namespace velmora
