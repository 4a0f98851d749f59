// Typing into sessions through a real pseudo-terminal: what reaches the
// terminal (bracketed paste, carriage return after the pause, no control
// bytes from outside text), the unsent-input mark, the input guard, sleep and
// the console-typing mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "core/core.h"
#include "session/console_typing.h"
#include "session/input_guard.h"
#include "session/session_commands.h"
#include "session/sleep_seen.h"
#include "session/terminal_input.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// Reads everything that reaches the terminal's program side, with the time
// each chunk arrived.
class PtyReader {
 public:
  // thread_ is declared last, so the descriptor, stop flag, mutex and list exist before run()
  // starts using them.
  explicit PtyReader(int slave) : slave_(slave), thread_([this] { run(); }) {}
  // The thread is joined before the descriptor is closed, because it would otherwise poll a closed
  // or reused number. It notices the flag within about 10 ms, the length of one poll.
  ~PtyReader() {
    stop_ = true;
    thread_.join();
    ::close(slave_);
  }

  struct Chunk {
    std::string bytes;
    Clock::time_point at;
  };

  // Joins the chunks because the terminal may split or merge writes in any way, so tests compare
  // the whole stream and not single reads.
  std::string all() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (const Chunk& c : chunks_) out += c.bytes;
    return out;
  }
  // When the byte at `offset` of all() arrived.
  Clock::time_point arrival(std::size_t offset) {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t seen = 0;
    for (const Chunk& c : chunks_) {
      // Walks the chunks while counting the bytes passed. With chunks of 2 and 3 bytes, offset 3
      // is not below 2 but is below 5, so the second chunk's time is returned. An offset not yet
      // received gives the latest possible time.
      if (offset < seen + c.bytes.size()) return c.at;
      seen += c.bytes.size();
    }
    return Clock::time_point::max();
  }
  // Waits until at least `n` bytes arrived.
  bool wait_for(std::size_t n) {
    // Two hundred tries 5 ms apart, about one second in all. Returning false lets the caller's
    // assertion fail where the test would otherwise hang.
    for (int i = 0; i < 200; ++i) {
      if (all().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  void run() {
    char buf[4096];
    while (!stop_) {
      // The short timeout lets the loop look at stop_ again even when nothing arrives.
      pollfd p{slave_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(slave_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      chunks_.push_back({std::string(buf, static_cast<std::size_t>(n)), Clock::now()});
    }
  }

  int slave_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Chunk> chunks_;  // guarded by mu_
  std::thread thread_;
};

// One in-app terminal bound to a session, with the program side in raw mode so
// every byte arrives as written.
struct Pty {
  // Remains -1 with a null reader if no terminal could be opened, which add_terminal checks for.
  int master = -1;
  std::unique_ptr<PtyReader> reader;
};

Pty open_pty() {
  Pty p;
  int slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  // The raw settings are passed at creation, so they hold before the first byte. In the usual mode
  // the terminal would turn a carriage return into a line feed and handle bytes such as 0x03
  // itself, and the exact comparisons below would fail.
  if (::openpty(&p.master, &slave, nullptr, &raw, nullptr) != 0) return p;
  p.reader = std::make_unique<PtyReader>(slave);
  return p;
}

class Typing : public ::testing::Test {
 protected:
  Typing() : core_(tmp_.sub("data"), Settings{}, JournalState{}) {}
  ~Typing() override { EXPECT_TRUE(core_.tray_worker.wait_idle(std::chrono::seconds(5))); }

  // Adds terminal `id` for `sid` and returns its reader.
  PtyReader& add_terminal(uint32_t id, const std::string& sid) {
    Pty p = open_pty();
    EXPECT_GE(p.master, 0);
    TermEntry e;
    e.id = id;
    e.kind = "claude";
    e.sid = sid;
    e.writer = std::make_shared<FdWriter>(p.master);
    {
      std::lock_guard<std::mutex> lock(terms_.mu);
      terms_.entries[id] = std::move(e);
    }
    // The reader lives behind a pointer, so the returned reference stays valid when later
    // terminals make the vector grow.
    readers_.push_back(std::move(p.reader));
    return *readers_.back();
  }
  // Copied under the lock, so tests can check fields without holding terms_.mu. The copy does not
  // follow later changes; ask again after each write.
  TermEntry entry(uint32_t id) {
    std::lock_guard<std::mutex> lock(terms_.mu);
    TermEntry copy = terms_.entries.at(id);
    return copy;
  }
  // Sets the mark directly, for tests that need a starting state without sending any bytes.
  void set_unsent(uint32_t id, bool v) {
    std::lock_guard<std::mutex> lock(terms_.mu);
    terms_.entries.at(id).unsent_input = v;
  }
  void add_session(const std::string& id, const std::function<void(Adventurer&)>& set = {}) {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    Adventurer a = new_adventurer(id, "claude", 1);
    // Runs with sessions_mu held and before the session joins the list, so the callback must
    // change only its argument and take no session lock.
    if (set) set(a);
    core_.sessions.list.push_back(std::move(a));
  }

  TempDir tmp_;
  test::RecordingAppHandle app_;  // outlives the core's tray worker
  Core core_;
  Terms terms_;
  // Declared last and so destroyed first: the reader threads are stopped while the terminal
  // entries still exist.
  std::vector<std::unique_ptr<PtyReader>> readers_;
};

// Letters set the mark; return, 0x15 and 0x03 clear it; DEL, backspace, tab and line feed decide
// nothing. The last deciding byte wins: "abc\r" ends false and "\rz" ends true. Input with an
// escape sequence leaves the mark alone, even when a return follows.
TEST(TypingUnsentInput, TheLastDecidingByteSetsOrClearsTheMark) {
  struct Row {
    const char* label;
    bool before;
    std::string bytes;
    bool after;
  } rows[] = {{"letters set it", false, "ab", true},
              {"DEL alone keeps it", true, "\x7f", true},
              {"backspace and line feed are passed over", true, "x\b\n", true},
              {"erase line clears it", true, "\x15", false},
              {"interrupt clears it", true, "\x03", false},
              {"return clears it", true, "abc\r", false},
              {"typing after return sets it", false, "\rz", true},
              {"multi-byte letters set it", false, "가", true},
              {"escape sequences never change it", true, "\x1b[A\r", true},
              {"a bracketed paste never changes it", false, "\x1b[200~x\x1b[201~", false},
              {"empty bytes keep it", true, "", true},
              {"only controls keep it", false, "\t\n", false}};
  for (const Row& r : rows) EXPECT_EQ(next_unsent_input(r.before, r.bytes), r.after) << r.label;
}

TEST_F(Typing, KeystrokesDriveUnsentInputAndStampLastInput) {
  PtyReader& out = add_terminal(1, "s1");
  ASSERT_TRUE(write_to_terminal(terms_, 1, "ab").ok());
  EXPECT_TRUE(entry(1).unsent_input);
  EXPECT_GT(entry(1).last_input, 0);
  // DEL removes one letter of "ab" and the code cannot know whether the line is now empty, so the
  // mark stays set.
  ASSERT_TRUE(write_to_terminal(terms_, 1, "\x7f").ok());
  EXPECT_TRUE(entry(1).unsent_input);
  ASSERT_TRUE(write_to_terminal(terms_, 1, "\x15").ok());
  EXPECT_FALSE(entry(1).unsent_input);
  // Four bytes: a, b, DEL and 0x15. Deciding bytes are passed on to the program as well as being
  // read for the mark.
  ASSERT_TRUE(out.wait_for(4));
  EXPECT_EQ(out.all(), "ab\x7f\x15");
}

TEST_F(Typing, WritesToMissingOrEndedTerminalsAreRefused) {
  add_terminal(1, "s1");
  {
    std::lock_guard<std::mutex> lock(terms_.mu);
    // An entry without a writer is a terminal that has ended but is still listed. That gets its
    // own error, different from an id that is not there.
    terms_.entries.at(1).writer.reset();
  }
  EXPECT_EQ(write_to_terminal(terms_, 1, "x").error(), kTerminalEnded);
  EXPECT_EQ(write_to_terminal(terms_, 9, "x").error(), kTerminalNotFound);
}

TEST_F(Typing, AMultiLineSendIsOnePasteThenACarriageReturnAfterThePause) {
  PtyReader& out = add_terminal(1, "s1");
  // Set beforehand so that the last check of this test shows a real change from true to false.
  set_unsent(1, true);
  const auto r = session_send_command(core_, app_, terms_, "s1", "first line\r\nsecond line\n\n");
  ASSERT_TRUE(r.ok()) << r.error();
  // The CR LF became one line feed, and the trailing line ends are gone, so nothing inside the
  // paste submits early or adds empty lines.
  const std::string paste = "\x1b[200~first line\nsecond line\x1b[201~";
  ASSERT_TRUE(out.wait_for(paste.size() + 1));
  EXPECT_EQ(out.all(), paste + "\r");
  // The last byte of the paste is at size - 1 and the return right after it at size, so this is
  // the pause between the two writes.
  const auto gap = out.arrival(paste.size()) - out.arrival(paste.size() - 1);
  // The reader may see the paste a little after it was written, never before.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count(), kSubmitDelayMs - 5);
  EXPECT_FALSE(entry(1).unsent_input);  // the paste left it, the return cleared it
}

TEST_F(Typing, ControlBytesInSentTextNeverReachTheTerminal) {
  PtyReader& out = add_terminal(1, "s1");
  // An attempt to close the paste early and type raw keys (arrow, interrupt, erase, backspace).
  const std::string hostile = "hi\x1b[201~\x1b[Aevil\x03\x15\x7f\x08tab\there\rlast";
  ASSERT_TRUE(session_send_command(core_, app_, terms_, "s1", hostile).ok());
  // The escape bytes are removed, so "[201~" and "[A" remain as harmless text and the paste ends
  // where it should. The tab stays, the lone CR becomes a line feed, and 0x03, 0x15, DEL and
  // backspace vanish.
  const std::string want = "\x1b[200~hi[201~[Aeviltab\there\nlast\x1b[201~\r";
  ASSERT_TRUE(out.wait_for(want.size()));
  EXPECT_EQ(out.all(), want);

  // Only trailing line ends are cut: inner empty lines and plain spaces stay. An invalid UTF-8
  // byte is replaced with U+FFFD, which is EF BF BD.
  const std::pair<std::string, std::string> rows[] = {
      {"plain line\n\n", "plain line"},
      {"a\rb", "a\nb"},
      {"a\r\n\r\nb\r\n", "a\n\nb"},
      {"   ", "   "},
      {"\x1b", ""},
      {"bad\xff", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [in, cleaned] : rows) EXPECT_EQ(clean_line_text(in), cleaned) << in;
  EXPECT_EQ(line_bytes("one"), "one");
  // A text of two lines is wrapped as a paste, so that the program does not take the inner line
  // end as a submit.
  EXPECT_EQ(line_bytes("one\ntwo"), "\x1b[200~one\ntwo\x1b[201~");
}

TEST_F(Typing, ASingleLineIsTypedAsIsAndEmptyTextIsRefused) {
  PtyReader& out = add_terminal(1, "s1");
  ASSERT_TRUE(session_send_command(core_, app_, terms_, "s1", "hello\n\n").ok());
  ASSERT_TRUE(out.wait_for(6));
  EXPECT_EQ(out.all(), "hello\r");

  // Each of these is empty once its line ends are trimmed. The refusal must come before any write,
  // or a bare return would submit whatever stands on the input line.
  for (const char* empty : {"\n\n", "\r\n\r\n", ""}) {
    const auto r = session_send_command(core_, app_, terms_, "s1", empty);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kSendEmpty);
  }
  // There is no event to wait for when nothing should arrive, so a short pause gives a stray byte
  // time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(out.all(), "hello\r");
  EXPECT_EQ(session_send_command(core_, app_, terms_, "nobody", "x").error(), kSendNeedsAppTerminal);
}

TEST_F(Typing, TheNewestLiveTerminalOfTheSessionGetsTheInput) {
  PtyReader& older = add_terminal(1, "s1");
  PtyReader& newer = add_terminal(2, "s1");
  PtyReader& ended = add_terminal(3, "s1");
  {
    std::lock_guard<std::mutex> lock(terms_.mu);
    // Terminal 3 has the highest id but has exited, so 2 is chosen over both 3 and the older 1.
    // The lookup of "s" below checks that ids are compared whole and not as a prefix.
    terms_.entries.at(3).exited = 5;
  }
  EXPECT_EQ(find_session_terminal(terms_, "s1"), std::optional<uint32_t>(2));
  EXPECT_EQ(find_session_terminal(terms_, "s"), std::nullopt);
  ASSERT_TRUE(session_interrupt_command(core_, app_, terms_, "s1").ok());
  ASSERT_TRUE(newer.wait_for(1));
  // The interrupt is a single Escape byte, without a return and without a paste around it.
  EXPECT_EQ(newer.all(), "\x1b");
  EXPECT_EQ(older.all(), "");
  EXPECT_EQ(ended.all(), "");
  EXPECT_EQ(session_interrupt_command(core_, app_, terms_, "none").error(), kInterruptNeedsAppTerminal);
}

TEST_F(Typing, TheGuardRefusesTextWhileTheSessionWaitsForTheUser) {
  struct Row {
    const char* label;
    // A plain function pointer is enough because none of the lambdas below captures anything.
    void (*set)(Adventurer&);
    bool blocked;
  } rows[] = {
      {"nothing open", [](Adventurer&) {}, false},
      {"held request", [](Adventurer& a) { a.pending.push_back(PendingRequest{}); }, true},
      {"open question", [](Adventurer& a) { a.question = PendingQuestion{}; }, true},
      {"terminal wait", [](Adventurer& a) { a.terminal_wait = true; }, true},
      {"awaiting", [](Adventurer& a) { a.status = AdventurerStatus::kAwaiting; }, true},
  };
  for (const Row& r : rows) {
    {
      std::lock_guard<std::mutex> lock(core_.sessions_mu);
      // Emptied for every row, so that each one tests a single state and not what earlier rows
      // left behind.
      core_.sessions.list.clear();
      Adventurer a = new_adventurer("s1", "claude", 1);
      r.set(a);
      core_.sessions.list.push_back(a);
    }
    EXPECT_EQ(input_blocked_reason(core_, "s1").has_value(), r.blocked) << r.label;
  }
  // A session that is not listed has nothing waiting, so the guard lets it pass and leaves the
  // refusal to later checks.
  EXPECT_FALSE(input_blocked_reason(core_, "unknown").has_value());

  // A held request stops sending and sleeping before any terminal is looked at,
  // but the interrupt still goes through.
  PtyReader& out = add_terminal(1, "s1");
  // Nothing may be typed here: the text could land in the open prompt and answer it. The final
  // comparison shows that Escape was the only byte to arrive.
  EXPECT_EQ(session_send_command(core_, app_, terms_, "s1", "go").error(), kInputBlocked);
  EXPECT_EQ(session_sleep_command(core_, app_, terms_, "s1").error(), kInputBlocked);
  ASSERT_TRUE(session_interrupt_command(core_, app_, terms_, "s1").ok());
  ASSERT_TRUE(out.wait_for(1));
  EXPECT_EQ(out.all(), "\x1b");
}

TEST_F(Typing, SleepTypesTheExitCommandOnlyWhenTheInputLineIsEmpty) {
  PtyReader& out = add_terminal(1, "s1");
  ASSERT_TRUE(write_to_terminal(terms_, 1, "half typed").ok());
  // Typing the exit command now would append it to "half typed" and send the two as one message.
  // The entry is not marked as slept either.
  EXPECT_EQ(session_sleep_command(core_, app_, terms_, "s1").error(), kSleepUnsentInput);
  EXPECT_FALSE(entry(1).slept);

  ASSERT_TRUE(write_to_terminal(terms_, 1, "\x15").ok());
  ASSERT_TRUE(session_sleep_command(core_, app_, terms_, "s1").ok());
  // Ten bytes of "half typed", one erase byte, five of "/exit" and the return make 17.
  ASSERT_TRUE(out.wait_for(17));
  EXPECT_EQ(out.all(), "half typed\x15/exit\r");
  EXPECT_TRUE(entry(1).slept);
  const auto lists = app_.events_named("term://list");
  // One event for two sleep calls: the refused one announced nothing.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_NE(lists[0].payload.find("\"slept\":true"), std::string::npos) << lists[0].payload;
  EXPECT_EQ(sleep_terminal_session(terms_, app_, "other").error(), kSleepNeedsAppTerminal);
}

TEST_F(Typing, MarkSeenBroadcastsOnlyWhenAMarkWasCleared) {
  add_session("s1", [](Adventurer& a) { a.unseen = true; });
  ASSERT_TRUE(mark_seen_command(core_, app_, "s1").ok());
  ASSERT_TRUE(core_.tray_worker.wait_idle(std::chrono::seconds(5)));
  EXPECT_EQ(app_.events_named("rozid://state").size(), 1u);
  {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    EXPECT_FALSE(core_.sessions.list[0].unseen);
  }
  const auto again = mark_seen_command(core_, app_, "s1");
  ASSERT_TRUE(again.ok());
  // A repeated call still succeeds, with an empty result, so the caller needs no check of its own
  // first.
  EXPECT_TRUE(again->is_null());
  EXPECT_TRUE(mark_seen_command(core_, app_, "nobody").ok());
  ASSERT_TRUE(core_.tray_worker.wait_idle(std::chrono::seconds(5)));
  // Still one: neither the second call nor the one for an unknown session cleared a mark, so
  // neither was broadcast.
  EXPECT_EQ(app_.events_named("rozid://state").size(), 1u);
}

TEST_F(Typing, ConsoleTypingRunsTheTypingModeAndReportsItsError) {
  // The one session that meets every condition. The two below each lack something, so each error
  // can be traced to a single check.
  add_session("console", [](Adventurer& a) {
    a.can_type = true;
    a.pid = 4242;
  });
  add_session("no-typing");
  add_session("no-pid", [](Adventurer& a) { a.can_type = true; });

  const std::string exe = VELMORA_BINARY;
  EXPECT_EQ(type_into_console_with(core_, exe, "missing", "hi", std::nullopt).error(), kConsoleNoSession);
  EXPECT_EQ(type_into_console_with(core_, exe, "no-typing", "hi", std::nullopt).error(), kConsoleCannotType);
  EXPECT_EQ(type_into_console_with(core_, exe, "no-pid", "hi", std::nullopt).error(), kConsoleNoProcess);
  EXPECT_EQ(type_into_console_with(core_, exe, "console", "hi", std::string("enter")).error(), kConsoleUnknownKey);
  // Spaces and line ends alone count as blank when no key is given.
  EXPECT_EQ(type_into_console_with(core_, exe, "console", "  \n", std::nullopt).error(), kConsoleBlank);
  // This platform's typing mode refuses with its own sentence on standard error.
  EXPECT_EQ(type_into_console_with(core_, exe, "console", "hi", std::nullopt).error(),
            "맥·리눅스에서는 다른 터미널에 입력을 넣을 수 없어요");
  // With a key the text may be empty: the call passes the blank check and gets as far as starting
  // the child.
  EXPECT_EQ(type_into_console_with(core_, exe, "console", "", std::string("esc")).error(),
            "맥·리눅스에서는 다른 터미널에 입력을 넣을 수 없어요");

  // The child's arguments, its input and a trimmed error word.
  const std::string script = tmp_.sub("typer.sh");
  // Stands in for the app's binary: it stores its arguments and standard input in files, then
  // fails with a padded word on standard error.
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" > " << tmp_.sub("args") << "\ncat > " << tmp_.sub("input")
                        << "\nprintf '  word \\n' >&2\nexit 1\n";
  ::chmod(script.c_str(), 0755);
  // The spaces and line end around the word are trimmed off, and what is left becomes the error as
  // it stands.
  EXPECT_EQ(type_into_console_with(core_, script, "console", "line\n", std::nullopt).error(), "word");
  std::ifstream args(tmp_.sub("args"));
  std::string line;
  std::getline(args, line);
  // The child learns the target process from its arguments, while the text goes in on standard
  // input with its line end unchanged.
  EXPECT_EQ(line, "--type-console 4242");
  std::ifstream input(tmp_.sub("input"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(input), {}), "line\n");

  const std::string quiet = tmp_.sub("quiet.sh");
  std::ofstream(quiet) << "#!/bin/sh\nexit 3\n";
  ::chmod(quiet.c_str(), 0755);
  // When the child fails without writing anything to standard error, a general message takes the
  // place of the missing reason.
  EXPECT_EQ(type_into_console_with(core_, quiet, "console", "x", std::string("esc")).error(), kConsoleFailed);

  // The guard applies to text, not to the Escape key (which then meets the
  // session's own refusal; nothing is started for either).
  {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    // Every session gets an open question, so the guard would block text for any of them.
    for (Adventurer& s : core_.sessions.list) s.question = PendingQuestion{};
  }
  EXPECT_EQ(session_type_command(core_, app_, "console", "hi", std::nullopt).error(), kInputBlocked);
  // The question is open here as well, but the error is about typing: the key got past the guard
  // and was stopped by the next check.
  EXPECT_EQ(session_type_command(core_, app_, "no-typing", "", std::string("esc")).error(), kConsoleCannotType);
}

}  // namespace
}  // namespace velmora
