// The perfect-hash index of the asset tables ("hash and displace"). The build
// tool builds it and the asset store looks keys up through it, so both share
// this header: the hash, the slot computation and the builder.
//
// A key's 64-bit hash (seeded with the index's hash key) gives a bucket and two
// factors; the bucket's displacement pair (d0, d1) turns them into a slot:
//   slot = (f1 * d0 + f2 + d1) mod n.
// The builder places the largest buckets first and searches the smallest pair
// that lands every key of the bucket on a free slot; about five keys share a
// bucket. The slot only says where to compare: callers compare the key in full.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "embedded_data.hpp"

namespace corvane::asset_index {

inline constexpr std::size_t keys_per_bucket = 5;

// Finaliser of a 64-bit mixing hash: a bijection that spreads every input bit.
constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// The key's hash under `hash_key`. Bytes are read one by one so the tool and the
// program agree whatever the byte order of the build machine.
constexpr std::uint64_t hash(std::string_view key, std::uint64_t hash_key) {
  std::uint64_t h = mix(hash_key ^ (key.size() * 0x9e3779b97f4a7c15ULL));
  std::size_t i = 0;
  while (i < key.size()) {
    std::uint64_t word = 0;
    std::size_t n = std::min<std::size_t>(8, key.size() - i);
    for (std::size_t b = 0; b < n; ++b)
      word |= std::uint64_t(static_cast<unsigned char>(key[i + b])) << (8 * b);
    h = mix(h ^ word) + 0x9e3779b97f4a7c15ULL;
    i += n;
  }
  return mix(h);
}

struct HashParts {
  std::uint32_t bucket;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr HashParts split(std::uint64_t h) {
  return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h),
          static_cast<std::uint32_t>(mix(h))};
}

constexpr std::size_t bucket_count(std::size_t keys) {
  return (keys + keys_per_bucket - 1) / keys_per_bucket;
}

constexpr std::uint32_t slot_of(const HashParts& parts, Displacement d, std::size_t n) {
  return static_cast<std::uint32_t>((std::uint64_t(parts.f1) * d.d0 + parts.f2 + d.d1) % n);
}

// The only slot where `key` can be stored in a table of `n` entries, or nothing
// for an empty index.
constexpr std::optional<std::uint32_t> slot(const IndexView& index, std::size_t n,
                                            std::string_view key) {
  if (n == 0 || index.displacements.empty()) return std::nullopt;
  HashParts parts = split(hash(key, index.hash_key));
  Displacement d = index.displacements[parts.bucket % index.displacements.size()];
  return slot_of(parts, d, n);
}

struct BuiltIndex {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::uint32_t> slots;  // slots[i] is the slot of keys[i]
};

namespace detail {

inline std::optional<BuiltIndex> try_build(std::span<const std::string_view> keys,
                                           std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  const std::size_t buckets = bucket_count(n);
  std::vector<HashParts> parts(n);
  std::vector<std::vector<std::uint32_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    parts[i] = split(hash(keys[i], hash_key));
    members[parts[i].bucket % buckets].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::uint32_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = static_cast<std::uint32_t>(b);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return members[a].size() > members[b].size();
  });

  BuiltIndex built{hash_key, std::vector<Displacement>(buckets), std::vector<std::uint32_t>(n)};
  std::vector<bool> taken(n, false);
  std::vector<std::uint32_t> trial;
  for (std::uint32_t b : order) {
    const auto& keys_in = members[b];
    if (keys_in.empty()) break;  // sorted by size: the rest are empty too
    bool placed = false;
    for (std::uint32_t d0 = 0; d0 < n && !placed; ++d0) {
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        trial.clear();
        bool ok = true;
        for (std::uint32_t k : keys_in) {
          std::uint32_t s = slot_of(parts[k], {d0, d1}, n);
          if (taken[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) {
            ok = false;
            break;
          }
          trial.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t j = 0; j < keys_in.size(); ++j) {
          taken[trial[j]] = true;
          built.slots[keys_in[j]] = trial[j];
        }
        built.displacements[b] = {d0, d1};
        placed = true;
      }
    }
    // Two keys with the same full hash never separate: try another hash key.
    if (!placed) return std::nullopt;
  }
  return built;
}

}  // namespace detail

// Builds the index over distinct keys, trying hash keys in a fixed sequence so
// the result is reproducible. Nothing when the keys repeat or no hash key of
// the sequence works.
inline std::optional<BuiltIndex> build(std::span<const std::string_view> keys) {
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  constexpr int attempts = 64;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::uint64_t hash_key = mix(0x436f7276616e6531ULL + std::uint64_t(attempt));
    if (auto built = detail::try_build(keys, hash_key)) return built;
  }
  return std::nullopt;
}

}  // namespace corvane::asset_index
