/*
 * Carries input to the app's own terminals. A sent line is matched to a terminal by session id,
 * cleaned, wrapped as a paste where needed, written, and submitted by a separate carriage return
 * after a pause. Both writes go through `write_to_terminal`, which also keeps each entry's input
 * time and unsent mark current under the registry lock.
 */
#include "session/terminal_input.h"

#include <memory>
#include <chrono>
#include <mutex>
#include <thread>

#include "util/clock.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kCr = 0x0D;
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

}  // namespace

std::optional<uint32_t> find_session_terminal(Terms& terms, std::string_view session_id) {
  std::lock_guard<std::mutex> lock(terms.mu);
  std::optional<uint32_t> found;
  for (const auto& [id, e] : terms.entries) {
    // Exited terminals and those not yet bound to a session are skipped.
    if (e.exited || !e.sid || *e.sid != session_id) continue;
    if (!found || id > *found) found = id;
  }
  return found;
}

// The last deciding byte wins: "abc\r" gives false, "\rabc" gives true, and a lone tab keeps the
// current value. A bracketed paste begins with ESC, so it changes nothing; the carriage return
// sent after it sets false.
bool next_unsent_input(bool current, std::string_view bytes) {
  if (bytes.empty() || bytes.front() == kEsc) return current;
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    const auto b = static_cast<unsigned char>(*it);
    if (b == 0x03 || b == 0x0D || b == 0x15) return false;
    if (b >= 0x20 && b != 0x7F) return true;
  }
  return current;
}

Status write_to_terminal(Terms& terms, uint32_t terminal_id, std::string_view bytes) {
  // The shared pointer keeps the writer alive if the entry is removed while the write runs without
  // the lock.
  std::shared_ptr<FdWriter> writer;
  {
    std::lock_guard<std::mutex> lock(terms.mu);
    auto it = terms.entries.find(terminal_id);
    if (it == terms.entries.end()) return Status::Err(kTerminalNotFound);
    if (!it->second.writer) return Status::Err(kTerminalEnded);
    writer = it->second.writer;
  }
  // A pseudo-terminal has no user-space buffer, so a whole write is flushed.
  if (Status s = writer->write_all(bytes); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(terms.mu);
  auto it = terms.entries.find(terminal_id);
  // The terminal may have been removed during the write; the write still counts as a success.
  if (it != terms.entries.end()) {
    it->second.last_input = now_ms();
    it->second.unsent_input = next_unsent_input(it->second.unsent_input, bytes);
  }
  return Status::Ok();
}

std::string clean_line_text(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto b = static_cast<unsigned char>(valid[i]);
    if (b == 0x0D) {
      out += '\n';
      // Skips the LF of a CR LF pair so it gives one line feed: "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
      continue;
    }
    if (b == '\n' || b == '\t') {
      out += static_cast<char>(b);
      continue;
    }
    // Dropping ESC turns an embedded "\x1b[201~" into the plain text "[201~", which cannot close
    // the paste. Bytes from 0x80 up pass, so UTF-8 letters stay whole.
    if (b < 0x20 || b == 0x7F) continue;
    out += static_cast<char>(b);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string line_bytes(std::string_view cleaned) {
  // Line feeds inside a paste arrive as text instead of as separate keystrokes.
  if (cleaned.find('\n') == std::string_view::npos) return std::string(cleaned);
  std::string out;
  out.reserve(cleaned.size() + kPasteStart.size() + kPasteEnd.size());
  out += kPasteStart;
  out += cleaned;
  out += kPasteEnd;
  return out;
}

namespace {

Status send_cleaned(Terms& terms, std::string_view session_id, std::string_view text, bool paste) {
  const auto terminal = find_session_terminal(terms, session_id);
  if (!terminal) return Status::Err(kSendNeedsAppTerminal);
  const std::string cleaned = clean_line_text(text);
  // Text made only of control bytes or line breaks ends up empty here, and nothing is written.
  if (cleaned.empty()) return Status::Err(kSendEmpty);
  // The markers are added after cleaning, which would strip their ESC bytes.
  const std::string bytes =
      paste ? std::string(kPasteStart) + cleaned + std::string(kPasteEnd) : line_bytes(cleaned);
  if (Status s = write_to_terminal(terms, *terminal, bytes); !s.ok()) return s;
  // A real pause: the agent's input reader must see the text settle first.
  std::this_thread::sleep_for(std::chrono::milliseconds(kSubmitDelayMs));
  // `kCr` is a single char without a terminating zero, so the length is given explicitly.
  return write_to_terminal(terms, *terminal, std::string_view(&kCr, 1));
}

}  // namespace

Status send_line_to_terminal(Terms& terms, std::string_view session_id, std::string_view text) {
  return send_cleaned(terms, session_id, text, false);
}

Status send_paste_to_terminal(Terms& terms, std::string_view session_id, std::string_view text) {
  return send_cleaned(terms, session_id, text, true);
}

}  // namespace velmora
