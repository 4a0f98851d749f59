/*
 * Reads the "---" block of a markdown file in two independent ways. parse_front_matter decodes it
 * into keys, unquoted values and a body for display, while keep_extra_front_matter copies the
 * unmanaged lines as text so that a rewrite does not reformat them. Both need a closing fence
 * before they return anything from the block.
 */
#include "workshop/front_matter.h"

#include <array>

#include "util/text_lines.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kFence = "---";
// These have to match the keys render_agent_file writes. One written there but missing here would
// be carried over as well and stand twice in the file after an edit.
constexpr std::array<std::string_view, 5> kManagedKeys = {"name", "description", "tools", "model", "color"};

std::string_view without_boms(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

bool is_fence(std::string_view line) { return trim_unicode(line) == kFence; }

bool starts_indented(std::string_view line) { return !line.empty() && (line.front() == ' ' || line.front() == '\t'); }

// The search goes on after each match and does not look at inserted text again, so "''''" becomes
// "''". `from` must not be empty, or the position would never advance.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  for (;;) {
    const auto at = s.find(from, i);
    if (at == std::string::npos) break;
    out.append(s, i, at - i);
    out += to;
    i = at + from.size();
  }
  out.append(s, i, std::string::npos);
  return out;
}

}  // namespace

const std::string* FrontMatter::find(std::string_view key) const {
  for (const auto& [k, v] : pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string FrontMatter::value(std::string_view key) const {
  const std::string* v = find(key);
  return v != nullptr ? *v : std::string();
}

std::string unquote_value(std::string_view value) {
  const std::string_view s = trim_unicode(value);
  if (s.size() < 2) return std::string(s);
  const std::string inner(s.substr(1, s.size() - 2));
  if (s.front() == '\'' && s.back() == '\'') return replace_all(inner, "''", "'");
  // Quotes are decoded before backslashes. The inner text \\\" first becomes \\" and then \",
  // which is what quote_description had encoded.
  if (s.front() == '"' && s.back() == '"') return replace_all(replace_all(inner, "\\\"", "\""), "\\\\", "\\");
  return std::string(s);
}

FrontMatter parse_front_matter(std::string_view text) {
  const std::string_view t = without_boms(text);
  FrontMatter unparsed{{}, std::string(t)};
  std::string_view first = t.substr(0, t.find('\n'));
  if (first.size() != t.size() && first.ends_with('\r')) first.remove_suffix(1);
  if (!is_fence(first)) return unparsed;

  const std::vector<std::string_view> lines = split_lines(t);
  FrontMatter fm;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (is_fence(line)) {
      std::string body;
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        if (j > i + 1) body += '\n';
        body += lines[j];
      }
      const auto start = body.find_first_not_of('\n');
      fm.body = start == std::string::npos ? std::string() : body.substr(start);
      return fm;
    }
    if (!fm.pairs.empty() && starts_indented(line)) {
      const std::string_view rest = trim_unicode_start(line);
      if (rest.starts_with("- ")) {
        const std::string item = unquote_value(rest.substr(2));
        std::string& last = fm.pairs.back().second;
        // List items join into one comma-separated value: "tools:" followed by "  - Read" and "  -
        // Bash" starts empty, becomes "Read" and ends as "Read, Bash".
        last = last.empty() ? item : last + ", " + item;
        continue;
      }
    }
    // The first colon divides the line, so "description: use: x" has the value "use: x". Lines
    // without one are passed over.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && !starts_indented(line)) {
      fm.pairs.emplace_back(std::string(trim_unicode(line.substr(0, colon))), unquote_value(line.substr(colon + 1)));
    }
  }
  // The closing fence never came, so the pairs gathered so far are dropped and the text is
  // returned as body.
  return unparsed;
}

std::string keep_extra_front_matter(std::string_view bytes) {
  const std::string text = utf8_lossy(without_boms(bytes));
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty() || !is_fence(lines.front())) return {};
  std::string kept;
  bool previous_kept = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (is_fence(line)) return kept;
    bool keep = false;
    if (starts_indented(line) || is_blank(line)) {
      // Such a line shares the fate of the one above it: items under "tools:" go with that key,
      // while those under an unmanaged key stay.
      keep = previous_kept;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view key = trim_unicode(line.substr(0, colon));
      keep = !key.empty();
      for (std::string_view managed : kManagedKeys) {
        if (key == managed) keep = false;
      }
    }
    if (keep) {
      kept += line;
      kept += '\n';
    }
    previous_kept = keep;
  }
  return {};
}

}  // namespace velmora
