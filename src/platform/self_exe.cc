#include "platform/self_exe.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "util/fs.h"

namespace velmora {
namespace {

constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;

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

}  // namespace velmora
