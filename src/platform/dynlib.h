// GLib/GIO opened at first use for the one desktop service that must also
// work without a display (the D-Bus idle clock; everything else goes through
// the desktop module). The hook client and the command-line modes run from the
// same executable many times a minute and never touch the desktop; linking
// these libraries would make every one of those short processes map them.
#pragma once

#include <initializer_list>

namespace velmora {

// One shared library, opened by its soname on first use and kept for the
// life of the process. Thread-safe after construction.
class DynLib {
 public:
  explicit DynLib(const char* soname);
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;

  bool ok() const { return handle_ != nullptr; }

  // Points `fn` at the library's function `name` (searched in the library and
  // the libraries it depends on); false when the library or the name is missing.
  template <typename F>
  bool bind(F*& fn, const char* name) const {
    fn = reinterpret_cast<F*>(symbol(name));
    return fn != nullptr;
  }

 private:
  void* symbol(const char* name) const;
  void* handle_ = nullptr;
};

}  // namespace velmora
