/*
 * Builds two views of what changed: a repository's uncommitted git state, and the edits an agent's
 * tool calls made, grouped by prompt. For the first, working_tree_diff runs git for the patch text
 * and for a path listing of the same diff, and parse_unified_diff walks both together, so the
 * listing has to keep the order of the patches. Untracked files are then read from disk and added
 * as single hunks of '+' lines before the totals are summed. For the second, change_turns makes
 * one pass over the transcript lines, keeping index ranges so that a later error result can mark
 * the edits of its call. Two further functions turn the results into JSON.
 */
#include "timeline/changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "proc/git_runner.h"
#include "util/clock.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// The diff and untracked-file limits count bytes (2 MiB and 200 KiB), while the error limit counts
// characters. The line limit applies to one file across all its hunks, not to each hunk.
constexpr std::size_t kDiffLimit = 2'097'152;
constexpr std::size_t kLinesPerFile = 3000;
constexpr std::size_t kUntrackedNames = 200;
constexpr std::size_t kUntrackedBytes = 204'800;
constexpr std::size_t kErrorChars = 300;
constexpr char kNoBranch[] = "(첫 커밋 전)";
constexpr char kNewFile[] = "새 파일";

// The views point into the given text, which must outlive them. A final line feed adds no empty
// last line, but blank lines inside the text are kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view l = text.substr(i, j - i);
    if (l.ends_with('\r')) l.remove_suffix(1);
    out.push_back(l);
    i = j + 1;
  }
  return out;
}

// Runs of spaces and tabs count as one separator, so no empty word comes out. The words are views
// into the line.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Line numbers stop at the largest value instead of wrapping to 0, since a hunk header may already
// start there.
uint32_t bump(uint32_t v) { return v == UINT32_MAX ? v : v + 1; }

// A git run of the diff; errors cut to 300 characters.
Result<std::string> git_output(RepoGit& git, const std::vector<std::string>& args) {
  Result<std::string> r = git.run(args);
  if (r.ok()) return r;
  return Result<std::string>::Err(std::string(utf8_prefix(r.error(), kErrorChars)));
}

// Fills in an untracked file as one hunk of added lines. Anything that is not a readable regular
// text file gets the binary flag and no hunk; one over the byte limit gets the truncated flag and
// no hunk. An empty file still gets its hunk, with no lines in it.
void untracked_file(const std::string& root, FileChange& f) {
  const std::string path = root + "/" + f.path;
  struct stat st;
  // Never through a link: a link in the work tree may point anywhere.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    f.binary = true;
    return;
  }
  if (static_cast<uint64_t>(st.st_size) > kUntrackedBytes) {
    f.truncated = true;
    return;
  }
  // The path can be replaced between the lstat and this open. O_NOFOLLOW makes the open fail on a
  // link put there, and O_NONBLOCK keeps it from hanging on a FIFO.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  std::string bytes;
  bool failed = !fd.valid();
  while (!failed) {
    char buf[65536];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kUntrackedBytes) {  // grew since it was measured
      f.truncated = true;
      return;
    }
  }
  // A NUL byte is the test for binary content. It has to run on the raw bytes, before they are
  // converted to UTF-8 text.
  if (failed || bytes.find('\0') != std::string::npos) {
    f.binary = true;
    return;
  }
  const std::string text = utf8_lossy(bytes);
  Hunk h{kNewFile, {}};
  uint32_t n = 0;
  for (const std::string_view l : lines_of(text)) {
    // The check comes before the push, so a file of exactly 3000 lines is whole, while one of 3001
    // keeps 3000, is marked truncated and counts 3000 added lines.
    if (h.lines.size() == kLinesPerFile) {
      f.truncated = true;
      break;
    }
    h.lines.push_back(HunkLine{'+', std::nullopt, ++n, std::string(l)});
  }
  f.added = static_cast<uint32_t>(h.lines.size());
  f.hunks.push_back(std::move(h));
}

// A line missing from one side gets an explicit null there, so the key is present on every line.
OJson opt_json(const std::optional<uint32_t>& v) { return v ? OJson(*v) : OJson(nullptr); }

// The edits one tool call makes.
std::vector<FileEdit> edits_of(const std::string& name, const Json& input) {
  // The limits are in characters, and clip_bytes adds its note after them, so a clipped text is
  // somewhat longer than its limit.
  const auto text = [&](const Json& o, const char* key, std::size_t limit) {
    return clip_bytes(text_at(o, key), limit);
  };
  std::vector<FileEdit> out;
  if (name == "Edit") {
    out.push_back({"Edit", text_at(input, "file_path"), text(input, "old_string", 8000), text(input, "new_string", 8000), false});
  } else if (name == "Write") {
    // A Write carries no earlier content, so the old text stays empty and the whole content stands
    // as new.
    out.push_back({"Write", text_at(input, "file_path"), "", text(input, "content", 12000), false});
  } else if (name == "MultiEdit") {
    const auto edits = input.is_object() ? input.find("edits") : input.end();
    if (input.is_object() && edits != input.end() && edits->is_array()) {
      // At most 20 edits of 4000 characters a side are kept, which bounds one call at about
      // 160,000 characters of text.
      for (std::size_t i = 0; i < edits->size() && i < 20; ++i) {
        const Json& e = (*edits)[i];
        out.push_back({"MultiEdit", text_at(input, "file_path"), text(e, "old_string", 4000), text(e, "new_string", 4000), false});
      }
    }
  } else if (name == "NotebookEdit") {
    out.push_back({"NotebookEdit", text_at(input, "notebook_path"), "", text(input, "new_source", 8000), false});
  }
  return out;
}

// A path as git writes it in a "diff --git" line: as it is, or in double
// quotes with C escapes when it holds a quote, a backslash or a control
// character (core.quotepath is off, so other bytes stay as they are).
std::string git_quoted(const std::string& path) {
  const bool plain = std::none_of(path.begin(), path.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '"' || c == '\\' || c < 0x20 || c == 0x7f;
  });
  if (plain) return path;
  std::string out = "\"";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Other control bytes become a backslash and three octal digits, two bits and then three
          // and three: 0x1f gives \037 and 0x7f gives \177.
          const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                 static_cast<char>('0' + (c & 7))};
          out.append(digits, sizeof digits);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Whether the rest of a "diff --git " line names this entry.
bool header_names(std::string_view rest, const DiffPath& p) {
  // Only renames and copies have an old path; for other entries both sides of the header carry the
  // same name. Each side is quoted on its own, so one may be in quotes and the other not.
  const std::string& old_path = p.old_path.empty() ? p.path : p.old_path;
  return rest == git_quoted("a/" + old_path) + " " + git_quoted("b/" + p.path);
}

// The path of the file a "diff --git " line opens. The -z listing is in the
// diff's order; a type change gets two patches (removal and addition) for
// its one entry, and an entry without a patch of its own is passed over.
std::string header_path(std::string_view rest, const std::vector<DiffPath>& paths, std::size_t& next) {
  constexpr std::size_t kLookAhead = 64;
  // The search starts at the cursor and moves it past the match, so entries skipped on the way are
  // not tried again by this loop. The window of 64 bounds the work when a header matches nothing,
  // and the cursor then stays put.
  for (std::size_t j = next; j < paths.size() && j < next + kLookAhead; ++j) {
    if (header_names(rest, paths[j])) {
      next = j + 1;
      return paths[j].path;
    }
  }
  // The second patch of a type change finds its entry already consumed, so the entry just before
  // the cursor is tried once more.
  if (next > 0 && paths[next - 1].status == 'T' && header_names(rest, paths[next - 1])) return paths[next - 1].path;
  // Without a match the split is a guess at the last " b/": "a/x.c b/x.c" gives "x.c". With no
  // such mark the whole rest serves as the path.
  const std::size_t b = rest.rfind(" b/");
  return std::string(b == std::string_view::npos ? rest : rest.substr(b + 3));
}

}  // namespace

std::vector<DiffPath> parse_name_status_z(std::string_view out) {
  std::vector<DiffPath> paths;
  std::vector<std::string_view> fields;
  for (std::size_t i = 0; i < out.size();) {
    std::size_t j = out.find('\0', i);
    if (j == std::string_view::npos) j = out.size();
    fields.push_back(out.substr(i, j - i));
    i = j + 1;
  }
  // A record is a status field followed by one path, or by two for a rename or copy: "R100",
  // "old", "new" gives status 'R' with the score dropped. A record cut short at the end of the
  // output is discarded.
  for (std::size_t i = 0; i < fields.size();) {
    const std::string_view status = fields[i++];
    if (status.empty()) continue;
    DiffPath p;
    p.status = status[0];
    const bool two = p.status == 'R' || p.status == 'C';
    if (i + (two ? 1 : 0) >= fields.size()) break;
    if (two) p.old_path = std::string(fields[i++]);
    p.path = std::string(fields[i++]);
    paths.push_back(std::move(p));
  }
  return paths;
}

uint32_t parse_hunk_range(std::optional<std::string_view> word) {
  if (!word || word->size() <= 1) return 1;
  // The sign is dropped first, then everything from the comma on, so "-12,5" becomes "12,5" and
  // then "12".
  std::string_view w = word->substr(1);
  w = w.substr(0, w.find(','));
  if (w.starts_with('+')) w.remove_prefix(1);
  if (w.empty()) return 1;
  uint64_t v = 0;
  for (const char c : w) {
    if (c < '0' || c > '9') return 1;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit value far from overflow however long the word is.
    if (v > UINT32_MAX) return 1;
  }
  return static_cast<uint32_t>(v);
}

std::string clip_bytes(std::string_view text, std::size_t limit) {
  // Length and cut are both in characters despite the name, so a multibyte character is not split.
  // A text three characters over the limit ends with a note counting 3.
  const std::size_t n = utf8_length(text);
  if (n <= limit) return std::string(text);
  std::string out(utf8_prefix(text, limit));
  out += "\n… (" + std::to_string(n - limit) + "자 더)";
  return out;
}

void parse_unified_diff(std::string_view text, std::vector<FileChange>& files, const std::vector<DiffPath>& paths) {
  // Points at the last element of the list and is set anew after each push_back, because growing
  // the vector may move its elements.
  FileChange* f = nullptr;
  std::size_t recorded = 0;
  std::size_t next_path = 0;
  uint32_t old_no = 1, new_no = 1;
  for (const std::string_view line : lines_of(text)) {
    if (line.starts_with("diff --git ")) {
      FileChange fresh;
      fresh.path = header_path(line.substr(11), paths, next_path);
      fresh.status = "M";
      files.push_back(std::move(fresh));
      f = &files.back();
      recorded = 0;
      continue;
    }
    // Text before the first file header belongs to no file and is dropped.
    if (f == nullptr) continue;
    if (line.starts_with("new file mode")) {
      f->status = "A";
      continue;
    }
    if (line.starts_with("deleted file mode")) {
      f->status = "D";
      continue;
    }
    if (line.starts_with("rename to ")) {
      f->status = "R";
      f->path = std::string(line.substr(10));
      continue;
    }
    if (line.starts_with("Binary files ")) {
      f->binary = true;
      continue;
    }
    // Content lines inside a hunk start with a space, '+' or '-', so file text that itself begins
    // with "@@" or "diff --git " is not taken for a header.
    if (line.starts_with("@@")) {
      const std::vector<std::string_view> w = words_of(line);
      // "@@ -12,5 +14,6 @@" starts the counters at 12 and 14. A context line takes both and moves
      // both on, a removed line only the old one, an added line only the new one.
      old_no = parse_hunk_range(w.size() > 1 ? std::optional(w[1]) : std::nullopt);
      new_no = parse_hunk_range(w.size() > 2 ? std::optional(w[2]) : std::nullopt);
      f->hunks.push_back(Hunk{std::string(line), {}});
      continue;
    }
    // Skips the "index", "---" and "+++" lines ahead of the first hunk; without this the last two
    // would be counted as a removed and an added line.
    if (f->hunks.empty()) continue;
    // Past the limit, later hunks still get their headers but no lines, and the added and removed
    // counts cover the recorded lines only.
    if (recorded >= kLinesPerFile) {
      f->truncated = true;
      continue;
    }
    const char k = line.empty() ? '\0' : line[0];
    std::vector<HunkLine>& out = f->hunks.back().lines;
    if (k == ' ') {
      out.push_back(HunkLine{' ', old_no, new_no, std::string(line.substr(1))});
      old_no = bump(old_no);
      new_no = bump(new_no);
    } else if (k == '-') {
      out.push_back(HunkLine{'-', old_no, std::nullopt, std::string(line.substr(1))});
      old_no = bump(old_no);
      ++f->removed;
    } else if (k == '+') {
      out.push_back(HunkLine{'+', std::nullopt, new_no, std::string(line.substr(1))});
      new_no = bump(new_no);
      ++f->added;
    } else {
      continue;
    }
    ++recorded;
  }
}

Result<GitChanges> working_tree_diff(const std::string& folder) {
  // The runner refuses an empty folder, in which git would run wherever the
  // app happens to stand.
  RepoGit git(folder);
  const Result<std::string> top = git.run({"rev-parse", "--show-toplevel"});
  if (!top.ok()) return Result<GitChanges>::Err(kNotARepository);
  GitChanges g;
  g.root = std::string(trim_unicode(*top));
  const Result<std::string> branch = git_output(git, {"rev-parse", "--abbrev-ref", "HEAD"});
  // HEAD cannot be resolved before the first commit, and a failure here only changes the label;
  // the diff goes on.
  g.branch = branch.ok() ? std::string(trim_unicode(*branch)) : kNoBranch;
  const std::vector<std::string> common = {"--no-color", "--no-ext-diff"};
  // The prefixes are fixed so that the user's diff.noprefix or
  // diff.mnemonicPrefix cannot change how the file lines read.
  const std::vector<std::string> patch = {"--unified=3", "--src-prefix=a/", "--dst-prefix=b/"};
  const auto diff = [&](std::vector<std::string> head) {
    head.insert(head.end(), common.begin(), common.end());
    head.insert(head.end(), patch.begin(), patch.end());
    return git_output(git, head);
  };
  // The same diff's paths, NUL-separated and unquoted: the file lines of a
  // patch cannot tell "a/x b/y.txt b/x b/y.txt" apart on their own.
  const auto names = [&](std::vector<std::string> head, std::vector<DiffPath>& into) {
    head.insert(head.end(), common.begin(), common.end());
    head.insert(head.end(), {"--name-status", "-z"});
    if (Result<std::string> listed = git_output(git, head); listed.ok()) {
      for (DiffPath& p : parse_name_status_z(*listed)) into.push_back(std::move(p));
    }
  };
  std::string text;
  std::vector<DiffPath> paths;
  if (Result<std::string> d = diff({"diff", "HEAD", "-M"}); d.ok()) {
    text = std::move(*d);
    names({"diff", "HEAD", "-M"}, paths);
  } else {
    // A diff against HEAD fails while there is no commit. The staged patches then come before the
    // unstaged ones, and the listings are appended in that same order, as the cursor in
    // header_path needs. A file in both diffs appears twice.
    const Result<std::string> staged = diff({"diff", "--cached"});
    const Result<std::string> unstaged = diff({"diff"});
    text = (staged.ok() ? *staged : std::string()) + (unstaged.ok() ? *unstaged : std::string());
    if (staged.ok()) names({"diff", "--cached"}, paths);
    if (unstaged.ok()) names({"diff"}, paths);
  }
  if (text.size() > kDiffLimit) {
    // The cut falls between characters but may land inside a line, whose first part is still
    // parsed. This flag speaks of the diff text as a whole; each file has its own for the line
    // limit.
    text.resize(utf8_prefix_bytes(text, kDiffLimit).size());
    g.truncated = true;
  }
  parse_unified_diff(text, g.files, paths);
  // The whole repository's untracked files, as the diff covers the whole
  // repository, named from its top folder so that a session working in a
  // subfolder looks each one up under the root where it lives.
  if (const Result<std::string> others =
          git_output(git, {"ls-files", "--others", "--exclude-standard", "--full-name", "-z", "--", ":/"});
      others.ok()) {
    std::size_t taken = 0;
    std::size_t i = 0;
    const std::string& s = *others;
    // Names are split on NUL because a file name may hold a line feed. The cap on names, with the
    // byte limit on each file, bounds how much is read from disk.
    while (i < s.size() && taken < kUntrackedNames) {
      std::size_t j = s.find('\0', i);
      if (j == std::string::npos) j = s.size();
      if (j > i) {
        FileChange f;
        f.path = s.substr(i, j - i);
        f.status = "?";
        untracked_file(g.root, f);
        g.files.push_back(std::move(f));
        ++taken;
      }
      i = j + 1;
    }
  }
  // Summed last, so that the totals take in the untracked files too.
  for (const FileChange& f : g.files) {
    g.added += f.added;
    g.removed += f.removed;
  }
  return Result<GitChanges>::Ok(std::move(g));
}

OJson git_changes_json(const GitChanges& g) {
  OJson files = OJson::array();
  for (const FileChange& f : g.files) {
    OJson hunks = OJson::array();
    for (const Hunk& h : f.hunks) {
      OJson lines = OJson::array();
      for (const HunkLine& l : h.lines) {
        OJson o = OJson::object();
        o["k"] = std::string(1, l.k);
        o["old"] = opt_json(l.old_no);
        o["new"] = opt_json(l.new_no);
        o["text"] = l.text;
        lines.push_back(std::move(o));
      }
      OJson ho = OJson::object();
      ho["header"] = h.header;
      ho["lines"] = std::move(lines);
      hunks.push_back(std::move(ho));
    }
    OJson o = OJson::object();
    o["path"] = f.path;
    o["status"] = f.status;
    o["added"] = f.added;
    o["removed"] = f.removed;
    o["binary"] = f.binary;
    o["truncated"] = f.truncated;
    o["hunks"] = std::move(hunks);
    files.push_back(std::move(o));
  }
  OJson out = OJson::object();
  out["root"] = g.root;
  out["branch"] = g.branch;
  out["files"] = std::move(files);
  out["added"] = g.added;
  out["removed"] = g.removed;
  out["truncated"] = g.truncated;
  return out;
}

std::vector<ChangeTurn> change_turns(std::string_view text) {
  // Remembers which edits a tool call produced, as a turn index and a range within that turn's
  // edits. Indexes stay valid while both vectors grow, where pointers would not.
  struct Call {
    std::string id;
    std::size_t turn;
    std::size_t from;
    std::size_t count;
  };
  std::vector<ChangeTurn> turns;
  std::vector<Call> calls;
  for (const std::string_view line : lines_of(text)) {
    const Json v = parse_json_or_discarded(line);
    if (!v.is_object()) continue;
    // Entries marked as a sidechain are left out entirely, so neither their prompts nor their
    // edits appear in the turns.
    if (const auto side = v.find("isSidechain"); side != v.end() && *side == true) continue;
    const std::string type = text_at(v, "type");
    if (type != "user" && type != "assistant") continue;
    const std::string* stamp = text_ptr_at(v, "timestamp");
    const std::optional<int64_t> parsed = stamp ? parse_rfc3339_ms(*stamp) : std::nullopt;
    // A missing, unreadable or non-positive time becomes 0.
    const uint64_t ts = parsed && *parsed > 0 ? static_cast<uint64_t>(*parsed) : 0;
    const Json::json_pointer content_at("/message/content");
    const Json content = v.contains(content_at) ? v.at(content_at) : Json(nullptr);
    if (type == "user") {
      std::optional<std::string> prompt;
      if (content.is_string()) {
        prompt = content.get<std::string>();
      } else if (content.is_array()) {
        for (const Json& item : content) {
          if (!item.is_object() || text_at(item, "type") != "text") continue;
          if (const std::string* t = text_ptr_at(item, "text")) prompt = *t;
          // Only the first text item is looked at. A message holding nothing but tool results
          // therefore leaves the prompt unset and opens no turn.
          break;
        }
      }
      const auto meta = v.find("isMeta");
      const bool is_meta = meta != v.end() && *meta == true;
      if (prompt && !is_meta) {
        const std::string_view trimmed = trim_unicode(*prompt);
        // A prompt of blanks alone is still the user's turn: the edits after
        // it belong to it, not to the prompt before.
        if (trimmed.empty() || !trimmed.starts_with('<')) turns.push_back(ChangeTurn{clip_bytes(trimmed, 300), ts, {}});
      }
      if (content.is_array()) {
        for (const Json& item : content) {
          if (!item.is_object() || text_at(item, "type") != "tool_result") continue;
          const auto err = item.find("is_error");
          if (err == item.end() || *err != true) continue;
          const std::string id = text_at(item, "tool_use_id");
          // The result comes in a later user entry and is tied to its call by id. If a call made
          // edits 0 and 1 and the next call edit 2, an error for the first marks 0 and 1 and
          // leaves 2 alone.
          const auto call = std::find_if(calls.begin(), calls.end(), [&](const Call& c) { return c.id == id; });
          if (call == calls.end() || call->turn >= turns.size()) continue;
          // Only this call's own edits failed; later calls of the turn stand.
          std::vector<FileEdit>& edits = turns[call->turn].edits;
          for (std::size_t i = call->from; i < call->from + call->count && i < edits.size(); ++i) edits[i].failed = true;
        }
      }
      continue;
    }
    if (!content.is_array()) continue;
    for (const Json& item : content) {
      if (!item.is_object() || text_at(item, "type") != "tool_use") continue;
      const auto input = item.find("input");
      std::vector<FileEdit> edits = edits_of(text_at(item, "name"), input == item.end() ? Json(nullptr) : *input);
      if (edits.empty()) continue;
      // Text that starts in the middle of a conversation can hold edits before any prompt; they
      // are gathered under a placeholder turn with the time of this entry.
      if (turns.empty()) turns.push_back(ChangeTurn{"(이 부분 앞의 요청은 기록 끝부분 밖)", ts, {}});
      ChangeTurn& last = turns.back();
      if (const std::string* id = text_ptr_at(item, "id")) {
        // Must run before the edits are appended, since the current size is the index where this
        // call's range begins. A call without an id keeps its edits, but no error result can reach
        // them.
        calls.push_back(Call{*id, turns.size() - 1, last.edits.size(), edits.size()});
      }
      for (FileEdit& e : edits) last.edits.push_back(std::move(e));
    }
  }
  std::vector<ChangeTurn> out;
  // Turns without edits are passed over and do not use up the limit of 60. Moving them out is fine
  // because the list is not read again.
  for (auto it = turns.rbegin(); it != turns.rend() && out.size() < 60; ++it) {
    if (!it->edits.empty()) out.push_back(std::move(*it));
  }
  return out;
}

OJson change_turns_json(const std::vector<ChangeTurn>& turns) {
  OJson out = OJson::array();
  for (const ChangeTurn& t : turns) {
    OJson edits = OJson::array();
    for (const FileEdit& e : t.edits) {
      OJson o = OJson::object();
      o["tool"] = e.tool;
      o["file"] = e.file;
      o["old"] = e.old_text;
      o["new"] = e.new_text;
      o["failed"] = e.failed;
      edits.push_back(std::move(o));
    }
    OJson o = OJson::object();
    o["prompt"] = t.prompt;
    o["ts"] = t.ts;
    o["edits"] = std::move(edits);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace velmora
