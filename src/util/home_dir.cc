#include "util/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace velmora {
namespace {

std::optional<std::string> home_from_account_db() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 4096;
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::unique_ptr<char[]> buf(new char[size]);
    struct passwd pw{};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.get(), size, &found);
    if (rc == ERANGE) continue;
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home);
  return home_from_account_db();
}

}  // namespace velmora
