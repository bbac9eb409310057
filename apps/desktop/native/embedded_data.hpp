// The layout of an asset table compiled into an executable. The build tool
// (tools/embed_assets.cpp) writes one definition of `embedded_asset_table` per
// table; each executable links exactly one table, so this declaration is the
// same for all of them. Tests build tables of their own with the same layout.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane {

// One step of a perfect-hash index: the bucket's displacement pair.
struct Displacement {
  std::uint32_t d0 = 0;
  std::uint32_t d1 = 0;
};

// A perfect-hash index over n keys: slot = f(hash(key, hash_key), displacements).
struct IndexView {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
};

// One stored file: its key and its Brotli stream, a range of the blob.
struct AssetEntry {
  std::string_view key;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// A page's own hashes: a range of `page_hash_values`.
struct PageHashEntry {
  std::string_view page;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // in slot order of `index`
  IndexView index;
  std::span<const unsigned char> blob;  // every compressed value, back to back
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageHashEntry> pages;  // in slot order of `page_index`
  IndexView page_index;
  std::span<const std::string_view> page_hash_values;
  std::span<const unsigned char> icon_png;  // 32x32 PNG for the Linux default icon; may be empty
};

// The table linked into this executable.
extern const AssetTable embedded_asset_table;

}  // namespace corvane
