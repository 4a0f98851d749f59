// Build step: packs the web UI's build output into the executable. Every file
// becomes one Brotli stream (quality 11, 22-bit window) in one blob that an
// assembler .incbin links into a read-only section; a generated table maps
// each key to its stream through an exact-match index, and the SHA-256 of
// every script becomes a policy source. Outputs are rewritten only when their
// content changes, so an unchanged UI does not relink anything.
//
//   embed_assets <dist folder> <output folder>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "appctx/asset_index.h"

namespace fs = std::filesystem;
using velmora::asset_key_hash;
using velmora::asset_slot_of;

namespace {

struct File {
  std::string key;
  std::string raw;
  std::string packed;
  uint32_t offset = 0;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return ss.str();
}

void write_if_changed(const fs::path& p, const std::string& text) {
  std::error_code ec;
  if (fs::exists(p, ec) && slurp(p) == text) return;
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::string compress(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, raw.size(), reinterpret_cast<const uint8_t*>(raw.data()),
                             &size, reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed");
  }
  out.resize(size);
  return out;
}

std::string script_source(const std::string& raw) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(raw.data(), raw.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

struct Index {
  uint64_t seed = 0;
  std::vector<uint32_t> disp;
  std::vector<uint32_t> slot_of;  // per key
};

// Places every key in its own slot: buckets largest first, each trying
// displacements until its keys land on free, distinct slots.
Index build_index(const std::vector<std::string>& keys) {
  const uint32_t n = static_cast<uint32_t>(keys.size());
  std::mt19937_64 rng(0x5eedu);
  for (int attempt = 0; attempt < 64; ++attempt) {
    Index ix;
    ix.seed = rng();
    const uint32_t buckets = std::max<uint32_t>(1, n);
    ix.disp.assign(buckets, 0);
    ix.slot_of.assign(n, 0);
    std::vector<std::vector<uint32_t>> members(buckets);
    std::vector<uint64_t> hashes(n);
    for (uint32_t i = 0; i < n; ++i) {
      hashes[i] = asset_key_hash(ix.seed, keys[i]);
      members[hashes[i] % buckets].push_back(i);
    }
    std::vector<uint32_t> order(buckets);
    for (uint32_t b = 0; b < buckets; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return members[a].size() > members[b].size(); });
    std::vector<bool> taken(n, false);
    bool ok = true;
    for (const uint32_t b : order) {
      if (members[b].empty()) break;
      bool placed = false;
      for (uint32_t d = 0; d < 1'000'000 && !placed; ++d) {
        std::vector<uint32_t> slots;
        bool clash = false;
        for (const uint32_t k : members[b]) {
          const uint32_t s = asset_slot_of(hashes[k], d, n);
          if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            clash = true;
            break;
          }
          slots.push_back(s);
        }
        if (clash) continue;
        for (std::size_t j = 0; j < slots.size(); ++j) {
          taken[slots[j]] = true;
          ix.slot_of[members[b][j]] = slots[j];
        }
        ix.disp[b] = d;
        placed = true;
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return ix;
  }
  throw std::runtime_error("no exact-match index found");
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string list_of(const std::vector<uint32_t>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist folder> <output folder>\n";
    return 2;
  }
  try {
    const fs::path dist = argv[1];
    const fs::path out = argv[2];
    fs::create_directories(out);
    std::vector<File> files;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      File f;
      f.key = "/" + fs::relative(e.path(), dist).generic_string();
      f.raw = slurp(e.path());
      files.push_back(std::move(f));
    }
    if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; })) {
      throw std::runtime_error(dist.string() + " has no index.html");
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    std::string blob;
    std::vector<std::string> scripts;
    for (File& f : files) {
      f.packed = compress(f.raw);
      f.offset = static_cast<uint32_t>(blob.size());
      blob += f.packed;
      if (f.key.ends_with(".js") || f.key.ends_with(".mjs")) scripts.push_back(script_source(f.raw));
    }
    // Two scripts with the same bytes (small shared chunks) share one source.
    std::sort(scripts.begin(), scripts.end());
    scripts.erase(std::unique(scripts.begin(), scripts.end()), scripts.end());

    std::vector<std::string> keys;
    for (const File& f : files) keys.push_back(f.key);
    const Index files_ix = build_index(keys);
    std::vector<const File*> slots(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) slots[files_ix.slot_of[i]] = &files[i];
    const Index pages_ix = build_index({"/index.html"});

    std::ostringstream cc;
    cc << "// Generated by tools/embed_assets from the web UI build; do not edit.\n"
       << "#include \"appctx/web_assets.h\"\n\n"
       << "extern \"C\" const unsigned char velmora_ui_blob[];\n\n"
       << "namespace velmora {\nnamespace {\n\n"
       << "constexpr StoredAsset kFileSlots[] = {\n";
    for (const File* f : slots) {
      cc << "    {" << cpp_string(f->key) << ", " << f->offset << "u, " << f->packed.size() << "u, " << f->raw.size()
         << "u},\n";
    }
    cc << "};\nconstexpr uint32_t kFileDisplacements[] = {" << list_of(files_ix.disp) << "};\n\n"
       << "constexpr PolicyHash kScriptHashes[] = {\n";
    for (const std::string& s : scripts) cc << "    {PolicyHashKind::kScript, " << cpp_string(s) << "},\n";
    if (scripts.empty()) cc << "    {PolicyHashKind::kScript, \"\"},\n";
    cc << "};\n\n"
       << "// The page has no inline script or style, so its own list is empty.\n"
       << "constexpr PageHashes kPageSlots[] = {{\"/index.html\", nullptr, 0}};\n"
       << "constexpr uint32_t kPageDisplacements[] = {" << list_of(pages_ix.disp) << "};\n\n"
       << "}  // namespace\n\n"
       << "const WebAssets& embedded_web_assets() {\n"
       << "  static constexpr WebAssets kSet{kFileSlots,\n"
       << "                                  AssetIndex{" << files_ix.seed << "ull, kFileDisplacements, "
       << files_ix.disp.size() << "u, " << files.size() << "u},\n"
       << "                                  kScriptHashes, " << scripts.size() << "u,\n"
       << "                                  kPageSlots,\n"
       << "                                  AssetIndex{" << pages_ix.seed << "ull, kPageDisplacements, "
       << pages_ix.disp.size() << "u, 1u},\n"
       << "                                  velmora_ui_blob, " << blob.size() << "ull};\n"
       << "  return kSet;\n}\n\n}  // namespace velmora\n";

    const fs::path blob_path = fs::absolute(out / "web_assets.bin");
    std::ostringstream as;
    as << "/* Generated by tools/embed_assets; the UI's Brotli streams, one after another. */\n"
       << "  .section .rodata.velmora_ui,\"a\",@progbits\n"
       << "  .balign 16\n"
       << "  .globl velmora_ui_blob\n"
       << "  .type velmora_ui_blob, @object\n"
       << "velmora_ui_blob:\n"
       << "  .incbin " << cpp_string(blob_path.string()) << "\n"
       << "  .byte 0\n"
       << "  .size velmora_ui_blob, . - velmora_ui_blob\n"
       << "  .section .note.GNU-stack,\"\",@progbits\n";

    write_if_changed(blob_path, blob);
    write_if_changed(out / "web_assets_data.cc", cc.str());
    write_if_changed(out / "web_assets_blob.S", as.str());
    std::size_t raw_total = 0;
    for (const File& f : files) raw_total += f.raw.size();
    std::cout << "embed_assets: " << files.size() << " files, " << raw_total << " bytes stored as " << blob.size()
              << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
}
