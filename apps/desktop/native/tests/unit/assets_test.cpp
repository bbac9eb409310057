// The asset store and the serving of the custom scheme: against the table
// compiled into this executable, and against small hand-made tables built with
// the same index builder as the build tool.
#include <brotli/encode.h>
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "asset_index.hpp"
#include "assets.hpp"
#include "config.hpp"

namespace corvane {
namespace {

// Turns a body into a string, so bodies compare directly with string literals and with each other.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Compresses at quality 11 with a 2^22-byte window. The buffer starts at the library's worst-case
// size plus slack and is then cut to the size the encoder reports.
std::string brotli(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table over (key, stored bytes) pairs with its own storage; the store views it.
class HandTable {
 public:
  // Lays every stored value end to end in blob_, recording its offset and size. It then builds a
  // perfect hash over the keys and puts each entry at the slot the builder chose. Page hash lists
  // are flattened the same way into hash_values_, with a (start, count) range per page and a
  // second perfect hash over the page keys. The views in table_ point into these members, which is
  // why copying is deleted.
  HandTable(std::vector<std::pair<std::string, std::string>> files,
            std::vector<std::string> globals = {},
            std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes = {}) {
    for (auto& [key, stored] : files) {
      keys_.push_back(key);
      offsets_.push_back(static_cast<std::uint32_t>(blob_.size()));
      sizes_.push_back(static_cast<std::uint32_t>(stored.size()));
      blob_ += stored;
    }
    auto built = asset_index::build(std::vector<std::string_view>(keys_.begin(), keys_.end()));
    EXPECT_TRUE(built);
    entries_.resize(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i)
      entries_[built->slots[i]] = {keys_[i], offsets_[i], sizes_[i]};
    displacements_ = built->displacements;
    hash_key_ = built->hash_key;

    globals_ = std::move(globals);
    // globals_ is not touched after this, so these views stay valid.
    global_views_.assign(globals_.begin(), globals_.end());
    for (auto& [page, hashes] : page_hashes) {
      page_keys_.push_back(page);
      // For example, /about.html with one hash followed by /index.html with none gives the ranges
      // (0, 1) and (1, 0).
      page_ranges_.emplace_back(hash_values_.size(), hashes.size());
      hash_values_.insert(hash_values_.end(), hashes.begin(), hashes.end());
    }
    // Taken only after every insert: growing hash_values_ could move its strings and leave earlier
    // views dangling.
    hash_views_.assign(hash_values_.begin(), hash_values_.end());
    auto pages =
        asset_index::build(std::vector<std::string_view>(page_keys_.begin(), page_keys_.end()));
    EXPECT_TRUE(pages);
    pages_.resize(page_keys_.size());
    for (std::size_t i = 0; i < page_keys_.size(); ++i)
      pages_[pages->slots[i]] = {page_keys_[i], static_cast<std::uint32_t>(page_ranges_[i].first),
                                 static_cast<std::uint32_t>(page_ranges_[i].second)};
    page_displacements_ = pages->displacements;
    page_hash_key_ = pages->hash_key;

    table_ = AssetTable{entries_,
                        {hash_key_, displacements_},
                        {reinterpret_cast<const unsigned char*>(blob_.data()), blob_.size()},
                        global_views_,
                        pages_,
                        {page_hash_key_, page_displacements_},
                        hash_views_,
                        {}};
  }
  HandTable(const HandTable&) = delete;

  // The store views table_, so this HandTable has to outlive every store made from it.
  AssetStore store() const { return AssetStore(table_); }
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::uint32_t> offsets_, sizes_;
  std::string blob_;
  std::vector<AssetEntry> entries_;
  std::vector<Displacement> displacements_;
  std::uint64_t hash_key_ = 0;
  std::vector<std::string> globals_, hash_values_, page_keys_;
  std::vector<std::string_view> global_views_, hash_views_;
  std::vector<std::pair<std::size_t, std::size_t>> page_ranges_;
  std::vector<PageHashEntry> pages_;
  std::vector<Displacement> page_displacements_;
  std::uint64_t page_hash_key_ = 0;
  AssetTable table_;
};

// The first embedded key with this ending, e.g. a font or the script bundle.
std::string embedded_key_ending(std::string_view ending) {
  // Matching is on the ending alone, so ".woff" does not pick up a ".woff2" key. When nothing
  // matches, the result is an empty string and the calling test skips.
  for (const auto& entry : embedded_asset_table.entries)
    if (entry.key.ends_with(ending) && entry.key != "/index.html") return std::string(entry.key);
  return {};
}

std::string expected_policy(const AssetStore& store, std::string_view page) {
  // The expected policy for an HTML page: the base policy, then a script-src holding 'self' and
  // the page's hashes in the order hashes_for gives them.
  std::string policy = std::string(content_security_policy) + "; script-src 'self'";
  for (const auto& hash : store.hashes_for(page)) policy += " " + hash;
  return policy;
}

TEST(EmbeddedAssets, EveryEntryDecompressesAndTheIndexHasItsSize) {
  const auto& table = embedded_asset_table;
  ASSERT_FALSE(table.entries.empty());
  // The index holds one displacement per bucket, the number bucket_count gives for this many
  // entries.
  EXPECT_EQ(table.index.displacements.size(), asset_index::bucket_count(table.entries.size()));
  AssetStore store = AssetStore::embedded();
  std::set<std::string_view> keys;
  for (const auto& entry : table.entries) {
    SCOPED_TRACE(entry.key);
    EXPECT_TRUE(entry.key.starts_with("/"));
    EXPECT_EQ(entry.key.find('\\'), std::string_view::npos);
    // insert fails on a key it has already seen, so this checks that keys are unique.
    EXPECT_TRUE(keys.insert(entry.key).second);
    EXPECT_TRUE(store.get(entry.key).has_value());
  }
  auto page = store.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(text(*page).find("id=\"root\""), std::string::npos);
  // Lookups are exact: case matters and the leading slash is required.
  EXPECT_FALSE(store.get("/INDEX.HTML"));
  EXPECT_FALSE(store.get("index.html"));
}

TEST(EmbeddedAssets, ServesTheEntryPageFontsScriptsAndStyles) {
  AssetStore store = AssetStore::embedded();
  const std::string woff2 = embedded_key_ending(".woff2"), woff = embedded_key_ending(".woff"),
                    js = embedded_key_ending(".js"), css = embedded_key_ending(".css");
  if (woff2.empty() || woff.empty() || js.empty() || css.empty())
    GTEST_SKIP() << "the embedded web folder has no fonts, script or style";
  // For example, "/assets/a-b.woff2" becomes "%2Fassets%2Fa%2Db.woff2". The loop ends because
  // neither replacement contains '-' or '/'.
  std::string escaped = woff2;  // "-" written as "%2D", "/" as "%2F"
  for (std::size_t at; (at = escaped.find_first_of("-/")) != std::string::npos;)
    escaped.replace(at, 1, escaped[at] == '-' ? "%2D" : "%2F");
  // Drops the leading slash and writes the rest with backslashes: "/fonts/a.woff" gives
  // "fonts\a.woff".
  std::string backslashed = woff.substr(1);
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  std::string upper = "INDEX.HTML";

  struct Case {
    std::string path, key, mime;
  };
  // Each request maps to the key that answers it. A bare name, an empty path, a bare slash, a
  // missing file and an upper-case name all end at /index.html. A trailing slash, percent escapes
  // and backslashes still reach the font.
  const Case cases[] = {
      {"index.html", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/assets/missing-00000000.js", "/index.html", "text/html"},
      {"/" + upper, "/index.html", "text/html"},  // case-sensitive: only the final fallback
      {woff2, woff2, "font/woff2"},
      {woff2 + "/", woff2, "font/woff2"},
      {escaped, woff2, "font/woff2"},
      {backslashed, woff, "font/woff"},
      {woff, woff, "font/woff"},
      {js, js, "text/javascript"},
      {css, css, "text/css"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = serve_request(store, c.path, content_security_policy);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->key, c.key);
    EXPECT_EQ(response->mime_type, c.mime);
    EXPECT_EQ(text(response->body), text(*store.get(c.key)));
    // Only HTML answers carry a policy; every other type has none.
    if (c.key.ends_with(".html")) {
      EXPECT_EQ(response->csp, expected_policy(store, c.key));
    } else {
      EXPECT_FALSE(response->csp);
    }
  }
  // After decompression, the font bodies begin with their format's signature, here requested with
  // an empty base policy.
  EXPECT_TRUE(text(serve_request(store, woff2, "")->body).starts_with("wOF2"));
  EXPECT_TRUE(text(serve_request(store, woff, "")->body).starts_with("wOFF"));
}

TEST(EmbeddedAssets, ScriptHashesAreThoseOfTheHostScripts) {
  namespace fs = std::filesystem;
  // Found relative to this source file, so the test reads the host scripts of the same source
  // tree. With no such folder, the expected list is empty.
  fs::path scripts = fs::path(__FILE__).parent_path() / "../../host/scripts";
  std::vector<fs::path> files;
  if (fs::is_directory(scripts))
    for (const auto& item : fs::directory_iterator(scripts))
      if (item.path().extension() == ".js") files.push_back(item.path());
  // Sorted by path, because the vector comparison below needs the store's hashes in this same
  // order.
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    unsigned char digest[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, bytes.data(), bytes.size());
    // Base64 of the digest, padded: 44 characters.
    static constexpr char b64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // Eleven groups of three bytes cover 33 positions, one more than the 32-byte digest. The last
    // group takes digest[30], digest[31] and a zero, so its fourth character becomes the single
    // '='. That makes 11 × 4 = 44 characters.
    for (int i = 0; i < 33; i += 3) {
      std::uint32_t n = digest[i] << 16 | (i + 1 < 32 ? digest[i + 1] << 8 : 0) |
                        (i + 2 < 32 ? digest[i + 2] : 0);
      encoded +=
          {b64[n >> 18 & 63], b64[n >> 12 & 63], b64[n >> 6 & 63], i + 2 < 32 ? b64[n & 63] : '='};
    }
    expected.push_back("'sha256-" + encoded + "'");
  }
  AssetStore store = AssetStore::embedded();
  EXPECT_EQ(store.hashes_for("/index.html"), expected);
  // A page without its own entry gets only the global hashes, the same list /index.html gets here.
  EXPECT_EQ(store.hashes_for("/no-page.html"), expected);
  // 8 characters for "'sha256-", 44 for the digest and 1 for the closing quote.
  for (const auto& hash : expected) EXPECT_EQ(hash.size(), 53u);
}

TEST(HandMadeTable, FallbacksPoliciesAndBrokenValues) {
  // Cutting the compressed stream in half leaves it unfinished, so decoding it must fail.
  std::string truncated = brotli(std::string(5000, 'x') + "truncated");
  truncated.resize(truncated.size() / 2);
  // /corrupt.js is not brotli at all, /truncated.html is cut short, and /trailing.css has a stray
  // byte after a complete stream. The globals are two hashes; /about.html gets one more and
  // /index.html an empty list.
  HandTable table(
      {
          {"/index.html", brotli("<p>home</p>")},
          {"/about.html", brotli("about")},
          {"/docs/index.html", brotli("docs")},
          {"/a%zz", brotli("literal")},
          {"/a b", brotli("space")},
          {"/empty.txt", brotli("")},
          {"/data.bin", brotli("bin")},
          {"/corrupt.js", "\xff\xff\xff\xff\xff\xff"},
          {"/truncated.html", truncated},
          {"/trailing.css", brotli("body{}") + "x"},
      },
      {"'sha256-G1'", "'sha256-G2'"}, {{"/about.html", {"'sha256-P1'"}}, {"/index.html", {}}});
  AssetStore store = table.store();
  const std::string base = "default-src 'self'; style-src 'self'";

  struct Case {
    std::string path, key, body;
    std::optional<std::string> csp;
  };
  // /index.html has a page entry with no hashes, so its policy lists the globals only.
  const std::string index_csp = base + "; script-src 'self' 'sha256-G1' 'sha256-G2'";
  // A path without an extension reaches its ".html" key, and a folder path reaches its
  // "index.html". Any key whose body fails to decode falls back to the entry page, together with
  // its policy.
  const Case cases[] = {
      {"/about", "/about.html", "about",
       base + "; script-src 'self' 'sha256-G1' 'sha256-G2' "
              "'sha256-P1'"},
      {"/docs", "/docs/index.html", "docs", index_csp},  // no page entry: global hashes only
      {"/docs/", "/docs/index.html", "docs", index_csp},
      {"/a%zz", "/a%zz", "literal", std::nullopt},  // invalid escapes stay as written
      {"/a%20b", "/a b", "space", std::nullopt},
      {"/empty.txt", "/empty.txt", "", std::nullopt},
      {"/corrupt.js", "/index.html", "<p>home</p>", index_csp},
      {"/truncated", "/index.html", "<p>home</p>", index_csp},
      {"/trailing.css", "/index.html", "<p>home</p>", index_csp},
      {"/docs%5Cindex.html", "/docs/index.html", "docs", index_csp},
      {"//index.html", "/index.html", "<p>home</p>", index_csp},  // "//index.html" then fallback
      {"/a%2", "/index.html", "<p>home</p>", index_csp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = serve_request(store, c.path, base);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->key, c.key);
    EXPECT_EQ(text(response->body), c.body);
    EXPECT_EQ(response->csp, c.csp);
  }
  // .bin is typed by its extension whatever the body says, and the empty body is still typed as
  // plain text.
  EXPECT_EQ(serve_request(store, "/data.bin", base)->mime_type, "application/octet-stream");
  EXPECT_EQ(serve_request(store, "/empty.txt", base)->mime_type, "text/plain");
  // get returns nothing for bodies that fail to decode, so the fallbacks above come from
  // serve_request.
  EXPECT_FALSE(store.get("/corrupt.js"));
  EXPECT_FALSE(store.get("/truncated.html"));

  // A policy that already lists script sources keeps them and gains ours.
  EXPECT_EQ(serve_request(store, "/", "default-src 'self'; script-src https://x; img-src *")->csp,
            "default-src 'self'; script-src https://x 'self' 'sha256-G1' 'sha256-G2'; img-src *");

  // An empty base policy yields only the script-src directive, with no leading separator.
  EXPECT_EQ(serve_request(store, "/", "")->csp, "script-src 'self' 'sha256-G1' 'sha256-G2'");

  // Without even an entry page nothing is served.
  HandTable no_entry({{"/app.js", brotli("js")}});
  // Without /index.html a miss has nothing to fall back to. A default-built store serves nothing
  // and has no hashes.
  EXPECT_FALSE(serve_request(no_entry.store(), "/missing", base));
  EXPECT_FALSE(serve_request(AssetStore(), "/", base));
  EXPECT_TRUE(AssetStore().hashes_for("/index.html").empty());
}

// Every candidate is 11 bytes long, like /index.html. Those that hash into its slot must still be
// missed, so a lookup has to compare the stored key itself.
TEST(HandMadeTable, AKeyInAnotherKeysSlotIsAbsent) {
  HandTable table({{"/index.html", brotli("home")}, {"/app.js", brotli("js")}});
  AssetStore store = table.store();
  int same_slot_same_length = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string key = "/ind" + std::to_string(1000 + i) + ".ht";  // 11 bytes, like "/index.html"
    // The entry count, 2, is passed along with the index so the slot falls inside the table.
    auto slot = asset_index::slot(table.table().index, 2, key);
    ASSERT_TRUE(slot);
    if (table.table().entries[*slot].key != "/index.html") continue;
    ++same_slot_same_length;
    EXPECT_FALSE(store.get(key)) << key;
  }
  // Makes sure some candidate did hit that slot; otherwise the loop would have checked nothing.
  EXPECT_GT(same_slot_same_length, 0);
}

TEST(PerfectHash, BuildsOverManyRandomKeys) {
  // A fixed seed gives the same keys on every run. Keys are 0 to 47 arbitrary bytes, so embedded
  // NULs and very short keys occur.
  std::mt19937_64 random(7);
  std::set<std::string> unique;
  auto random_key = [&] {
    std::string key(random() % 48, '\0');
    for (auto& c : key) c = static_cast<char>(random() % 256);
    return key;
  };
  while (unique.size() < 3000) unique.insert(random_key());
  std::vector<std::string_view> keys(unique.begin(), unique.end());
  // Shuffled so the builder does not get the keys in sorted order.
  std::shuffle(keys.begin(), keys.end(), random);

  auto built = asset_index::build(keys);
  ASSERT_TRUE(built);
  ASSERT_EQ(built->displacements.size(), asset_index::bucket_count(keys.size()));
  IndexView index{built->hash_key, built->displacements};
  // Each slot must lie below the key count and be used only once, which makes the slots a
  // permutation. slot() must then find each key where build put it.
  std::vector<bool> used(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::uint32_t slot = built->slots[i];
    ASSERT_LT(slot, keys.size());
    EXPECT_FALSE(used[slot]) << "two keys share slot " << slot;
    used[slot] = true;
    EXPECT_EQ(asset_index::slot(index, keys.size(), keys[i]), slot);
  }

  // Through a store: every key found, none of another 3000 random keys.
  std::string value = brotli("v");
  std::vector<std::pair<std::string, std::string>> files;
  for (auto key : keys) files.emplace_back(std::string(key), value);
  HandTable table(std::move(files));
  AssetStore store = table.store();
  for (auto key : keys) ASSERT_TRUE(store.get(key)) << testing::PrintToString(std::string(key));
  // Fresh random keys that happen to be in the set are skipped; all the others must be absent.
  for (int i = 0; i < 3000; ++i) {
    std::string key = random_key();
    if (!unique.contains(key)) {
      EXPECT_FALSE(store.get(key));
    }
  }
}

TEST(PerfectHash, SmallAndRefusedKeySets) {
  std::vector<std::string_view> none, one{"/index.html"}, repeated{"/a", "/b", "/a"};
  auto empty = asset_index::build(none);
  ASSERT_TRUE(empty);
  // An empty key set still builds, and a lookup in it finds nothing.
  EXPECT_FALSE(asset_index::slot({empty->hash_key, empty->displacements}, 0, "/a"));
  auto single = asset_index::build(one);
  ASSERT_TRUE(single);
  EXPECT_EQ(asset_index::slot({single->hash_key, single->displacements}, 1, "/index.html"), 0u);
  // A repeated key makes build fail instead of producing an index.
  EXPECT_FALSE(asset_index::build(repeated));
  // The same keys give the same index, so rebuilt tables are identical.
  std::vector<std::string_view> keys{"/index.html", "/assets/a.js", "/assets/b.css"};
  auto first = asset_index::build(keys), second = asset_index::build(keys);
  // Two builds over the same keys must agree on both the hash key and every slot.
  EXPECT_EQ(first->hash_key, second->hash_key);
  EXPECT_EQ(first->slots, second->slots);
}

TEST(DefaultWindowIcon, DecodesTheEmbeddedPngToRgba) {
  if (embedded_asset_table.icon_png.empty()) GTEST_SKIP() << "no icon was embedded";
  auto icon = load_default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // 32 × 32 pixels × 4 bytes = 4096.
  ASSERT_EQ(icon->rgba.size(), 4096u);
  // Not blank: some pixel is visible.
  bool visible = false;
  // Bytes 3, 7, 11 and so on are the alpha values; any nonzero one means some pixel shows.
  for (std::size_t i = 3; i < icon->rgba.size(); i += 4) visible |= icon->rgba[i] != 0;
  EXPECT_TRUE(visible);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Test strings as the byte vector that content_type takes.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ContentType, ByExtensionThenByBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string key;
    std::string bytes;
    std::string type;
  };
  // With the s suffix the literal keeps its embedded NUL bytes; a plain char array would end at
  // the first one.
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
  // Adjacent literals such as "abc\x01" "def" are split so the hex escape ends after 01 instead of
  // swallowing the letters after it. Valid UTF-8 text (tabs and newlines included) and the empty
  // body are plain text. A 0x01 byte, Latin-1, cut-short, overlong or surrogate sequences, and a
  // signature cut short give octet-stream.
  const Case cases[] = {
      // The extension decides, whatever the bytes say.
      {"/index.html", "", "text/html"},
      {"/assets/index-AbC_12-x.js", "", "text/javascript"},
      {"/assets/worker.mjs", "", "text/javascript"},
      {"/assets/index-x.css", "wOF2", "text/css"},
      {"/assets/inter-latin-400-normal-x.woff", "", "font/woff"},
      {"/assets/inter-latin-400-normal-x.woff2", "", "font/woff2"},
      {"/icon.png", "GIF89a", "image/png"},
      {"/logo.svg", "", "image/svg+xml"},
      {"/manifest.json", "", "application/json"},
      {"/favicon.ico", "", "image/x-icon"},
      {"/a.wasm", "", "application/wasm"},
      {"/PHOTO.JPG", "", "image/jpeg"},  // extensions ignore ASCII case
      {"/data.bin", "text", "application/octet-stream"},
      {"/dir.js/readme", "plain words", "text/plain"},  // only the last component counts
      // Unknown or missing extensions: the file's own signature.
      {"/assets/blob", png, "image/png"},
      {"/assets/photo.unknown", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"/assets/anim", "GIF87a....", "image/gif"},
      {"/assets/font", "wOFF\0\1\0\0"s, "font/woff"},
      {"/assets/font2", "wOF2\0\1\0\0"s, "font/woff2"},
      {"/assets/face", "OTTO\0\x0A"s, "font/otf"},
      {"/assets/face-tt", "\0\1\0\0\0\x0A"s, "font/ttf"},
      {"/assets/module", "\0asm\1\0\0\0"s, "application/wasm"},
      {"/assets/pic", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"/assets/sound", "RIFF\x10\0\0\0WAVEfmt "s, "audio/wav"},
      {"/assets/clip",
       "\0\0\0\x18"
       "ftypmp42"s,
       "video/mp4"},
      {"/assets/doc", "%PDF-1.7", "application/pdf"},
      {"/assets/page", "\xEF\xBB\xBF \n<!DOCTYPE html><p>", "text/html"},
      {"/assets/page2", "<HTML><body>", "text/html"},
      {"/assets/drawing", "  <svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"/LICENSE", "Türkçe metin\n\tsatır", "text/plain"},
      {"/.hidden", "dotfile, no extension", "text/plain"},
      {"/empty", "", "text/plain"},
      {"/assets/binary",
       "abc\x01"
       "def",
       "application/octet-stream"},
      {"/assets/latin1", "caf\xE9", "application/octet-stream"},   // not UTF-8
      {"/assets/cut", "ok \xE2\x82", "application/octet-stream"},  // sequence cut short
      {"/assets/overlong", "\xC0\xAF", "application/octet-stream"},
      {"/assets/surrogate", "\xED\xA0\x80", "application/octet-stream"},
      {"/assets/short-png", "\x89PN", "application/octet-stream"},  // a signature cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(content_type(c.key, bytes_of(c.bytes)), c.type);
  }
}

TEST(ContentType, EveryServedAssetCarriesOne) {
  // These keys have no extension, so each type must come from the decompressed bytes.
  HandTable table({{"/index.html", brotli("<p>home</p>")},
                   {"/assets/logo", brotli("\x89PNG\r\n\x1A\n....")},
                   {"/notes", brotli("plain")}});
  AssetStore store = table.store();
  EXPECT_EQ(serve_request(store, "/assets/logo", "")->mime_type, "image/png");
  EXPECT_EQ(serve_request(store, "/notes", "")->mime_type, "text/plain");
  // A miss falls back to the entry page, typed by the key that was found.
  EXPECT_EQ(serve_request(store, "/assets/missing.js", "")->mime_type, "text/html");
}

}  // namespace
}  // namespace corvane
