// Build-time tool: turns the web build folder into the asset table of one
// executable.
//
//   embed_assets <dist dir> <host scripts dir> <icon png> <out.cpp> <out.bin>
//
// Every file of <dist dir> becomes one Brotli stream (quality 11, window 22)
// under the key "/" + its relative path; the streams are written back to back
// to <out.bin>, which <out.cpp> pulls in with .incbin (a byte array of ~1.7 MB
// would cost seconds of compile time). <out.cpp> also holds the perfect-hash
// index, the policy hashes of the scripts the host injects ('sha256-' + base64
// of each *.js file of <host scripts dir>, by name), an empty hash list for
// every .html page, and the bytes of the icon PNG (empty when the file is
// missing). Output is a function of the inputs alone, so rebuilds are
// reproducible. Any failure exits non-zero and the build stops.
#include <brotli/encode.h>
#include <gcrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "asset_index.hpp"

namespace fs = std::filesystem;
using corvane::asset_index::BuiltIndex;

namespace {

constexpr int brotli_quality = 11;
constexpr int brotli_window = 22;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes only through a temporary and a rename, so an interrupted run leaves no
// half-written output behind for the next build to trust.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) die("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) die("cannot rename " + tmp.string() + ": " + ec.message());
}

std::string compress(const std::string& plain) {
  std::string out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(plain.size()), 64), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(brotli_quality, brotli_window, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(size);
  return out;
}

std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t n = std::uint32_t(data[i]) << 16;
    if (i + 1 < size) n |= std::uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) n |= data[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < size ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? alphabet[n & 63] : '=';
  }
  return out;
}

// The policy source form of a script: 'sha256-<base64 digest>' (53 characters).
std::string script_hash(const std::string& bytes) {
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, bytes.data(), bytes.size());
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

// A C++ string literal for arbitrary bytes (octal escapes cannot swallow the
// following character the way hex escapes do).
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string view(std::string_view bytes) {
  return "std::string_view(" + literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

BuiltIndex build_index(const std::vector<std::string>& keys, std::string_view what) {
  std::vector<std::string_view> views(keys.begin(), keys.end());
  auto built = corvane::asset_index::build(views);
  if (!built) die("cannot build the perfect-hash index of the " + std::string(what));
  // Check the promise the program relies on: every key has its own slot and is
  // found there through the same lookup the program runs.
  corvane::IndexView index{built->hash_key, built->displacements};
  std::vector<bool> used(keys.size(), false);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto slot = corvane::asset_index::slot(index, keys.size(), keys[i]);
    if (!slot || *slot != built->slots[i] || used[*slot])
      die("perfect-hash index of the " + std::string(what) + " has a collision");
    used[*slot] = true;
  }
  return std::move(*built);
}

// The inverse permutation: which key sits in each slot.
std::vector<std::size_t> slot_order(const BuiltIndex& built) {
  std::vector<std::size_t> at(built.slots.size());
  for (std::size_t i = 0; i < built.slots.size(); ++i) at[built.slots[i]] = i;
  return at;
}

std::string displacements(const BuiltIndex& built) {
  std::string out;
  for (auto d : built.displacements)
    out += "    {" + std::to_string(d.d0) + "u, " + std::to_string(d.d1) + "u},\n";
  return out;
}

// An array definition, or nothing for an empty one (C++ has no empty arrays);
// span_of() names the matching span.
std::string array(std::string_view type, std::string_view name, const std::string& body) {
  if (body.empty()) return "";
  return "constexpr " + std::string(type) + " " + std::string(name) + "[] = {\n" + body + "};\n";
}
std::string span_of(std::string_view type, std::string_view name, bool empty) {
  return empty ? "std::span<const " + std::string(type) + ">{}"
               : "std::span<const " + std::string(type) + ">(" + std::string(name) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) die("usage: embed_assets <dist dir> <scripts dir> <icon png> <out.cpp> <out.bin>");
  const fs::path dist = argv[1], scripts = argv[2], icon = argv[3], out_cpp = argv[4],
                 out_bin = argv[5];
  if (!gcry_check_version(nullptr)) die("libgcrypt did not initialise");
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

  // Files of the web build, by key.
  if (!fs::is_directory(dist)) die("web build folder " + dist.string() + " does not exist");
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    files.emplace_back("/" + item.path().lexically_relative(dist).generic_string(), item.path());
  }
  std::sort(files.begin(), files.end());
  // Every request falls back to the entry page; without one the window stays blank.
  if (std::none_of(files.begin(), files.end(),
                   [](const auto& f) { return f.first == "/index.html"; }))
    die("web build folder " + dist.string() + " has no index.html");

  // Compress in parallel; results go to fixed places, so the order of work
  // does not reach the output.
  std::vector<std::string> compressed(files.size());
  std::vector<std::size_t> plain_sizes(files.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      std::string plain = read_file(files[i].second);
      plain_sizes[i] = plain.size();
      compressed[i] = compress(plain);
    }
  };
  std::vector<std::jthread> workers;
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(worker);
  workers.clear();

  std::vector<std::string> keys;
  for (const auto& file : files) keys.push_back(file.first);
  BuiltIndex index = build_index(keys, "assets");

  std::string blob;
  std::vector<std::uint32_t> offsets;
  std::size_t plain_total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    offsets.push_back(static_cast<std::uint32_t>(blob.size()));
    blob += compressed[i];
    plain_total += plain_sizes[i];
  }
  const std::size_t assets_size = blob.size();
  std::string icon_png = fs::is_regular_file(icon) ? read_file(icon) : std::string();
  const std::size_t icon_offset = blob.size();
  blob += icon_png;
  if (blob.size() > UINT32_MAX) die("the assets exceed 4 GiB");

  // Hashes of the scripts the host injects, by file name.
  std::vector<fs::path> script_files;
  if (fs::is_directory(scripts))
    for (const auto& item : fs::directory_iterator(scripts))
      if (item.is_regular_file() && item.path().extension() == ".js")
        script_files.push_back(item.path());
  std::sort(script_files.begin(), script_files.end());

  // Pages: every .html key, each with an empty list of its own hashes.
  std::vector<std::string> pages;
  for (const auto& key : keys)
    if (key.ends_with(".html")) pages.push_back(key);
  BuiltIndex page_index = build_index(pages, "pages");

  std::string entries_body;
  for (std::size_t i : slot_order(index))
    entries_body += "    {" + view(keys[i]) + ", " + std::to_string(offsets[i]) + "u, " +
                    std::to_string(compressed[i].size()) + "u},\n";
  std::string hashes_body;
  for (const auto& file : script_files)
    hashes_body +=
        "    " + view(script_hash(read_file(file))) + ",  // " + file.filename().string() + "\n";
  std::string pages_body;
  for (std::size_t i : slot_order(page_index))
    pages_body += "    {" + view(pages[i]) + ", 0u, 0u},\n";

  std::string blob_path = fs::absolute(out_bin).string();
  std::string asm_path;
  for (char c : blob_path) {
    if (c == '"' || c == '\\') asm_path += '\\';
    asm_path += c;
  }

  std::ostringstream cpp;
  cpp << "// Generated by embed_assets from " << fs::absolute(dist).generic_string()
      << ". Do not edit.\n"
      << "// " << files.size() << " files, " << plain_total << " bytes, " << assets_size
      << " bytes compressed.\n"
      << "#include <span>\n#include <string_view>\n\n#include \"embedded_data.hpp\"\n\n"
      << "__asm__(\n";
  for (std::string line :
       {std::string(".pushsection .rodata"), std::string(".balign 16"),
        std::string(".globl corvane_embedded_blob"), std::string(".hidden corvane_embedded_blob"),
        std::string("corvane_embedded_blob:"), ".incbin \"" + asm_path + "\"",
        // keeps the label inside the section when the blob is empty
        std::string(".byte 0"), std::string(".popsection")})
    cpp << "    " << literal(line + "\n") << "\n";
  cpp << ");\n\n"
      // The bound lets the icon's span be computed in a constant initialiser.
      << "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char "
         "corvane_embedded_blob["
      << blob.size() + 1 << "];\n\n"
      << "namespace corvane {\nnamespace {\n\n"
      << array("AssetEntry", "entries", entries_body)
      << array("Displacement", "displacements", displacements(index))
      << array("std::string_view", "global_script_hashes", hashes_body)
      << array("PageHashEntry", "pages", pages_body)
      << array("Displacement", "page_displacements", displacements(page_index))
      << "\n}  // namespace\n\n"
      << "constinit const AssetTable embedded_asset_table{\n"
      << "    " << span_of("AssetEntry", "entries", entries_body.empty()) << ",\n"
      << "    {" << index.hash_key << "ull, "
      << span_of("Displacement", "displacements", index.displacements.empty()) << "},\n"
      << "    std::span<const unsigned char>(corvane_embedded_blob, " << assets_size << "u),\n"
      << "    " << span_of("std::string_view", "global_script_hashes", hashes_body.empty()) << ",\n"
      << "    " << span_of("PageHashEntry", "pages", pages_body.empty()) << ",\n"
      << "    {" << page_index.hash_key << "ull, "
      << span_of("Displacement", "page_displacements", page_index.displacements.empty()) << "},\n"
      << "    std::span<const std::string_view>{},\n"
      << "    std::span<const unsigned char>(corvane_embedded_blob + " << icon_offset << "u, "
      << icon_png.size() << "u),\n"
      << "};\n\n}  // namespace corvane\n";

  write_file(out_bin, blob);
  write_file(out_cpp, cpp.str());
  std::printf("embed_assets: %zu files, %zu bytes -> %zu bytes; %zu host scripts; icon %zu bytes\n",
              files.size(), plain_total, assets_size, script_files.size(), icon_png.size());
  return 0;
}
