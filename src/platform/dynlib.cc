#include "platform/dynlib.h"

#include <dlfcn.h>

namespace velmora {

// Never closed: the functions bound from it are kept in process-wide tables,
// and GLib cannot be unloaded safely anyway.
DynLib::DynLib(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

void* DynLib::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace velmora
