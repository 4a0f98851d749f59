#include "platform/self_exe.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "util/fs.h"
#include "util/home_dir.h"

namespace velmora {
namespace {

constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;

// Where `make install` puts the command by default: a link to lib/velmora/velmora.
constexpr const char* kInstalledLink = "/.local/bin/velmora";

// True for an executable that CMake built in place: its folder is a build folder.
bool in_build_folder(const std::string& exe) {
  const std::string::size_type slash = exe.rfind('/');
  if (slash == std::string::npos) return false;
  return ::access((exe.substr(0, slash) + "/CMakeCache.txt").c_str(), F_OK) == 0;
}

}  // namespace

bool is_transient_location(const std::string& path) {
  if (path.rfind("/tmp/.mount_", 0) == 0) return true;
  struct statfs fs{};
  if (::statfs(path.c_str(), &fs) != 0) return false;
  return fs.f_type == kTmpfsMagic || fs.f_type == kRamfsMagic;
}

Result<std::string> own_executable_path() {
  std::string path;
  if (const char* app = std::getenv("APPIMAGE"); app != nullptr && app[0] == '/') {
    path = app;
  } else {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return Result<std::string>::Err(errno_text(errno));
    path.assign(buf, static_cast<std::size_t>(n));
  }
  if (is_transient_location(path)) return Result<std::string>::Err(kTransientExeMessage, ErrorKind::kTransientLocation);
  return Result<std::string>::Ok(path);
}

std::string choose_hook_executable(const std::string& own, const std::optional<std::string>& home) {
  if (!home || !in_build_folder(own)) return own;
  char resolved[PATH_MAX];
  if (::realpath((*home + kInstalledLink).c_str(), resolved) == nullptr) return own;
  const std::string installed = resolved;
  struct stat st{};
  if (installed == own || ::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode) || ::access(resolved, X_OK) != 0) {
    return own;
  }
  // A link back into a build folder, or onto a temporary mount, is no installation.
  if (in_build_folder(installed) || is_transient_location(installed)) return own;
  return installed;
}

Result<std::string> hook_executable_path() {
  Result<std::string> own = own_executable_path();
  if (!own.ok()) return own;
  return Result<std::string>::Ok(choose_hook_executable(own.value(), home_dir()));
}

}  // namespace velmora
