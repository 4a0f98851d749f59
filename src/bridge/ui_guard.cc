/*
 * Decides whether a request to the loopback server comes from its own page. Host, Origin and
 * session cookie are tested in that order, and the first failure is the verdict. Host must come
 * first, because the expected Origin is built from it.
 */
#include "bridge/ui_guard.h"

#include <openssl/crypto.h>

namespace velmora {

namespace {

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Two empty values do not match. CRYPTO_memcmp takes the same time wherever the bytes differ, and
// needs the equal lengths checked first.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The result is a view into `header`, so it lives only as long as that text. The first pair with
// the name wins.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    const std::string_view pair = trim_spaces(header.substr(0, semi));
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && trim_spaces(pair.substr(0, eq)) == name) {
      std::string_view v = trim_spaces(pair.substr(eq + 1));
      // The size test keeps a lone quote from counting as both ends.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

GuardVerdict check_ui_request(const GuardInput& in, uint16_t port, std::string_view cookie_name,
                              std::string_view secret) {
  const std::string suffix = ":" + std::to_string(port);
  const std::string by_ip = "127.0.0.1" + suffix;
  const std::string by_name = "localhost" + suffix;
  // A page on a foreign name that rebinds to 127.0.0.1 reaches us with its
  // own Host; only our two spellings belong to our page.
  if (!in.host || (*in.host != by_ip && *in.host != by_name)) return GuardVerdict::kBadHost;
  // An Origin that was sent is checked even when none is required.
  if (in.origin || in.origin_required) {
    const std::string own = "http://" + std::string(*in.host);
    if (!in.origin || *in.origin != own) return GuardVerdict::kBadOrigin;
  }
  if (in.cookie_required) {
    bool found = false;
    for (std::string_view header : in.cookie_headers) {
      auto v = cookie_value(header, cookie_name);
      if (v && same_secret(*v, secret)) found = true;
    }
    if (!found) return GuardVerdict::kNoSession;
  }
  return GuardVerdict::kPass;
}

}  // namespace velmora
