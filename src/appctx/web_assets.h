// The web UI as the executable carries it: every file of the UI build as one
// Brotli stream in a blob linked into a read-only section, an exact-match
// table from key ("/index.html", "/assets/…") to its stream, and the SHA-256
// policy sources of every script. Generated at build time (web_assets_data.cc);
// nothing is read from disk or hashed at run time, and the blob's pages are
// only touched when a file is served.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appctx/asset_index.h"

namespace velmora {

enum class PolicyHashKind { kScript, kStyle };

// A complete policy source, "'sha256-<Base64>'", and the directive it joins.
struct PolicyHash {
  PolicyHashKind kind;
  std::string_view text;
};

struct StoredAsset {
  std::string_view key;
  uint32_t offset;    // into the blob
  uint32_t size;      // stored (compressed) bytes
  uint32_t raw_size;  // the file's own length
};

struct PageHashes {
  std::string_view key;
  const PolicyHash* hashes;
  uint32_t count;
};

struct WebAssets {
  const StoredAsset* file_slots;
  AssetIndex files;
  const PolicyHash* script_hashes;  // ascending by text
  uint32_t script_count;
  const PageHashes* page_slots;
  AssetIndex pages;
  const unsigned char* blob;
  uint64_t blob_size;
};

// The set built into this executable. Any thread; never changes.
const WebAssets& embedded_web_assets();

// "/" in front of a text that is empty or does not begin with one.
std::string asset_key(std::string_view text);

// The entry of `key`, or null; one hash and one key comparison.
const StoredAsset* find_asset(const WebAssets& set, std::string_view key);

// An entry's stored stream.
std::string_view stored_bytes(const WebAssets& set, const StoredAsset& entry);

// A whole Brotli stream decoded into a new buffer (reserved at `size_hint`);
// none when the stream is damaged or ends early.
std::optional<std::string> brotli_decode(std::string_view stream, std::size_t size_hint);

// The decompressed file of `key`; none when absent or its stream is damaged.
std::optional<std::string> get_asset(const WebAssets& set, std::string_view key);

// Every entry as (key, stored bytes), in slot order, still compressed.
std::vector<std::pair<std::string_view, std::string_view>> list_assets(const WebAssets& set);

// The script hashes followed by the page's own list; a page without a list
// adds nothing.
std::vector<PolicyHash> policy_hashes(const WebAssets& set, std::string_view page_key);

// The policy `configured` with the sources the page needs: for script-src and
// style-src, "'self'" and the hashes of that kind (a directive with nothing to
// add stays as it is), and `connect_origins` appended to connect-src.
std::string page_policy(std::string_view configured, const std::vector<PolicyHash>& hashes,
                        const std::vector<std::string>& connect_origins);

struct AssetRequest {
  std::string_view target;   // the request target, query included
  bool accepts_br = false;   // the client named br in Accept-Encoding
  std::vector<std::string> connect_origins;  // the bridge's own event origin
};

struct AssetResponse {
  int status = 500;
  std::string content_type;
  std::string body;
  bool brotli = false;  // body is the stored stream (Content-Encoding: br)
  std::string policy;   // Content-Security-Policy, pages only
};

// One request for a UI file: the path (query and fragment cut, one trailing
// "/" dropped, percent-decoded) is looked up as itself, with ".html", with
// "/index.html", and finally as the page, which every unknown path gets.
AssetResponse serve_asset(const WebAssets& set, std::string_view configured_policy, const AssetRequest& req);

// The request path as serve_asset reads it ("" for the page).
std::string asset_request_path(std::string_view target);

// The content type of a served path by its extension, or by the content's
// signature for fonts.
std::string asset_content_type(std::string_view path, std::string_view content);

// True when an Accept-Encoding value accepts br (named, or "*", with q > 0).
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace velmora
