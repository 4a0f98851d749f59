#include "journal/redact.h"

#include <vector>

namespace velmora {
namespace {

constexpr std::string_view kMask = "***";

// Published prefixes of vendor credentials, in the order they are tested.
constexpr std::string_view kCredentialPrefixes[] = {
    "sk-",          // AI vendor secret keys, hyphen form
    "sk_",          // ... underscore form
    "ghp_",         // GitHub personal access token
    "gho_",         // GitHub OAuth access token
    "ghs_",         // GitHub server-to-server token
    "github_pat_",  // GitHub fine-grained personal access token
    "xoxb-",        // Slack bot token
    "xoxp-",        // Slack user token
    "glpat-",       // GitLab personal access token
    "AKIA",         // AWS access key id
    "AIza",         // Google API key
    "eyJ",          // JSON Web Token: Base64 of `{"`
};

constexpr std::string_view kSecretNameParts[] = {
    "password", "passwd", "pwd", "secret", "token", "apikey", "api_key", "auth", "credential"};

constexpr std::string_view kValueFlags[] = {"-p",       "bearer",    "--token",
                                                          "--secret", "--api-key", "--password"};

// Lower-cases for matching against the ASCII words above. Of the non-ASCII
// letters only KELVIN SIGN lower-cases to an ASCII letter ("k"); every other
// mapping yields non-ASCII text, which can neither make nor break a match
// against these words, so the rest is left as it is.
std::string lower_for_match(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
               static_cast<unsigned char>(s[i + 2]) == 0xAA) {
      out += 'k';  // U+212A
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

std::string_view strip_quotes(std::string_view piece) {
  size_t b = 0, e = piece.size();
  while (b < e && is_quote(piece[b])) ++b;
  while (e > b && is_quote(piece[e - 1])) --e;
  return piece.substr(b, e - b);
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// The piece with the first occurrence of `inner` masked; quotes around it stay.
std::string mask_inner(std::string_view piece, std::string_view inner) {
  std::string out(piece);
  size_t at = out.find(inner);
  if (at != std::string::npos) out.replace(at, inner.size(), kMask);
  return out;
}

bool looks_like_credential(std::string_view inner) {
  if (inner.size() < 16) return false;
  for (std::string_view prefix : kCredentialPrefixes) {
    if (inner.starts_with(prefix)) return true;
    std::string assigned = "=";
    assigned += prefix;
    if (contains(inner, assigned)) return true;
  }
  return false;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::vector<std::string> out;
  bool expect_value = false;
  size_t start = 0;
  while (true) {
    size_t end = text.find(' ', start);
    std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view inner = strip_quotes(piece);
    std::string low = lower_for_match(inner);
    std::string result(piece);

    bool done = false;
    if (expect_value && !inner.empty()) {
      // "Authorization: Bearer <token>": the scheme word comes before the value.
      if (low != "basic" && low != "token" && low != "bearer") {
        result = mask_inner(piece, inner);
        expect_value = false;
      }
      done = true;
    }
    if (!done) {
      bool flag = low.ends_with("authorization:");
      for (std::string_view f : kValueFlags) flag = flag || low == f;
      if (flag) {
        expect_value = true;
        done = true;
      }
    }
    if (!done) {
      size_t eq = inner.find('=');
      if (eq != std::string_view::npos && eq + 1 < inner.size()) {
        std::string_view name = inner.substr(0, eq);
        std::string low_name = lower_for_match(name);
        for (std::string_view part : kSecretNameParts) {
          if (contains(low_name, part)) {
            result = std::string(name) + "=" + std::string(kMask);
            done = true;
            break;
          }
        }
      }
    }
    if (!done && looks_like_credential(inner)) {
      result = mask_inner(piece, inner);
      done = true;
    }
    if (!done) {
      size_t scheme = inner.find("://");
      if (scheme != std::string_view::npos) {
        size_t rest = scheme + 3;
        size_t at = inner.find('@', rest);
        if (at != std::string_view::npos) {
          size_t colon = inner.substr(rest, at - rest).find(':');
          if (colon != std::string_view::npos) {
            result = std::string(inner.substr(0, rest + colon + 1)) + std::string(kMask) +
                     std::string(inner.substr(at));
          }
        }
      }
    }
    out.push_back(std::move(result));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  std::string joined;
  joined.reserve(text.size() + 8);
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) joined += ' ';
    joined += out[i];
  }
  return joined;
}

}  // namespace velmora
