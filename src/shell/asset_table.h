#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The compiled-in page files. The table is generated at build time from the front end's output
// folder by tools/asset-table; nothing here depends on which folder that was.
namespace quillmoor::shell {

enum class DigestKind { script, style };

// A digest in the source form of a content security policy: 'sha256-<base64>'.
struct TaggedDigest {
  DigestKind kind;
  std::string_view source;
};

struct AssetEntry {
  std::string_view key;                  // "/" + path inside the output folder
  std::span<const std::uint8_t> stored;  // Brotli stream
  std::size_t served_size;               // size after decompression
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// An exact-match perfect-hash table: the hash picks one displacement pair, the pair picks one
// entry, and that entry's key decides.
struct AssetTable {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const AssetEntry> entries;

  const AssetEntry* find(std::string_view key) const;
};

struct PageDigests {
  std::string_view document_key;
  std::span<const TaggedDigest> digests;  // of the document's inline scripts
};

struct EmbeddedAssets {
  AssetTable table;
  std::span<const TaggedDigest> global_digests;  // of every script file
  std::span<const PageDigests> page_digests;     // one entry per HTML file
};

// The page the program shows, generated from the front-end build.
const EmbeddedAssets& embedded_assets();

}  // namespace quillmoor::shell
