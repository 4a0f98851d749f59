// What a session changed: the working-tree diff of real repositories (every
// kind of change, an unborn HEAD, untracked size limits, a hostile
// configuration) and the agent's edits per prompt from a transcript.
#include "timeline/changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "timeline/git_fixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Path and status are matched together because one path can be listed twice, for example as D and
// A after a type change. The pointer leads into g.files and is null when nothing matches.
const FileChange* file_named(const GitChanges& g, const std::string& path, const std::string& status) {
  for (const FileChange& f : g.files) {
    if (f.path == path && f.status == status) return &f;
  }
  return nullptr;
}

class WorkingTreeDiff : public ::testing::Test {
 protected:
  WorkingTreeDiff() : git_(tmp_) {}
  // Creates missing parent folders and replaces the content. It does not touch the index, so
  // staging stays a separate step in each test.
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(repo_dir() + "/" + rel).parent_path());
    std::ofstream(repo_dir() + "/" + rel, std::ios::binary) << text;
  }
  std::string repo_dir() const { return tmp_.sub("repo"); }
  // Has to come before git_, whose constructor receives it.
  TempDir tmp_;
  GitEnv git_;
};

TEST_F(WorkingTreeDiff, EveryKindOfChangeAndTheUntrackedLimits) {
  GitRepo repo(git_, repo_dir());
  write("mod.txt", "a\nb\nc\n");
  write("gone.txt", "x\n");
  write("old-name.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
  // The length is given because the text starts with a NUL; without it the string would end up
  // empty.
  write("bin.dat", std::string("\0\1\2", 3));
  write("sub/keep.txt", "k\n");
  // Stages everything written so far, which is how the files other than mod.txt reach the base
  // commit.
  repo.git({"add", "."});
  repo.commit("mod.txt", "a\nb\nc\n", "base", 1'700'000'000);
  write("mod.txt", "a\nB\nc\nd\n");
  fs::remove(repo_dir() + "/gone.txt");
  repo.git({"mv", "old-name.txt", "new-name.txt"});
  // Eight of the nine lines stay the same, so git still finds the two names similar enough to
  // report a rename.
  write("new-name.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  write("bin.dat", std::string("\0\1\3", 3));
  write("staged.txt", "s1\ns2\n");
  repo.git({"add", "staged.txt", "new-name.txt"});
  write("sub/untracked.txt", "u1\nu2\n");
  // 204'800 is 200 * 1024, the largest untracked file whose content is shown. The next file is one
  // byte larger and comes back truncated, with no hunks.
  write("exact.txt", std::string(204'800, 'e'));
  write("over.txt", std::string(204'801, 'o'));
  write("nul.txt", std::string("a\0b", 3));
  write("empty.txt", "");
  fs::create_symlink("/etc/passwd", repo_dir() + "/link.txt");

  // The session works in a subfolder: untracked names still resolve.
  const Result<GitChanges> r = working_tree_diff(repo_dir() + "/sub");
  ASSERT_TRUE(r.ok()) << r.error();
  const GitChanges& g = *r;
  // The diff covers the whole repository although it was asked for from sub.
  EXPECT_EQ(g.root, repo_dir());
  EXPECT_EQ(g.branch, "main");
  EXPECT_FALSE(g.truncated);

  const FileChange* mod = file_named(g, "mod.txt", "M");
  ASSERT_NE(mod, nullptr);
  // The change from a, b, c to a, B, c, d takes out b and puts in B and d: two added, one removed.
  // With a and c as context the hunk has five lines.
  EXPECT_EQ(mod->added, 2u);
  EXPECT_EQ(mod->removed, 1u);
  ASSERT_EQ(mod->hunks.size(), 1u);
  // Just the ranges are compared, cut within the closing marker, because git may add a piece of
  // surrounding text after it.
  EXPECT_EQ(mod->hunks[0].header.substr(0, 14), "@@ -1,3 +1,4 @");
  const std::vector<HunkLine>& l = mod->hunks[0].lines;
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0].k, ' ');
  EXPECT_EQ(l[1].k, '-');
  EXPECT_EQ(l[1].old_no, 2u);
  // A removed line has no place in the new file, so it carries an old number and no new one.
  EXPECT_EQ(l[1].new_no, std::nullopt);
  EXPECT_EQ(l[2].k, '+');
  EXPECT_EQ(l[2].text, "B");
  // This is the added d, the fourth line of the new file; the removed b does not count towards new
  // numbers.
  EXPECT_EQ(l[4].new_no, 4u);
  EXPECT_NE(file_named(g, "gone.txt", "D"), nullptr);
  EXPECT_NE(file_named(g, "staged.txt", "A"), nullptr);
  const FileChange* moved = file_named(g, "new-name.txt", "R");
  ASSERT_NE(moved, nullptr);
  // Just the ninth line counts; the eight moved ones are not reported as added.
  EXPECT_EQ(moved->added, 1u);
  ASSERT_NE(file_named(g, "bin.dat", "M"), nullptr);
  EXPECT_TRUE(file_named(g, "bin.dat", "M")->binary);

  const FileChange* untracked = file_named(g, "sub/untracked.txt", "?");
  ASSERT_NE(untracked, nullptr);
  ASSERT_EQ(untracked->hunks.size(), 1u);
  EXPECT_EQ(untracked->hunks[0].header, "새 파일");
  EXPECT_EQ(untracked->added, 2u);
  EXPECT_EQ(untracked->hunks[0].lines[1].new_no, 2u);
  EXPECT_EQ(untracked->hunks[0].lines[1].text, "u2");
  EXPECT_EQ(file_named(g, "exact.txt", "?")->hunks.size(), 1u);
  const FileChange* over = file_named(g, "over.txt", "?");
  EXPECT_TRUE(over->truncated);
  EXPECT_TRUE(over->hunks.empty());
  EXPECT_TRUE(file_named(g, "nul.txt", "?")->binary);
  // An empty new file still gets its one hunk, without lines, which sets it apart from over.txt,
  // where the hunk is missing.
  const FileChange* empty = file_named(g, "empty.txt", "?");
  ASSERT_EQ(empty->hunks.size(), 1u);
  EXPECT_TRUE(empty->hunks[0].lines.empty());
  // A link is never followed: it shows as binary, not as /etc/passwd.
  const FileChange* link = file_named(g, "link.txt", "?");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->binary);
  EXPECT_TRUE(link->hunks.empty());
  // The total is checked against the sum over all files, so untracked ones have to be counted in
  // as well.
  uint32_t added = 0;
  for (const FileChange& f : g.files) added += f.added;
  EXPECT_EQ(g.added, added);
}

TEST_F(WorkingTreeDiff, AnUnbornHeadListsStagedThenUnstaged) {
  GitRepo repo(git_, repo_dir());
  write("a.txt", "1\n");
  repo.git({"add", "a.txt"});
  // The index keeps one line while the folder now has two, so the same path differs at both steps.
  write("a.txt", "1\n2\n");
  const Result<GitChanges> r = working_tree_diff(repo_dir());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->branch, "(첫 커밋 전)");
  // With no commit to compare against, a.txt appears twice: A for what is staged, then M for what
  // was changed since.
  ASSERT_EQ(r->files.size(), 2u);
  EXPECT_EQ(r->files[0].status, "A");
  EXPECT_EQ(r->files[1].status, "M");
  EXPECT_EQ(r->files[1].hunks[0].lines.back().new_no, 2u);
}

TEST_F(WorkingTreeDiff, OutsideARepositoryAndWithNoFolder) {
  fs::create_directories(tmp_.sub("plain"));
  EXPECT_EQ(working_tree_diff(tmp_.sub("plain")).error(), kNotARepository);
  // Clears the runs that the plain folder needed, so the count below belongs to the empty path
  // alone.
  git_.clear_runs();
  EXPECT_EQ(working_tree_diff("").error(), kNotARepository);
  EXPECT_EQ(git_.runs(), 0);  // no git run in whatever folder the app stands in
}

TEST_F(WorkingTreeDiff, AHostileRepositoryRunsNoneOfItsPrograms) {
  GitRepo repo(git_, repo_dir());
  write("a.txt", "1\n");
  write("b.dat", "d\n");
  repo.git({"add", "."});
  repo.commit("a.txt", "1\n", "base", 1'700'000'000);
  const std::string markers = tmp_.sub("markers");
  // Comes after the base commit, so the git calls that set up the repository are already done.
  make_hostile(repo, markers);
  write("a.txt", "1\n2\n");
  // As long as the old content, so the size alone does not give the change away.
  write("b.dat", "e\n");
  write("new.txt", "n\n");
  // A future time so the index is stale and git must look at the contents.
  fs::last_write_time(repo_dir() + "/a.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
  const Result<GitChanges> r = working_tree_diff(repo_dir());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(file_named(*r, "a.txt", "M"), nullptr);
  // The message indexes the list only when the check fails, and then there is at least one marker
  // to name.
  EXPECT_TRUE(markers_made(markers).empty()) << markers_made(markers)[0];
}

TEST_F(WorkingTreeDiff, PathsComeWholeFromGitsListingWhateverTheyHold) {
  GitRepo repo(git_, repo_dir());
  // Each name breaks a simple reading of the patch header. "diff --git a/x b/y.txt b/x b/y.txt"
  // can be split at either " b/", and git writes a quote or a tab in escaped form.
  const std::vector<std::string> names = {"x b/y.txt", "q\"uote.txt", "tab\there.txt", "type", "a b/old.txt", "plain.txt"};
  for (const std::string& n : names) write(n, "1\n2\n3\n4\n5\n6\n");
  repo.git({"add", "."});
  repo.commit("plain.txt", "1\n2\n3\n4\n5\n6\n", "base", 1'700'000'000);
  // One line more in each, so they are listed as M with one line added.
  for (const char* n : {"x b/y.txt", "q\"uote.txt", "tab\there.txt", "plain.txt"}) write(n, "1\n2\n3\n4\n5\n6\n7\n");
  fs::remove(repo_dir() + "/type");
  fs::create_symlink("plain.txt", repo_dir() + "/type");  // a type change: two patches for one entry
  fs::create_directories(repo_dir() + "/a b/new b");
  // The target folder also contains " b/", so old and new name cannot be told apart by splitting
  // the header line.
  repo.git({"mv", "a b/old.txt", "a b/new b/name.txt"});
  // The user's own prefixes would change every file line.
  repo.git({"config", "diff.noprefix", "true"});

  const Result<GitChanges> r = working_tree_diff(repo_dir());
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> paths;
  for (const FileChange& f : r->files) paths.push_back(f.path + "|" + f.status);
  // In byte order of the path, with the rename under its new name. The tab in "tab\there.txt"
  // plays no part in that: "ta" already sorts before "ty".
  const std::vector<std::string> want = {"a b/new b/name.txt|R", "plain.txt|M", "q\"uote.txt|M",  "tab\there.txt|M",
                                         "type|D",               "type|A",      "x b/y.txt|M"};
  EXPECT_EQ(paths, want);
  const FileChange* spaced = file_named(*r, "x b/y.txt", "M");
  ASSERT_NE(spaced, nullptr);
  EXPECT_EQ(spaced->added, 1u);
}

TEST(DiffParse, HunkRangesClipsAndTheLineLimit) {
  // A missing, unreadable or too large number counts as 1, while a written 0 stays 0, as in the
  // "-0,0" of a new file. Leading signs are skipped however many there are, so "++3" gives 3.
  const std::pair<std::optional<std::string_view>, uint32_t> ranges[] = {
      {"-12,5", 12}, {"+14", 14}, {"-", 1}, {std::nullopt, 1}, {"-0,0", 0}, {"+x", 1}, {"-99999999999", 1}, {"++3", 3}};
  for (const auto& [word, want] : ranges) EXPECT_EQ(parse_hunk_range(word), want) << word.value_or("none");
  // Five of the ten bytes are kept and the note counts the five left out. Text exactly at the
  // limit, as on the next line, is returned unchanged, leading blank included.
  EXPECT_EQ(clip_bytes("abcdefghij", 5), "abcde\n… (5자 더)");
  EXPECT_EQ(clip_bytes(" abcdefghij", 11), " abcdefghij");

  std::string text = "diff --git a/big b/big\nindex 1..2\n--- a/big\n+++ b/big\n@@ -0,0 +1,3500 @@\n";
  // 500 lines more than the 3000 that are kept for one file.
  for (int i = 0; i < 3500; ++i) text += "+x\n";
  // The second file shows that the parser finds its way again after a cut. Its ranges have no
  // counts, and the note about the missing newline must not become a line of the hunk.
  text += "diff --git a/next b/next\n@@ -5 +5 @@\n-old\n+new\n\\ No newline at end of file\n";
  std::vector<FileChange> files;
  parse_unified_diff(text, files);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].truncated);
  // The lines past 3000 are dropped and only the flag on the file tells of them; the ones kept are
  // numbered as usual.
  EXPECT_EQ(files[0].hunks[0].lines.size(), 3000u);
  EXPECT_EQ(files[0].hunks[0].lines[2].new_no, 3u);
  EXPECT_FALSE(files[1].truncated);
  ASSERT_EQ(files[1].hunks[0].lines.size(), 2u);
  EXPECT_EQ(files[1].hunks[0].lines[0].old_no, 5u);
  EXPECT_EQ(files[1].hunks[0].lines[1].new_no, 5u);
}

// ---- the agent's edits per prompt ----

std::string user_text(const std::string& text, bool meta = false) {
  // All prompts share one time stamp, so the order of turns in the tests can come only from the
  // order of the lines.
  Json v = {{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}, {"timestamp", "2025-06-01T10:00:00Z"}};
  if (meta) v["isMeta"] = true;
  return v.dump() + "\n";
}

std::string edit_call(const std::string& id, const std::string& file, const std::string& name = "Edit", Json input = nullptr) {
  // A null input stands for a plain Edit of the given file. When an input is passed, the file
  // argument is not used, which is why some calls leave it empty.
  if (input.is_null()) input = {{"file_path", file}, {"old_string", "a"}, {"new_string", "b"}};
  return Json{{"type", "assistant"},
              {"message", {{"role", "assistant"}, {"content", {{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}}}}},
              {"timestamp", "2025-06-01T10:00:01Z"}}
             .dump() +
         "\n";
}

// Tied to its call by the id alone, so a result may come after other calls and in another order.
std::string result(const std::string& id, bool error) {
  return Json{{"type", "user"},
              {"message", {{"role", "user"}, {"content", {{{"type", "tool_result"}, {"tool_use_id", id}, {"is_error", error}}}}}}}
             .dump() +
         "\n";
}

TEST(ChangeTurns, EditsGroupUnderTheirPromptAndOnlyAFailedCallIsMarked) {
  Json multi = {{"file_path", "m.txt"}, {"edits", Json::array()}};
  // 25 edits in one call, each one character over the 4000 that are kept, so both limits are met
  // at once.
  for (int i = 0; i < 25; ++i) multi["edits"].push_back({{"old_string", "o"}, {"new_string", std::string(4001, 'n')}});
  const std::string text = edit_call("early", "head.txt") +  // its prompt lies before the tail
                           user_text("고쳐 줘") + edit_call("e1", "a.txt") + edit_call("e2", "b.txt") +
                           result("e2", false) + result("e1", true) +  // the first fails after the second was recorded
                           user_text("<command-name>/x</command-name>") + user_text("meta", true) +
                           edit_call("w", "c.txt", "Write", {{"file_path", "c.txt"}, {"content", "c"}}) +
                           user_text("프롬프트만") + user_text("여러 군데") + edit_call("m", "", "MultiEdit", multi) +
                           edit_call("nb", "", "NotebookEdit", {{"notebook_path", "n.ipynb"}, {"new_source", "x"}}) +
                           edit_call("r", "", "Read", {{"file_path", "r.txt"}});
  const std::vector<ChangeTurn> turns = change_turns(text);
  // Newest first. The prompt without edits gives no turn, and neither the command line nor the
  // meta line opens one.
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0].prompt, "여러 군데");
  // 20 of the 25 edits from the one call, plus the notebook edit. The Read call changes nothing
  // and is not listed.
  ASSERT_EQ(turns[0].edits.size(), 21u);
  EXPECT_EQ(turns[0].edits[0].file, "m.txt");
  EXPECT_EQ(turns[0].edits[0].new_text, std::string(4000, 'n') + "\n… (1자 더)");
  EXPECT_EQ(turns[0].edits[20].tool, "NotebookEdit");
  EXPECT_EQ(turns[0].edits[20].file, "n.ipynb");
  EXPECT_EQ(turns[1].prompt, "고쳐 줘");
  // e1, e2 and the Write: the command and meta lines in between did not end the turn.
  ASSERT_EQ(turns[1].edits.size(), 3u);
  EXPECT_TRUE(turns[1].edits[0].failed);
  EXPECT_FALSE(turns[1].edits[1].failed);  // a later call of the turn succeeded
  EXPECT_EQ(turns[1].edits[2].tool, "Write");
  EXPECT_EQ(turns[1].edits[2].old_text, "");
  // 2025-06-01T10:00:00Z in milliseconds, which is the time of the prompt; the edits are stamped
  // one second later.
  EXPECT_EQ(turns[1].ts, 1'748'772'000'000u);
  // The edit at the top has no prompt before it, so it gets a turn with this fixed text and is not
  // lost.
  EXPECT_EQ(turns[2].prompt, "(이 부분 앞의 요청은 기록 끝부분 밖)");
}

TEST(ChangeTurns, SeventyTurnsGiveTheNewestSixty) {
  std::string text;
  // Each prompt needs an edit of its own, since a prompt without one would give no turn to count.
  for (int i = 0; i < 70; ++i) text += user_text("p" + std::to_string(i)) + edit_call("c" + std::to_string(i), "f");
  const std::vector<ChangeTurn> turns = change_turns(text);
  ASSERT_EQ(turns.size(), 60u);
  EXPECT_EQ(turns.front().prompt, "p69");
  // p69 down to p10 makes 60; the ten oldest, p0 to p9, are dropped.
  EXPECT_EQ(turns.back().prompt, "p10");
}

TEST(ChangeTurns, APromptOfBlanksOpensATurnOfItsOwn) {
  const std::string text = user_text("첫 요청") + edit_call("a", "a.txt") + user_text(" \n\t ") + edit_call("b", "b.txt") +
                           user_text("") + edit_call("c", "c.txt");
  const std::vector<ChangeTurn> turns = change_turns(text);
  // If blank prompts were skipped like meta lines, the edits b and c would be put under the first
  // request. Both the blanks and the empty text open a turn and are shown as "".
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0].prompt, "");
  EXPECT_EQ(turns[0].edits[0].file, "c.txt");
  EXPECT_EQ(turns[1].prompt, "");
  EXPECT_EQ(turns[1].edits[0].file, "b.txt");
  EXPECT_EQ(turns[2].prompt, "첫 요청");
  ASSERT_EQ(turns[2].edits.size(), 1u);
}

}  // namespace
}  // namespace velmora
