#pragma once

#include <cstdint>
#include <string_view>

// The hash shared by the asset-table generator and the lookup; both sides must agree bit for
// bit, so it lives in one header with no dependency.
namespace quillmoor::shell::asset_hash {

constexpr std::uint64_t hash(std::uint64_t key, std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
  for (char c : text) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  // splitmix64 finaliser: FNV alone leaves the high bits poorly mixed for short keys.
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

struct Parts {
  std::uint32_t bucket;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr Parts split(std::uint64_t h) {
  return {static_cast<std::uint32_t>(h >> 42), static_cast<std::uint32_t>((h >> 21) & 0x1fffff),
          static_cast<std::uint32_t>(h & 0x1fffff)};
}

constexpr std::uint32_t slot(const Parts& p, std::uint32_t d1, std::uint32_t d2,
                             std::uint32_t size) {
  return static_cast<std::uint32_t>((std::uint64_t{p.f2} + std::uint64_t{p.f1} * d1 + d2) % size);
}

}  // namespace quillmoor::shell::asset_hash
