/*
 * Looks up and serves the embedded web assets. A key is hashed to its one possible slot in the
 * entry or page table and then compared in full, and a found entry's Brotli stream is decompressed
 * into a fresh buffer. serve_request turns a request path into up to four candidate keys and
 * answers with the first that decodes. It picks the Content-Type from the key's extension or the
 * bytes' signature, and for HTML it extends the caller's policy with a script-src built from
 * 'self' and the stored script hashes. The store only points at the table, so calls share no
 * state.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "asset_index.hpp"

namespace corvane {

namespace {

// For a non-empty table with an index, the perfect-hash index maps any string, absent ones too, to
// some slot, so a hit must still be confirmed by the full comparison.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  auto slot = asset_index::slot(table.index, table.entries.size(), key);
  if (!slot) return nullptr;
  const AssetEntry& entry = table.entries[*slot];
  // The slot only says where the key would be: compare it in full.
  if (entry.key.size() != key.size() || entry.key != key) return nullptr;
  return &entry;
}

// Same lookup over the page table, using its own index.
const PageHashEntry* find_page(const AssetTable& table, std::string_view key) {
  auto slot = asset_index::slot(table.page_index, table.pages.size(), key);
  if (!slot) return nullptr;
  const PageHashEntry& page = table.pages[*slot];
  if (page.page.size() != key.size() || page.page != key) return nullptr;
  return &page;
}

// Lets the unique_ptr destroy the decoder on every return path.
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
  // Starts at the compressed size, at least 1, so the doubling below never stays at zero capacity
  // for an empty stream.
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
    // Cuts the size back to the bytes written: with 60 used and capacity 120, writing 30 leaves
    // available_out 30 and size 90.
    out.resize(out.size() - available_out);
    // The buffer was filled, so the next round doubles it.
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
    // Both hex digits must exist: "%41" (size 3) passes 0 + 2 < 3 and becomes "A", while a
    // trailing "%4" is copied as is.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // A decoded byte may be "/", NUL or "\", and the last is later turned into "/" by
        // asset_key.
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
  // The <= lets the segment after the last ";" be examined too, including an empty one.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    std::size_t name_at = part.find_first_not_of(" \t");
    if (name_at != std::string_view::npos) {
      // The name runs to the first space or tab, or to the segment's end when substr clips the
      // oversized count.
      std::string_view name = part.substr(name_at, part.find_first_of(" \t", name_at) - name_at);
      if (name == directive) {
        // Sources go at the end of the first matching directive, before its ";": "img-src *;
        // script-src a" with {"'self'"} becomes "img-src *; script-src a 'self'".
        return std::string(policy.substr(0, end)) + added + std::string(policy.substr(end));
      }
    }
    start = end + 1;
  }
  // An empty policy, or one made only of separators and blanks, becomes the directive alone.
  if (policy.find_first_not_of(" \t;") == std::string_view::npos)
    return std::string(directive) + added;
  return std::string(policy) + "; " + std::string(directive) + added;
}

// Lower-case ASCII, for extensions and for the text signatures below.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view magic,
                       std::size_t at = 0) {
  if (bytes.size() < at + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), bytes.begin() + std::ptrdiff_t(at),
                    [](char m, std::uint8_t b) { return std::uint8_t(m) == b; });
}

// The text after leading white space and a byte-order mark starts with `tag`,
// ignoring ASCII case.
bool starts_with_tag(std::span<const std::uint8_t> bytes, std::string_view tag) {
  std::size_t at = starts_with_bytes(bytes, "\xEF\xBB\xBF") ? 3 : 0;
  while (at < bytes.size() &&
         (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r'))
    ++at;
  // at never exceeds size here, so the subtraction cannot wrap; tag must be lower-case, since only
  // the bytes are lowered.
  if (bytes.size() - at < tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i)
    if (lower(char(bytes[at + i])) != tag[i]) return false;
  return true;
}

// Valid UTF-8 without control characters other than white space.
bool is_text(std::span<const std::uint8_t> bytes) {
  // An empty input counts as text, so an empty file with no known extension is served as
  // text/plain.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      // Tab, line feed, carriage return and form feed are the only accepted control characters.
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') return false;
      if (b == 0x7f) return false;
      ++i;
      continue;
    }
    std::size_t extra = 0;
    std::uint32_t code = 0;
    // C0 and C1 are excluded because they could only start overlong two-byte forms.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, code = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, code = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, code = b & 0x07u;
    } else {
      return false;
    }
    // The lead needs extra more bytes: E2 with one byte after it gives size - i = 2 <= 2 and
    // fails.
    if (bytes.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = code << 6 | (bytes[i + k] & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string content_type(std::string_view key, std::span<const std::uint8_t> bytes) {
  static constexpr std::pair<std::string_view, std::string_view> by_extension[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain"},
      {".xml", "application/xml"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".png", "image/png"},
      {".apng", "image/apng"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".wav", "audio/wav"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".pdf", "application/pdf"},
      {".bin", "application/octet-stream"},
  };
  // Only the last component counts, so a dot in a directory name is ignored.
  const std::size_t slash = key.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // dot > 0 gives a name such as ".env" no extension. The extension keeps its dot and is lowered,
  // so "A.PNG" matches ".png" and "x.tar.gz" looks up ".gz".
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    std::string extension;
    for (const char c : name.substr(dot)) extension += lower(c);
    for (const auto& [known, type] : by_extension)
      if (extension == known) return std::string(type);
  }

  // Not known by its name: the file's own signature.
  static constexpr std::pair<std::string_view, std::string_view> by_magic[] = {
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OTTO", "font/otf"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("\x00"
                        "asm",
                        4),
       "application/wasm"},
      {"%PDF-", "application/pdf"},
      {"OggS", "audio/ogg"},
      {"ID3", "audio/mpeg"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
  };
  // Checked in table order, and the first match wins.
  for (const auto& [magic, type] : by_magic)
    if (starts_with_bytes(bytes, magic)) return std::string(type);
  if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8)) return "image/webp";
  if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WAVE", 8)) return "audio/wav";
  // Any file with "ftyp" at offset 4 counts as MP4.
  if (starts_with_bytes(bytes, "ftyp", 4)) return "video/mp4";
  if (starts_with_tag(bytes, "<!doctype html") || starts_with_tag(bytes, "<html"))
    return "text/html";
  if (starts_with_tag(bytes, "<svg")) return "image/svg+xml";
  if (is_text(bytes)) return "text/plain";
  return "application/octet-stream";
}

AssetStore AssetStore::embedded() { return AssetStore(embedded_asset_table); }

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const {
  if (!table_) return std::nullopt;
  const AssetEntry* entry = find_entry(*table_, key);
  if (!entry) return std::nullopt;
  // The entry's offset and size select its compressed stream within the table's blob.
  return decompress(table_->blob.subspan(entry->offset, entry->size));
}

std::vector<std::string> AssetStore::hashes_for(std::string_view page_key) const {
  std::vector<std::string> hashes;
  if (!table_) return hashes;
  // Global hashes always come first, then the page's run of count values starting at first.
  for (auto hash : table_->global_script_hashes) hashes.emplace_back(hash);
  if (const PageHashEntry* page = find_page(*table_, page_key))
    for (auto hash : table_->page_hash_values.subspan(page->first, page->count))
      hashes.emplace_back(hash);
  return hashes;
}

// Splitting at both separators and joining with "/" is the same as turning
// every "\" into "/"; empty components survive either way.
std::string asset_key(std::string_view path) {
  // Every key starts with "/": "a\b" gives "/a/b", and an empty path gives "/".
  std::string key = "/";
  for (char c : path) key += c == '\\' ? '/' : c;
  return key;
}

std::optional<host::AssetResponse> serve_request(const AssetStore& store, std::string_view path,
                                                 std::string_view policy) {
  // Only one trailing "/" is removed, so "docs//" stays "docs/".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::string relative = rest.empty() ? std::string("index.html") : std::string(rest);

  // For "/docs/" the candidates are "/docs", "/docs.html", "/docs/index.html" and "/index.html";
  // the last makes unknown paths fall back to the entry page.
  for (const std::string& candidate :
       {relative, relative + ".html", relative + "/index.html", std::string("index.html")}) {
    std::string key = asset_key(candidate);
    auto body = store.get(key);
    // A missing key and a stream that fails to decompress both move on to the next candidate.
    if (!body) continue;
    host::AssetResponse response;
    response.body = std::move(*body);
    // The type follows the key found, so a fallback to "index.html" is typed from that key.
    response.mime_type = content_type(key, response.body);
    if (key.ends_with(".html")) {
      // The configured policy names no script source: add one with our own
      // origin and the hashes of the scripts the host injects, so nothing else
      // can run, inline or from elsewhere. The page hashes are script hashes.
      std::vector<std::string> sources{"'self'"};
      // The hashes are looked up by the key found, so a page reached through a fallback gets the
      // hashes of the page actually served.
      for (auto& hash : store.hashes_for(key)) sources.push_back(std::move(hash));
      response.csp = with_sources(policy, "script-src", sources);
    }
    response.key = std::move(key);
    return response;
  }
  return std::nullopt;
}

}  // namespace corvane
