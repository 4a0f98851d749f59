#include "platform/app_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace velmora {
namespace {

// The folder of the running executable, wherever it lies (a temporary mount
// included: the module is loaded from beside it, not named in any hook).
std::string executable_folder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  const std::string path(buf, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

int run_app_module(int argc, char** argv) {
  const std::string folder = executable_folder();
  if (folder.empty()) {
    std::fprintf(stderr, "velmora: cannot find the executable's folder: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string path = folder + "/" + kAppModuleName;
  // Never closed: the app runs inside it until the process ends.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "velmora: %s\n", why ? why : (path + ": cannot be loaded").c_str());
    return 1;
  }
  const auto abi = reinterpret_cast<VelmoraAppAbi>(::dlsym(handle, VELMORA_APP_ABI));
  const auto entry = reinterpret_cast<VelmoraAppEntry>(::dlsym(handle, VELMORA_APP_ENTRY));
  if (abi == nullptr || entry == nullptr || abi() != kAppModuleAbi) {
    std::fprintf(stderr, "velmora: %s is not the app module of this executable\n", path.c_str());
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace velmora
