// Request paths from the web view against the serving rules: every path is answered with one of
// the table's files, documents always carry the policy, and the decoded name is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.h"
#include "shell/asset_server.h"

namespace quillmoor::shell {
const EmbeddedAssets& test_assets();
}

namespace {

using namespace quillmoor::shell;

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b < 0x80) {
      n = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < lower || c > upper) return false;
      lower = 0x80;
      upper = 0xBF;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const AssetServer server(test_assets());
  static const std::vector<std::vector<std::uint8_t>> bodies = [] {
    std::vector<std::vector<std::uint8_t>> all;
    for (const AssetEntry& entry : server.iterate()) all.push_back(*server.get(entry.key));
    return all;
  }();

  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string name = asset_name_for_path(path);
  if (name.empty() || !valid_utf8(name)) std::abort();

  const AssetResponse response = serve_asset(server, path, CONTENT_SECURITY_POLICY);
  if (response.status != 200 || response.content_type.empty()) std::abort();
  bool known = false;
  for (const auto& body : bodies) known = known || body == response.body;
  if (!known) std::abort();
  if (response.content_type == "text/html") {
    if (response.headers.size() != 1 ||
        response.headers[0].second.find("script-src 'self' 'sha256-") == std::string::npos)
      std::abort();
  }
  return 0;
}
