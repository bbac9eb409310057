#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "asset_index.hpp"

namespace corvane {

namespace {

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  auto slot = asset_index::slot(table.index, table.entries.size(), key);
  if (!slot) return nullptr;
  const AssetEntry& entry = table.entries[*slot];
  // The slot only says where the key would be: compare it in full.
  if (entry.key.size() != key.size() || entry.key != key) return nullptr;
  return &entry;
}

const PageHashEntry* find_page(const AssetTable& table, std::string_view key) {
  auto slot = asset_index::slot(table.page_index, table.pages.size(), key);
  if (!slot) return nullptr;
  const PageHashEntry& page = table.pages[*slot];
  if (page.page.size() != key.size() || page.page != key) return nullptr;
  return &page;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// One whole Brotli stream, or nothing when it is corrupt, truncated or followed
// by stray bytes.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(std::max<std::size_t>(stream.size(), 1));
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    if (out.size() == out.capacity()) out.reserve(out.capacity() * 2);
    std::size_t used = out.size();
    out.resize(out.capacity());
    std::size_t available_out = out.size() - used;
    std::uint8_t* next_out = out.data() + used;
    auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    out.resize(out.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) return out;
    // An error, input that ends inside the stream, or bytes after its end.
    return std::nullopt;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is
// (such a path matches no key and ends at the entry page like any other).
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// `policy` with `sources` added to `directive`: appended to the directive when
// the policy has it, else added as a new directive at the end.
std::string with_sources(std::string_view policy, std::string_view directive,
                         const std::vector<std::string>& sources) {
  std::string added;
  for (const auto& source : sources) added += " " + source;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    std::size_t name_at = part.find_first_not_of(" \t");
    if (name_at != std::string_view::npos) {
      std::string_view name = part.substr(name_at, part.find_first_of(" \t", name_at) - name_at);
      if (name == directive) {
        return std::string(policy.substr(0, end)) + added + std::string(policy.substr(end));
      }
    }
    start = end + 1;
  }
  if (policy.find_first_not_of(" \t;") == std::string_view::npos)
    return std::string(directive) + added;
  return std::string(policy) + "; " + std::string(directive) + added;
}

std::string mime_type_of(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".css", "text/css"},
      {".woff", "font/woff"},    {".woff2", "font/woff2"},      {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".json", "application/json"}, {".ico", "image/x-icon"},
      {".txt", "text/plain"},
  };
  for (auto [extension, type] : types)
    if (key.ends_with(extension)) return std::string(type);
  return "application/octet-stream";
}

}  // namespace

AssetStore AssetStore::embedded() { return AssetStore(embedded_asset_table); }

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const {
  if (!table_) return std::nullopt;
  const AssetEntry* entry = find_entry(*table_, key);
  if (!entry) return std::nullopt;
  return decompress(table_->blob.subspan(entry->offset, entry->size));
}

std::vector<std::string> AssetStore::hashes_for(std::string_view page_key) const {
  std::vector<std::string> hashes;
  if (!table_) return hashes;
  for (auto hash : table_->global_script_hashes) hashes.emplace_back(hash);
  if (const PageHashEntry* page = find_page(*table_, page_key))
    for (auto hash : table_->page_hash_values.subspan(page->first, page->count))
      hashes.emplace_back(hash);
  return hashes;
}

// Splitting at both separators and joining with "/" is the same as turning
// every "\" into "/"; empty components survive either way.
std::string asset_key(std::string_view path) {
  std::string key = "/";
  for (char c : path) key += c == '\\' ? '/' : c;
  return key;
}

std::optional<host::AssetResponse> serve_request(const AssetStore& store, std::string_view path,
                                                 std::string_view policy) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::string relative = rest.empty() ? std::string("index.html") : std::string(rest);

  for (const std::string& candidate :
       {relative, relative + ".html", relative + "/index.html", std::string("index.html")}) {
    std::string key = asset_key(candidate);
    auto body = store.get(key);
    if (!body) continue;
    host::AssetResponse response;
    response.body = std::move(*body);
    response.mime_type = mime_type_of(key);
    if (key.ends_with(".html")) {
      // The configured policy names no script source: add one with our own
      // origin and the hashes of the scripts the host injects, so nothing else
      // can run, inline or from elsewhere. The page hashes are script hashes.
      std::vector<std::string> sources{"'self'"};
      for (auto& hash : store.hashes_for(key)) sources.push_back(std::move(hash));
      response.csp = with_sources(policy, "script-src", sources);
    }
    response.key = std::move(key);
    return response;
  }
  return std::nullopt;
}

}  // namespace corvane
