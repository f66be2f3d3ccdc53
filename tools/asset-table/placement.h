#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/asset_hash.h"
#include "shell/asset_table.h"

// The build-time half of the asset table's perfect hash (the lookup is AssetTable::find).
namespace quillmoor::asset_table {

struct Placement {
  std::uint64_t hash_key = 0;
  std::vector<shell::Displacement> displacements;
  std::vector<std::size_t> slots;  // slots[i] is the index of the key placed at entry i
};

// Hash and displace: buckets from the largest down each find a (d1, d2) that puts all their
// keys into free slots; a bucket that fits nowhere makes the search start over with the next
// hash key. Keys must be distinct.
inline std::optional<Placement> place(std::span<const std::string> keys) {
  namespace ah = shell::asset_hash;
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t buckets = std::max<std::uint32_t>(1, (n + 3) / 4);
  for (std::uint64_t hash_key = 0; hash_key < 4096; ++hash_key) {
    std::vector<ah::Parts> parts;
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      parts.push_back(ah::split(ah::hash(hash_key, keys[i])));
      members[parts.back().bucket % buckets].push_back(i);
    }
    std::vector<std::uint32_t> order(buckets);
    for (std::uint32_t b = 0; b < buckets; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return members[a].size() > members[b].size();
    });
    Placement placement{hash_key, std::vector<shell::Displacement>(buckets, {0, 0}),
                        std::vector<std::size_t>(n, SIZE_MAX)};
    bool placed_all = true;
    std::vector<std::uint32_t> taken;
    for (std::uint32_t b : order) {
      if (members[b].empty()) continue;
      bool found = false;
      for (std::uint32_t d1 = 0; d1 < n && !found; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !found; ++d2) {
          taken.clear();
          bool fits = true;
          for (std::size_t i : members[b]) {
            const std::uint32_t s = ah::slot(parts[i], d1, d2, n);
            if (placement.slots[s] != SIZE_MAX ||
                std::find(taken.begin(), taken.end(), s) != taken.end()) {
              fits = false;
              break;
            }
            taken.push_back(s);
          }
          if (!fits) continue;
          for (std::size_t k = 0; k < members[b].size(); ++k)
            placement.slots[taken[k]] = members[b][k];
          placement.displacements[b] = {d1, d2};
          found = true;
        }
      }
      if (!found) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return placement;
  }
  return std::nullopt;
}

}  // namespace quillmoor::asset_table
