#include "util/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace velmora {
namespace {

struct AccountEntry {
  std::string home;   // empty when the entry has none
  std::string shell;  // empty when the entry has none
};

// The current user's entry of the account database, read with the reentrant
// call (its buffer grown until the entry fits); none when there is no entry.
std::optional<AccountEntry> account_entry() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 4096;
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::unique_ptr<char[]> buf(new char[size]);
    struct passwd pw{};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.get(), size, &found);
    if (rc == ERANGE) continue;
    if (rc != 0 || found == nullptr) return std::nullopt;
    return AccountEntry{found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : ""};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home);
  const std::optional<AccountEntry> entry = account_entry();
  if (!entry || entry->home.empty()) return std::nullopt;
  return entry->home;
}

std::optional<std::string> account_shell() {
  const std::optional<AccountEntry> entry = account_entry();
  if (!entry || entry->shell.empty() || entry->shell[0] != '/') return std::nullopt;
  return entry->shell;
}

}  // namespace velmora
