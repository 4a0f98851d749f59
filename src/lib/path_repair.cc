#include "lib/path_repair.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "config/claude_dirs.h"
#include "proc/run.h"
#include "proc/search_path.h"
#include "util/fs.h"
#include "util/home_dir.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr const char* kMarker = "__SV__";

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// A folder's components, so "/usr/local/bin/" and "/usr//local/bin" compare equal.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  for (auto& part : split(path, '/')) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

std::string login_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && shell[0] == '/' && is_valid_utf8(shell)) return shell;
  return account_shell().value_or("/bin/sh");
}

std::optional<std::string> repaired_path(const std::string& out, const std::string& home) {
  const std::size_t first = out.find(kMarker);
  if (first == std::string::npos) return std::nullopt;
  const std::size_t start = first + std::string(kMarker).size();
  const std::size_t second = out.find(kMarker, start);
  const std::string value = out.substr(start, second == std::string::npos ? std::string::npos : second - start);
  if (value.find('/') == std::string::npos) return std::nullopt;

  std::vector<std::string> entries = split(value, ':');
  std::vector<std::string> wanted;
  if (is_dir("/opt/homebrew/bin")) wanted.push_back("/opt/homebrew/bin");
  wanted.push_back("/usr/local/bin");
  if (!home.empty()) wanted.push_back(join_path(home, ".local/bin"));
  for (const std::string& w : wanted) {
    bool present = false;
    for (const std::string& e : entries) present = present || components(e) == components(w);
    if (!present) entries.push_back(w);
  }
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += ':';
    joined += entries[i];
  }
  return joined;
}

std::optional<std::string> probe_login_path() {
  const std::string home = home_dir().value_or("");
  // Interactive, so the profile files run; in a session of its own, so a
  // terminal the app was started from cannot stop it as a background job;
  // with the PATH as inherited, since this is the run the others wait for.
  const auto out = run_command(login_shell(), {"-ilc", "printf '__SV__%s__SV__' \"$PATH\""},
                               home.empty() ? "/" : home, 4,
                               RunOptions{.own_session = true, .inherited_path = true});
  if (!out.ok()) return std::nullopt;
  return repaired_path(*out, home);
}

void start_path_repair() {
  begin_path_repair();
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "velmora-path");
      end_path_repair(probe_login_path());
    }).detach();
  } catch (const std::system_error&) {
    end_path_repair(std::nullopt);  // no thread: PATH stays as inherited
  }
}

}  // namespace velmora
