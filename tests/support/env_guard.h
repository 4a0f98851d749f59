// Saves a set of environment variables and puts them back when the guard
// goes out of scope, so that a test can set or unset them freely. Tests that
// touch the same variables must not run on several threads at once.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<std::string> names) {
    for (const std::string& name : names) save(name);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  ~EnvGuard() {
    // Newest first, so a variable saved twice ends at its oldest value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

  // Sets the variable; one not named at construction is saved first.
  void set(const std::string& name, const std::string& value) {
    save_once(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Removes the variable; one not named at construction is saved first.
  void unset(const std::string& name) {
    save_once(name);
    ::unsetenv(name.c_str());
  }

 private:
  void save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  void save_once(const std::string& name) {
    for (const auto& entry : saved_) {
      if (entry.first == name) return;
    }
    save(name);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velmora
