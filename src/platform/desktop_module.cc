/*
 * Opens the desktop module on the first question about it and keeps the outcome, table or error
 * text, in one static that both accessors read. A failed load is kept as well and not tried again.
 */
#include "platform/desktop_module.h"

#include <dlfcn.h>

#include "platform/self_exe.h"
#include "util/fs.h"

namespace velmora {
namespace {

// Either `table` is set and `error` is empty, or `table` is null and `error` says why.
struct Loaded {
  const VelmoraShell* table = nullptr;
  std::string error;
};

const Loaded& loaded() {
  static const Loaded l = [] {
    Loaded out;
    const std::string path = desktop_module_path();
    // Never closed: GTK and WebKit cannot be unloaded.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      out.error = why ? why : path + ": not loadable";
      return out;
    }
    auto entry = reinterpret_cast<VelmoraShellEntry>(::dlsym(handle, VELMORA_SHELL_ENTRY));
    // Static, because `out.table` still points here after the lambda returns.
    static VelmoraShell table{};
    if (!entry || entry(VELMORA_SHELL_ABI_VERSION, &table) != 0) {
      out.error = path + ": not a desktop module of this version";
      return out;
    }
    out.table = &table;
    return out;
  }();
  return l;
}

}  // namespace

const VelmoraShell* desktop_module() { return loaded().table; }

const std::string& desktop_module_error() { return loaded().error; }

std::string desktop_module_path() {
  const auto exe = own_executable_path();
  // A name without a slash makes dlopen use its library search path.
  if (!exe.ok()) return kDesktopModuleName;
  return join_path(exe->substr(0, exe->rfind('/')), kDesktopModuleName);
}

}  // namespace velmora
