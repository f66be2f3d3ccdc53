#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.h"

namespace quillmoor::shell {

// The page files as the web view receives them. Nothing is cached: every get decompresses its
// entry again into a buffer the caller owns.
class AssetServer {
 public:
  explicit AssetServer(const EmbeddedAssets& assets) : assets_(&assets) {}

  // The served bytes of the entry whose key equals `key` exactly, or nothing.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every entry as (key, stored bytes), in the table's own order.
  std::span<const AssetEntry> iterate() const { return assets_->table.entries; }

  // The global digests followed by those of the document `document_key`.
  std::vector<TaggedDigest> digests(std::string_view document_key) const;

 private:
  const EmbeddedAssets* assets_;
};

struct AssetResponse {
  int status = 404;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// The file name a request path asks for: one trailing "/" cut, percent-decoded with invalid
// UTF-8 replaced by U+FFFD, one leading "/" removed, and "index.html" for nothing.
std::string asset_name_for_path(std::string_view request_path);

// The content type of served bytes: their file signature where they carry one, otherwise the
// extension of `name`.
std::string_view content_type_for(std::string_view name, std::span<const std::uint8_t> bytes);

// `policy` with the script digests added to script-src and the style digests to style-src.
std::string policy_with_digests(std::string_view policy, std::span<const TaggedDigest> digests);

// Answers a request for `request_path` (the path of a URL of the app's own origin, as sent,
// still percent-encoded). Paths not in the table fall back to the name + ".html", the name +
// "/index.html" and finally "index.html"; documents carry `content_security_policy`, extended
// with the table's digests.
AssetResponse serve_asset(const AssetServer& server, std::string_view request_path,
                          std::optional<std::string_view> content_security_policy);

}  // namespace quillmoor::shell
