/*
 * Checks how the claude and codex command-line programs are located, using small file trees built
 * in temporary folders. A table of cases sets PATH, HOME and CODEX_HOME for each row, runs one of
 * the two finders and compares the path it returns. Where a row expects nothing from its own tree,
 * the expected value comes from the machine's real /usr/local/bin, so the tests hold whether or
 * not the programs are installed there. Environment and working folder belong to the whole
 * process, so these tests cannot run in parallel threads.
 */
#include "proc/agent_cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// One entry of a fixture tree under the test's root folder.
struct Entry {
  // kExec and kPlain write the same script and differ only in the execute bit, so a row using both
  // tests that bit alone.
  enum Kind { kExec, kPlain, kDir, kLink } kind;
  std::string path;    // below the root
  std::string target;  // for kLink: below the root (need not exist)
};

// Missing parent folders are created along the way, so entries can be listed without them. A
// link's target has to come earlier in the list only if something needs it to exist at that
// moment; creating the link does not.
void make_entry(const std::string& root, const Entry& e) {
  const std::string path = root + "/" + e.path;
  fs::create_directories(fs::path(path).parent_path());
  switch (e.kind) {
    case Entry::kExec:
    case Entry::kPlain:
      write_text(path, "#!/bin/sh\n");
      ::chmod(path.c_str(), e.kind == Entry::kExec ? 0755 : 0644);
      break;
    case Entry::kDir:
      fs::create_directories(path);
      break;
    case Entry::kLink:
      // The target is made absolute, so the link does not depend on its own depth in the tree.
      fs::create_symlink(root + "/" + e.target, path);
      break;
  }
}

// What the fixed system folder holds on this machine, so that a row expecting
// "nothing found" states what the search really ends with.
std::optional<std::string> system_fallback(const std::string& name) {
  // The finders' last resort lies outside the test's control. Asking is_cli_candidate applies the
  // same rules as the code under test, so a folder or a non-executable file there does not count.
  const std::string path = "/usr/local/bin/" + name;
  if (is_cli_candidate(path)) return path;
  return std::nullopt;
}

// The last two both call find_codex_cli, with the name "codex" or "claude"; the folders searched
// belong to the finder, not to the name.
enum class Lookup { kClaude, kCodexName, kCodexNameClaude };

struct Case {
  const char* label;
  std::vector<Entry> entries;
  std::vector<std::string> path;  // PATH entries; "@x" stands for root/x
  Lookup lookup;
  std::optional<std::string> expected;  // below the root; none: the system fallback
};

class AgentCliTest : public ::testing::Test {
 protected:
  // The tests overwrite these variables in their own process, so each one they set has to be
  // listed here.
  EnvGuard env_{"PATH", "HOME", "CODEX_HOME"};
  TempDir root_;
};

TEST_F(AgentCliTest, LookupOrderAndCandidateRules) {
  const std::vector<Case> cases = {
      {"a PATH folder wins over the home folder's .local/bin",
       {{Entry::kExec, "p1/claude", ""}, {Entry::kExec, "home/.local/bin/claude", ""}},
       {"@p1"}, Lookup::kClaude, "p1/claude"},
      {"a folder named claude is skipped and the search goes on",
       {{Entry::kDir, "p1/claude", ""}, {Entry::kExec, "p2/claude", ""}},
       {"@p1", "@p2"}, Lookup::kClaude, "p2/claude"},
      {"a file without the execute bit is not a candidate",
       {{Entry::kPlain, "p1/claude", ""}, {Entry::kExec, "p2/claude", ""}},
       {"@p1", "@p2"}, Lookup::kClaude, "p2/claude"},
      {"a non-executable codex is not found either",
       {{Entry::kPlain, "p1/codex", ""}},
       {"@p1"}, Lookup::kCodexName, std::nullopt},
      {"a link to an executable passes",
       {{Entry::kExec, "real/claude-1.0", ""}, {Entry::kLink, "p1/claude", "real/claude-1.0"}},
       {"@p1"}, Lookup::kClaude, "p1/claude"},
      {"a dangling link fails and the search goes on",
       {{Entry::kLink, "p1/claude", "gone"}, {Entry::kExec, "home/.claude/local/claude", ""}},
       {"@p1"}, Lookup::kClaude, "home/.claude/local/claude"},
      {"home folders in order: .local/bin before .claude/local",
       {{Entry::kExec, "home/.claude/local/claude", ""}, {Entry::kExec, "home/.local/bin/claude", ""}},
       {}, Lookup::kClaude, "home/.local/bin/claude"},
      {"~/.npm-global/bin is searched for claude",
       {{Entry::kExec, "home/.npm-global/bin/claude", ""}},
       {}, Lookup::kClaude, "home/.npm-global/bin/claude"},
      {"claude only under ~/.codex/bin: the claude lookup misses it",
       {{Entry::kExec, "home/.codex/bin/claude", ""}},
       {}, Lookup::kClaude, std::nullopt},
      {"... and the codex lookup with the name claude finds it",
       {{Entry::kExec, "home/.codex/bin/claude", ""}},
       {}, Lookup::kCodexNameClaude, "home/.codex/bin/claude"},
      {"codex: PATH, then .local/bin before .codex/bin before .npm-global/bin",
       {{Entry::kExec, "home/.npm-global/bin/codex", ""}, {Entry::kExec, "home/.codex/bin/codex", ""}},
       {"@empty"}, Lookup::kCodexName, "home/.codex/bin/codex"},
      {"codex in ~/.npm-global/bin",
       {{Entry::kExec, "home/.npm-global/bin/codex", ""}},
       {}, Lookup::kCodexName, "home/.npm-global/bin/codex"},
      {"CODEX_HOME is not consulted",
       {{Entry::kExec, "elsewhere/bin/codex", ""}},
       {}, Lookup::kCodexName, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new tree for every row, so that a file from one row cannot satisfy the next.
    TempDir root;
    for (const Entry& e : c.entries) make_entry(root.path(), e);
    fs::create_directories(root.sub("home"));
    std::string path_value;
    for (const std::string& p : c.path) {
      if (!path_value.empty()) path_value += ":";
      // With the root at /t, {"@p1", "@p2"} becomes "/t/p1:/t/p2". An empty list gives an empty
      // PATH, which leaves the home folders and the system folder; "@empty" names a folder that is
      // never created.
      path_value += p.starts_with("@") ? root.sub(p.substr(1)) : p;
    }
    env_.set("PATH", path_value);
    env_.set("HOME", root.sub("home"));
    // Points at the tree's "elsewhere" folder in every row, so a finder that did consult the
    // variable would return the codex planted there.
    env_.set("CODEX_HOME", root.sub("elsewhere"));
    std::optional<std::string> found;
    std::string name = "claude";
    switch (c.lookup) {
      case Lookup::kClaude: found = find_claude_cli(); break;
      // The assignment inside the call also updates `name`, which the system fallback below needs
      // to look for the same program.
      case Lookup::kCodexName: found = find_codex_cli(name = "codex"); break;
      case Lookup::kCodexNameClaude: found = find_codex_cli(name); break;
    }
    const std::optional<std::string> expected =
        c.expected ? std::optional<std::string>(root.sub(*c.expected)) : system_fallback(name);
    EXPECT_EQ(found, expected);
  }
}

// Empty and relative PATH entries name the working folder; a `claude` planted
// there must never be the one the app starts.
TEST_F(AgentCliTest, EmptyAndRelativePathEntriesAreIgnored) {
  make_entry(root_.path(), {Entry::kExec, "work/claude", ""});
  make_entry(root_.path(), {Entry::kExec, "work/bin/codex", ""});
  make_entry(root_.path(), {Entry::kExec, "good/claude", ""});
  fs::create_directories(root_.sub("home"));
  env_.set("HOME", root_.sub("home"));
  const fs::path before = fs::current_path();
  // From here an empty entry or "." would lead to work/claude, and "bin" to work/bin/codex.
  fs::current_path(root_.sub("work"));

  env_.set("PATH", ":.:bin:" + root_.sub("good"));
  EXPECT_EQ(find_claude_cli(), root_.sub("good/claude"));
  // The only planted codex is reachable through the relative entry alone, so just the system
  // folder may still supply one.
  EXPECT_EQ(find_codex_cli("codex"), system_fallback("codex"));
  env_.set("PATH", "");
  EXPECT_EQ(find_claude_cli(), system_fallback("claude"));
  EXPECT_EQ(absolute_path_dirs(), std::vector<std::string>{});
  // Splits into "/a", "", "b", "/c/" and "". The two absolute entries stay, in order and with the
  // trailing slash untouched.
  env_.set("PATH", "/a::b:/c/:");
  EXPECT_EQ(absolute_path_dirs(), (std::vector<std::string>{"/a", "/c/"}));

  // The checks since the change are all EXPECT, which do not return early, so the old folder is
  // restored before the temporary one goes away.
  fs::current_path(before);
}

// A new installation is found by the next call, with nothing cached.
TEST_F(AgentCliTest, EveryCallSearchesAgain) {
  fs::create_directories(root_.sub("home"));
  fs::create_directories(root_.sub("p"));
  env_.set("HOME", root_.sub("home"));
  env_.set("PATH", root_.sub("p"));
  // This first miss matters: a finder that remembered it would fail the second lookup.
  EXPECT_EQ(find_codex_cli("codex"), system_fallback("codex"));
  make_entry(root_.path(), {Entry::kExec, "p/codex", ""});
  EXPECT_EQ(find_codex_cli("codex"), root_.sub("p/codex"));
}

}  // namespace
}  // namespace velmora
