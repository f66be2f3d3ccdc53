/*
 * Builds perfect-hash AssetTables from generated keys with asset_table::place, lays the entries
 * out in the placement's slot order, and checks that find returns each key's own entry. It also
 * checks that find returns nothing for near misses or on an empty table.
 */
#include "shell/asset_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "placement.h"

namespace quillmoor::shell {
namespace {

// Builds a table over `keys` the way the generator does, with no stored bytes.
struct BuiltTable {
  std::vector<std::string> keys;
  std::vector<Displacement> displacements;
  std::vector<AssetEntry> entries;
  AssetTable table;
};

BuiltTable build(std::vector<std::string> keys) {
  BuiltTable built{std::move(keys), {}, {}, {}};
  auto placement = asset_table::place(built.keys);
  EXPECT_TRUE(placement.has_value());
  if (!placement) return built;
  built.displacements = placement->displacements;
  // slots lists, for each table position, the index of the key placed there; that index is stored
  // as the entry's third field so the test can later check that find landed on the right key.
  for (std::size_t slot : placement->slots) built.entries.push_back({built.keys[slot], {}, slot});
  built.table = {placement->hash_key, built.displacements, built.entries};
  return built;
}

TEST(AssetTable, FindsEveryKeyAndNothingElse) {
  // The key counts run from one key to 500, so both tiny and large placements are exercised.
  for (std::size_t count : {1u, 2u, 3u, 13u, 64u, 500u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> keys;
    // Keys differ only in their number, i*7919; for i = 2 the key is /assets/file-15838.woff2.
    for (std::size_t i = 0; i < count; ++i)
      keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".woff2");
    const BuiltTable built = build(keys);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const AssetEntry* entry = built.table.find(keys[i]);
      ASSERT_NE(entry, nullptr) << keys[i];
      EXPECT_EQ(entry->key, keys[i]);
      EXPECT_EQ(entry->served_size, i);  // the test keeps each key's index there
    }
    // Near misses: the empty key, a bare slash, the first key with a suffix added, the first key
    // without its leading slash, and a wrong-case directory.
    for (const std::string& absent : {std::string(), std::string("/"), keys[0] + "x",
                                      keys[0].substr(1), std::string("/ASSETS")}) {
      EXPECT_EQ(built.table.find(absent), nullptr) << absent;
    }
  }
}

TEST(AssetTable, EmptyTableFindsNothing) {
  const AssetTable empty{};
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);
}

}  // namespace
}  // namespace quillmoor::shell
