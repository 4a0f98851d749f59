/*
 * Checks reading from raw descriptors, replacing a file atomically, ownership of a descriptor, and
 * looking up text in JSON values. Pipes supply short fixed inputs whose end is known, while real
 * files serve where a test must rewind or look at what a write left on disk. Failure and emptiness
 * are kept apart throughout: a bad descriptor gives nullopt, an empty source an empty string.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/unique_fd.h"

namespace velmora {
namespace {

// A pipe with `text` written and its write end closed.
UniqueFd pipe_holding(const std::string& text) {
  // The whole text is written before anyone reads, so it must fit the pipe's buffer or the write
  // would block; the longest used here is 20,002 bytes. The write end closes on return, and
  // without that a reader would wait for more instead of seeing the end.
  int fds[2];
  if (::pipe(fds) != 0) return UniqueFd();
  UniqueFd write_end(fds[1]);
  EXPECT_EQ(::write(write_end.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return UniqueFd(fds[0]);
}

TEST(FdReads, WholeReadsStopAtTheEndOrTheLimit) {
  const std::string big(200'000, 'x');  // several reads and regrowths
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.sub("f"), big, 0600).ok());
  const UniqueFd fd(::open(dir.sub("f").c_str(), O_RDONLY));
  EXPECT_EQ(read_fd(fd.get()), big);
  // Reading moves the descriptor's offset to the end, so without this rewind the next read would
  // find nothing.
  ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  // Reaching the limit is no failure: the first 70,000 of the 200,000 bytes come back.
  EXPECT_EQ(read_fd(fd.get(), 70'000)->size(), 70'000u);
  ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(read_fd(fd.get(), std::string::npos, 10)->size(), big.size()) << "a hint too small still reads all";
  // The temporary UniqueFd lives until the end of the full expression, so the pipe is still open
  // during the read.
  EXPECT_EQ(read_fd(pipe_holding("").get()), std::string());
  EXPECT_EQ(read_fd(-1), std::nullopt);
}

TEST(AtomicWrites, PiecesMakeTheWholeFileAndAProducerThatGivesUpLeavesTheOld) {
  TempDir dir;
  const std::string path = dir.sub("f");
  // The && chain stops at the first piece the writer refuses and passes that on as the producer's
  // result. The empty piece must succeed and must not end the file.
  const auto pieces = [](const ChunkWriter& write) { return write("one,") && write("") && write("two"); };
  ASSERT_TRUE(write_file_atomic_from(path, pieces, 0600).ok());
  EXPECT_EQ(read_fd(UniqueFd(::open(path.c_str(), O_RDONLY)).get()), "one,two");
  // Some pieces written, then the producer stops: neither they nor the
  // temporary file remain.
  const auto gives_up = [](const ChunkWriter& write) { return write(std::string(100'000, 'x')) && false; };
  EXPECT_FALSE(write_file_atomic_from(path, gives_up, 0600).ok());
  EXPECT_EQ(read_fd(UniqueFd(::open(path.c_str(), O_RDONLY)).get()), "one,two");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(FdReads, TheFirstLineKeepsItsLineFeed) {
  const struct {
    std::string text, line;
  } cases[] = {
      {"one\ntwo\n", "one\n"},
      {"no line feed", "no line feed"},
      {"\nrest", "\n"},
      {"", ""},
      {std::string(20'000, 'a') + "\nb", std::string(20'000, 'a') + "\n"},  // past one 8 KiB piece
  };
  // The kept line feed lets a caller tell a finished line from one cut off by the end of input,
  // and an empty line ("\n") from no input at all ("").
  for (const auto& c : cases) {
    EXPECT_EQ(read_first_line_fd(pipe_holding(c.text).get()), c.line) << c.text.substr(0, 20);
  }
  EXPECT_EQ(read_first_line_fd(-1), std::nullopt);
}

TEST(FdReads, UniqueFdClosesOnceAndMovesOwnership) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int raw = fds[0];
  {
    // Ownership passes from a to b to c, by move construction and then by move assignment, so at
    // the closing brace only c has a descriptor to close.
    UniqueFd a(fds[0]);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
  }
  // F_GETFD fails on a closed descriptor. The check comes before anything else is opened, since
  // the system could hand the same number out again.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "closed when its owner went";
  UniqueFd w(fds[1]);
  // After release the caller owns the descriptor and must close it; w's destructor then has
  // nothing left to close.
  const int kept = w.release();
  EXPECT_FALSE(w.valid());
  EXPECT_EQ(::close(kept), 0) << "release leaves the descriptor open";
}

TEST(JsonText, TextAtReadsOnlyStringsOfObjects) {
  const OJson obj = OJson::parse(R"({"s":"yes","n":1,"o":{},"e":""})");
  EXPECT_EQ(text_at(obj, "s"), "yes");
  EXPECT_EQ(text_at(obj, "n"), "");
  EXPECT_EQ(text_at(obj, "o"), "");
  EXPECT_EQ(text_at(obj, "missing"), "");
  // The array does contain "s", but as an element; only a member of an object counts.
  EXPECT_EQ(text_at(OJson::array({"s"}), "s"), "");
  EXPECT_EQ(text_at(Json::parse(R"({"s":"plain"})"), "s"), "plain");
  ASSERT_NE(text_ptr_at(obj, "e"), nullptr) << "an empty string is still a string";
  // text_at gives "" for an empty string, a wrong type and a missing key alike, so callers that
  // must tell them apart need the pointer form.
  EXPECT_EQ(text_ptr_at(obj, "n"), nullptr);
}

}  // namespace
}  // namespace velmora
