/*
 * Holds one optional context in process-wide storage behind a mutex; the getter hands out a copy,
 * so a caller's value stays usable without the lock, even after a reset.
 */
#include "hooks/hook_context.h"
#include "util/thread_annotations.h"

#include <mutex>

namespace velmora {
namespace {

std::mutex g_mu;
std::optional<HookCommandContext> g_context GUARDED_BY(g_mu);

}  // namespace

void set_hook_command_context(const std::string& exe, const std::string& sign_key) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_context) g_context = HookCommandContext{exe, sign_key};
}

std::optional<HookCommandContext> hook_command_context() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_context;
}

void reset_hook_command_context_for_test() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_context.reset();
}

}  // namespace velmora
