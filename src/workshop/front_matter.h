// The front matter of Claude Code's sub-agent and skill files: the "---"
// block of "key: value" lines (with indented "- item" lists) that opens a
// markdown file. The workshop's listing reads it; the sub-agent writer keeps
// the lines of it that its form does not manage.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

struct FrontMatter {
  // (key, value) in file order, repeated keys included.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string body;

  // The value of the first pair with exactly this key; none when absent.
  const std::string* find(std::string_view key) const;
  // That value, or empty.
  std::string value(std::string_view key) const;
};

// Parses valid UTF-8 text. Leading U+FEFF are dropped; without an opening
// "---" line, or without the closing one, there are no pairs and the body is
// the text unchanged. Otherwise the body is what follows the closing line,
// lines joined by LF (CRs at line ends dropped), leading LFs removed. Pure.
FrontMatter parse_front_matter(std::string_view text);

// One value as a front matter writes it: trimmed, and a value enclosed in
// single quotes ('' for one quote) or double quotes (\" and \\) unquoted. No
// other escape is decoded. Pure.
std::string unquote_value(std::string_view value);

// The front-matter lines of an existing file that the workshop's form does
// not manage: every key other than name, description, tools, model and color,
// with the indented or blank lines under it, each ending in LF. Empty when the
// file has no closed front matter. Invalid UTF-8 is read lossily. Pure.
std::string keep_extra_front_matter(std::string_view bytes);

}  // namespace velmora
