/*
 * Finds UI files in the embedded set, decodes them and turns a request into a complete response.
 * serve_asset drives the rest: it cleans the target into a path, tries several keys in order,
 * decodes the first usable entry, picks a content type and, for HTML, builds the policy from the
 * configured text plus the hashes stored for that page. The set is only read, and the views handed
 * out point into it, so they must not outlive it.
 */
#include "appctx/web_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "util/utf8.h"

namespace velmora {

// "index.html" becomes "/index.html", "/a.js" stays as it is, and an empty text becomes "/".
std::string asset_key(std::string_view text) {
  if (!text.empty() && text.front() == '/') return std::string(text);
  return "/" + std::string(text);
}

const StoredAsset* find_asset(const WebAssets& set, std::string_view key) {
  // An empty table has no slot that could be read.
  if (set.files.slots == 0) return nullptr;
  const StoredAsset& slot = set.file_slots[asset_slot(set.files, key)];
  // A slot comes back for any key, including unknown ones, so this comparison is what tells a hit
  // from a miss.
  return slot.key == key ? &slot : nullptr;
}

std::string_view stored_bytes(const WebAssets& set, const StoredAsset& entry) {
  return {reinterpret_cast<const char*>(set.blob) + entry.offset, entry.size};
}

// Feeds the whole stream at once and repeats only to get more output room. The decoder state,
// next_in and avail_in carry over between rounds, so each round continues where the last one
// stopped.
std::optional<std::string> brotli_decode(std::string_view stream, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  std::string out;
  // The minimum matters for a hint of 0: an empty buffer would stay empty when doubled, and the
  // loop would make no progress.
  out.resize(std::max<std::size_t>(size_hint, 256));
  std::size_t avail_in = stream.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  std::size_t written = 0;
  for (;;) {
    std::size_t avail_out = out.size() - written;
    // Computed anew each round because the resize below may move the buffer.
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after a finished stream are a damaged entry too.
      if (avail_in != 0) return std::nullopt;
      // Cuts off the unused tail, so the result has the decoded length and not the buffer's.
      out.resize(written);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // With a hint of 300 and a file of 1000 bytes the buffer goes 300, 600, 1200 and is then cut
      // to 1000.
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or the input ended before the stream did
  }
}

std::optional<std::string> get_asset(const WebAssets& set, std::string_view key) {
  const StoredAsset* entry = find_asset(set, key);
  if (!entry) return std::nullopt;
  return brotli_decode(stored_bytes(set, *entry), entry->size);
}

std::vector<std::pair<std::string_view, std::string_view>> list_assets(const WebAssets& set) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(set.files.slots);
  for (uint32_t i = 0; i < set.files.slots; ++i) {
    out.emplace_back(set.file_slots[i].key, stored_bytes(set, set.file_slots[i]));
  }
  return out;
}

std::vector<PolicyHash> policy_hashes(const WebAssets& set, std::string_view page_key) {
  // The global script hashes go to every page; the page's own list follows when its slot really
  // holds that key.
  std::vector<PolicyHash> out(set.script_hashes, set.script_hashes + set.script_count);
  if (set.pages.slots != 0) {
    const PageHashes& slot = set.page_slots[asset_slot(set.pages, page_key)];
    if (slot.key == page_key) out.insert(out.end(), slot.hashes, slot.hashes + slot.count);
  }
  return out;
}

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits at runs of whitespace and yields no empty words, so a blank text gives an empty list.
// Both the policy parser and the Accept-Encoding parser rely on that.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Pieces between semicolons that hold no word are dropped, so "a x; ; b" gives two directives: a
// with the source x, and b without sources. Order and repeated names are kept.
std::vector<Directive> parse_policy(std::string_view text) {
  std::vector<Directive> out;
  while (!text.empty()) {
    const auto semi = text.find(';');
    auto parts = words(text.substr(0, semi));
    if (!parts.empty()) {
      Directive d{parts.front(), {}};
      d.sources.assign(parts.begin() + 1, parts.end());
      out.push_back(std::move(d));
    }
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

// Returns the first directive of that name or appends an empty one. The reference points into the
// vector and a later append may invalidate it, so finish with one directive before asking for the
// next.
Directive& directive(std::vector<Directive>& policy, const std::string& name) {
  for (Directive& d : policy) {
    if (d.name == name) return d;
  }
  policy.push_back({name, {}});
  return policy.back();
}

void add_hashes(std::vector<Directive>& policy, const std::string& name, PolicyHashKind kind,
                const std::vector<PolicyHash>& hashes) {
  const bool any = std::any_of(hashes.begin(), hashes.end(), [&](const PolicyHash& h) { return h.kind == kind; });
  // Creating an empty directive here would change the policy: a browser falls back to default-src
  // only while script-src or style-src is absent.
  if (!any) return;
  Directive& d = directive(policy, name);
  // The hashes stand for inline code; files loaded from the page's own origin still need 'self'.
  if (std::find(d.sources.begin(), d.sources.end(), "'self'") == d.sources.end()) d.sources.emplace_back("'self'");
  for (const PolicyHash& h : hashes) {
    if (h.kind == kind) d.sources.emplace_back(h.text);
  }
}

}  // namespace

// Parses, extends and joins again, which also normalises spacing and drops a trailing semicolon.
// "default-src 'self';" with one script hash H and one origin O gives "default-src 'self';
// script-src 'self' H; connect-src O".
std::string page_policy(std::string_view configured, const std::vector<PolicyHash>& hashes,
                        const std::vector<std::string>& connect_origins) {
  std::vector<Directive> policy = parse_policy(configured);
  add_hashes(policy, "script-src", PolicyHashKind::kScript, hashes);
  add_hashes(policy, "style-src", PolicyHashKind::kStyle, hashes);
  if (!connect_origins.empty()) {
    Directive& d = directive(policy, "connect-src");
    for (const std::string& o : connect_origins) {
      if (std::find(d.sources.begin(), d.sources.end(), o) == d.sources.end()) d.sources.push_back(o);
    }
  }
  std::string out;
  for (const Directive& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; any other "%" stays as it is.
std::string lenient_percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a cut-off "%4" at the end is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, the byte "/". The result is not decoded again, so "%2541"
        // becomes "%41".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// "/a%20b/?x=1" loses its query, then the trailing slash, is decoded to "/a b" and ends as "a b".
// Both cuts come before decoding, so an encoded "?" or "#" stays part of the name.
std::string asset_request_path(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  if (!target.empty() && target.back() == '/') target.remove_suffix(1);
  // Decoding can produce bytes that are not valid UTF-8, hence the lossy pass afterwards.
  std::string path = utf8_lossy(lenient_percent_decode(target));
  if (path.empty()) return path;
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

// The order decides: html, script and css extensions win over the content, font signatures win
// over the remaining extensions, and anything else is a plain byte stream. The extension comes
// from the last path component alone and is lowercased, so "x.y/app.min.JS" counts as "js".
std::string asset_content_type(std::string_view path, std::string_view content) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? std::string() : lower_ascii(name.substr(dot + 1));
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (content.starts_with("wOFF") || content.starts_with("wOF2")) return "application/font-woff";
  // The explicit length is needed because the literal starts with a zero byte, at which a plain C
  // string would end.
  if (content.starts_with(std::string_view("\x00\x01\x00\x00", 4)) || content.starts_with("true") ||
      content.starts_with("OTTO")) {
    return "application/font-sfnt";
  }
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  if (ext == "wasm") return "application/wasm";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

AssetResponse serve_asset(const WebAssets& set, std::string_view configured_policy, const AssetRequest& req) {
  std::string path = asset_request_path(req.target);
  const bool bare = path.empty();
  if (bare) path = "index.html";
  // For "settings" the keys are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". The first one that exists and decodes answers.
  const std::string candidates[] = {asset_key(path), asset_key(path + ".html"), asset_key(path + "/index.html"),
                                    "/index.html"};
  AssetResponse res;
  for (const std::string& key : candidates) {
    const StoredAsset* entry = find_asset(set, key);
    if (!entry) continue;
    // Decoded even when the client takes Brotli: this shows that the stream is intact, and the
    // content type may depend on the plain bytes. A damaged entry falls through to the next key.
    std::optional<std::string> body = brotli_decode(stored_bytes(set, *entry), entry->raw_size);
    if (!body) continue;
    // The loop variable refers to the array element itself, so comparing addresses tells which
    // candidate matched, even where two have equal text.
    const bool fallback = &key == &candidates[3] && !bare && path != "index.html";
    // The page answering for a file that is not there is still the page.
    res.content_type = fallback ? "text/html" : asset_content_type(path, *body);
    // A path like "settings" has no extension to judge by; the key that answered,
    // "/settings.html", settles the type.
    if (res.content_type == "application/octet-stream" && key.ends_with(".html")) res.content_type = "text/html";
    if (key.ends_with(".html")) {
      // Uses the key found and not the path requested, because the page hashes are stored under
      // the file's own key.
      res.policy = page_policy(configured_policy, policy_hashes(set, key), req.connect_origins);
    }
    if (req.accepts_br) {
      res.body = std::string(stored_bytes(set, *entry));
      res.brotli = true;
    } else {
      res.body = std::move(*body);
    }
    res.status = 200;
    return res;
  }
  // Reached only when "/index.html" itself is missing or damaged, since it is the last candidate
  // for every path.
  res.status = 404;
  return res;
}

bool accepts_brotli(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    // Moves on before the item is judged, so the continue below cannot loop on the same item.
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    const auto semi = item.find(';');
    const auto names = words(item.substr(0, semi));
    const std::string coding = names.empty() ? std::string() : lower_ascii(names.front());
    // Other codings are skipped; the first item naming br or "*" decides the result.
    if (coding != "br" && coding != "*") continue;
    if (semi == std::string_view::npos) return true;
    const std::string params = lower_ascii(item.substr(semi + 1));
    const auto q = params.find("q=");
    if (q == std::string::npos) return true;
    // "br;q=0.5" is accepted and "br;q=0" refused. Text that is no number reads as 0 and refuses
    // too.
    const double weight = std::strtod(params.c_str() + q + 2, nullptr);
    return weight > 0;
  }
  return false;
}

}  // namespace velmora
