// Arbitrary request paths through serve_request, over the table linked into this
// executable and over small hand-made tables (broken values, odd keys, no entry
// page). The whole input is the path; each table is asked under a few policies.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asset_index.hpp"
#include "assets.hpp"
#include "config.hpp"

namespace {

using namespace corvane;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string brotli(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  check(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                              reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The plain bytes of one stored value, decoded apart from the store (the decoder
// hands out its own buffers), or nothing when the stream is broken, cut short or
// has bytes after its end.
std::optional<std::string> inflate(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  check(decoder != nullptr);
  std::string out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    std::size_t available_out = 0;
    auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                &available_out, nullptr, nullptr);
    while (BrotliDecoderHasMoreOutput(decoder.get())) {
      std::size_t size = 0;
      const std::uint8_t* bytes = BrotliDecoderTakeOutput(decoder.get(), &size);
      out.append(reinterpret_cast<const char*>(bytes), size);
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) return out;
    return std::nullopt;
  }
}

// What the fuzzer checks answers against: every key, its plain bytes (nothing when
// broken), the global hashes and each page's own hashes.
struct Expected {
  std::map<std::string, std::optional<std::string>, std::less<>> plain;
  std::vector<std::string> globals;
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes;
};

// A table with its own storage, built like the build tool builds one.
class HandTable {
 public:
  HandTable(std::vector<std::pair<std::string, std::string>> files,
            std::vector<std::string> globals,
            std::vector<std::pair<std::string, std::vector<std::string>>> pages) {
    for (auto& [key, stored] : files) {
      keys_.push_back(key);
      ranges_.emplace_back(static_cast<std::uint32_t>(blob_.size()),
                           static_cast<std::uint32_t>(stored.size()));
      blob_ += stored;
    }
    auto built = asset_index::build(std::vector<std::string_view>(keys_.begin(), keys_.end()));
    check(built.has_value());
    entries_.resize(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i)
      entries_[built->slots[i]] = {keys_[i], ranges_[i].first, ranges_[i].second};
    displacements_ = built->displacements;

    globals_ = std::move(globals);
    global_views_.assign(globals_.begin(), globals_.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> page_ranges;
    for (auto& [page, hashes] : pages) {
      page_keys_.push_back(page);
      page_ranges.emplace_back(static_cast<std::uint32_t>(hash_values_.size()),
                               static_cast<std::uint32_t>(hashes.size()));
      hash_values_.insert(hash_values_.end(), hashes.begin(), hashes.end());
      expected_.page_hashes[page] = hashes;
    }
    hash_views_.assign(hash_values_.begin(), hash_values_.end());
    auto page_index =
        asset_index::build(std::vector<std::string_view>(page_keys_.begin(), page_keys_.end()));
    check(page_index.has_value());
    pages_.resize(page_keys_.size());
    for (std::size_t i = 0; i < page_keys_.size(); ++i)
      pages_[page_index->slots[i]] = {page_keys_[i], page_ranges[i].first, page_ranges[i].second};
    page_displacements_ = page_index->displacements;

    table_ = AssetTable{entries_,
                        {built->hash_key, displacements_},
                        {reinterpret_cast<const unsigned char*>(blob_.data()), blob_.size()},
                        global_views_,
                        pages_,
                        {page_index->hash_key, page_displacements_},
                        hash_views_,
                        {}};
    for (std::size_t i = 0; i < keys_.size(); ++i)
      expected_.plain[keys_[i]] = inflate(table_.blob.subspan(ranges_[i].first, ranges_[i].second));
    expected_.globals = globals_;
  }
  HandTable(const HandTable&) = delete;

  AssetStore store() const { return AssetStore(table_); }
  const Expected& expected() const { return expected_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
  std::string blob_;
  std::vector<AssetEntry> entries_;
  std::vector<Displacement> displacements_;
  std::vector<std::string> globals_, hash_values_, page_keys_;
  std::vector<std::string_view> global_views_, hash_views_;
  std::vector<PageHashEntry> pages_;
  std::vector<Displacement> page_displacements_;
  AssetTable table_;
  Expected expected_;
};

struct Subject {
  AssetStore store;
  const Expected* expected;
};

Expected embedded_expected() {
  Expected expected;
  const AssetTable& table = embedded_asset_table;
  for (const auto& entry : table.entries)
    expected.plain[std::string(entry.key)] = inflate(table.blob.subspan(entry.offset, entry.size));
  for (auto hash : table.global_script_hashes) expected.globals.emplace_back(hash);
  for (const auto& page : table.pages) {
    auto& hashes = expected.page_hashes[std::string(page.page)];
    for (auto hash : table.page_hash_values.subspan(page.first, page.count))
      hashes.emplace_back(hash);
  }
  return expected;
}

std::vector<Subject> subjects() {
  static const Expected embedded = embedded_expected();
  std::string truncated = brotli(std::string(3000, 'x') + "end");
  truncated.resize(truncated.size() / 2);
  static const HandTable site(
      {
          {"/index.html", brotli("<p>home</p>")},
          {"/about.html", brotli("about")},
          {"/about", brotli("about, no extension")},  // beside "/about.html"
          {"/docs/index.html", brotli("docs")},
          {"/docs", brotli("docs, a file")},  // beside "/docs/index.html"
          {"/docs.html", brotli("docs page")},
          {"/guide.html", brotli("guide page")},  // beside "/guide/index.html"
          {"/guide/index.html", brotli("guide")},
          {"/a%zz", brotli("literal")},
          {"/a b", brotli("space")},
          {"/a//b", brotli("empty component")},
          {"//index.html", brotli("double")},
          {"/.html", brotli("dot html")},
          {"/x/.html", brotli("x dot html")},
          {std::string("/nul\0.js", 8), brotli("nul")},
          {"/\xC3\xBC.html", brotli("u umlaut")},
          {"/\xFF\xFE", brotli("not utf-8")},
          {"/empty.txt", brotli("")},
          {"/corrupt.js", "\xff\xff\xff\xff\xff\xff"},
          {"/truncated.html", truncated},
          {"/trailing.css", brotli("body{}") + "x"},
          {"/docs/broken/index.html", ""},
      },
      {"'sha256-G1'", "'sha256-G2'"},
      {{"/about.html", {"'sha256-P1'"}}, {"/index.html", {}}, {"/.html", {"'sha256-P2'"}}});
  // No entry page: most paths get nothing.
  static const HandTable no_entry({{"/app.js", brotli("js")}, {"/page.html", brotli("page")}}, {},
                                  {});
  // An entry page that does not decompress is as good as none.
  static const HandTable broken_entry(
      {{"/index.html", "\xff\xff\xff\xff"}, {"/ok.html", brotli("ok")}}, {"'sha256-G'"}, {});
  static const Expected nothing;
  return {{AssetStore::embedded(), &embedded},
          {site.store(), &site.expected()},
          {no_entry.store(), &no_entry.expected()},
          {broken_entry.store(), &broken_entry.expected()},
          {AssetStore(), &nothing}};
}

constexpr std::string_view policies[] = {
    content_security_policy,
    "",
    "default-src 'self'; script-src https://x; img-src *",
    " ;; script-src; ",
};

// The hashes a page's answer must name, in order.
std::vector<std::string> hashes_of(const Expected& expected, std::string_view key) {
  std::vector<std::string> hashes = expected.globals;
  if (auto page = expected.page_hashes.find(key); page != expected.page_hashes.end())
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  return hashes;
}

bool decodable(const Expected& expected, std::string_view key) {
  auto found = expected.plain.find(key);
  return found != expected.plain.end() && found->second.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Subject> all = subjects();
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  // Without escapes the path's own key is plain to see: "/" + the path with its
  // outer slashes dropped and "\" read as "/". The answer is then the first of it,
  // it + ".html", it + "/index.html" and the entry page that the table can serve.
  std::optional<std::string> own_key;
  if (path.find('%') == std::string_view::npos) {
    std::string_view rest = path;
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    own_key = "/";
    if (rest.empty()) *own_key += "index.html";
    for (char c : rest) *own_key += c == '\\' ? '/' : c;
  }

  for (const Subject& subject : all) {
    const Expected& expected = *subject.expected;
    std::optional<host::AssetResponse> first;
    // The configured policy and one other, so the header is checked both ways.
    for (std::string_view policy : {policies[0], policies[1 + size % 3]}) {
      auto response = serve_request(subject.store, path, policy);
      // The entry page is the last resort: with it there is always an answer.
      if (decodable(expected, "/index.html")) check(response.has_value());
      if (own_key) {
        const std::string candidates[] = {*own_key, *own_key + ".html", *own_key + "/index.html",
                                          "/index.html"};
        std::optional<std::string_view> served;
        for (const auto& candidate : candidates) {
          if (decodable(expected, candidate)) {
            served = candidate;
            break;
          }
        }
        check(response.has_value() == served.has_value());
        if (response) check(response->key == *served);
      }
      if (!response) continue;

      auto stored = expected.plain.find(response->key);
      check(stored != expected.plain.end());
      check(stored->second.has_value());
      check(std::string_view(reinterpret_cast<const char*>(response->body.data()),
                             response->body.size()) == *stored->second);
      const bool page = response->key.ends_with(".html");
      check(response->csp.has_value() == page);
      if (page) {
        std::string sources = "script-src 'self'";
        for (const auto& hash : hashes_of(expected, response->key)) sources += " " + hash;
        if (policy == content_security_policy)
          check(*response->csp == std::string(policy) + "; " + sources);
        else if (policy.empty())
          check(*response->csp == sources);
        else
          check(response->csp->find(sources.substr(std::string_view("script-src").size())) !=
                std::string::npos);
      }
      // The policy changes the header and nothing else.
      if (!first) {
        first = std::move(response);
      } else {
        check(response->key == first->key && response->body == first->body &&
              response->mime_type == first->mime_type);
      }
    }
  }
  return 0;
}
