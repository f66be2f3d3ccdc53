/*
 * Looks up a key in the compiled-in perfect-hash table and confirms it by comparing the stored
 * key.
 */
#include "shell/asset_table.h"

#include "shell/asset_hash.h"

namespace quillmoor::shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
  if (entries.empty() || displacements.empty()) return nullptr;
  const auto parts = asset_hash::split(asset_hash::hash(hash_key, key));
  const Displacement& d = displacements[parts.bucket % displacements.size()];
  const AssetEntry& entry =
      entries[asset_hash::slot(parts, d.d1, d.d2, static_cast<std::uint32_t>(entries.size()))];
  // Any key hashes to some entry; this comparison alone rejects keys not in the table.
  return entry.key == key ? &entry : nullptr;
}

}  // namespace quillmoor::shell
