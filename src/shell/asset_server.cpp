/*
 * Serves the embedded page files: a request path becomes a file name, serve_asset tries it and
 * three fallbacks as table keys, and AssetServer::get decompresses the first entry found. The
 * content type comes from the bytes' signature or else the name's extension. An HTML answer
 * carries the caller's policy, extended by policy_with_digests with the global and per-page
 * digests. Nothing is kept between requests.
 */
#include "shell/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "url/url.h"

namespace quillmoor::shell {
namespace {

// True when `magic` appears byte for byte at `offset`; a buffer too short to hold it, an empty one
// included, never matches.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic,
                 std::size_t offset = 0) {
  if (bytes.size() < offset + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), bytes.begin() + std::ptrdiff_t(offset),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// Tries the known signatures in order and returns the first match, or an empty view when none
// fits; the WEBP case needs "RIFF" at byte 0 and "WEBP" at byte 8.
std::string_view type_by_signature(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return "image/gif";
  if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8)) return "image/webp";
  if (starts_with(bytes, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts_with(bytes, "wOFF"sv) || starts_with(bytes, "wOF2"sv)) return "application/font-woff";
  if (starts_with(bytes, "OTTO"sv)) return "font/otf";
  if (starts_with(bytes, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (starts_with(bytes,
                  "\x00"
                  "asm"sv))
    return "application/wasm";
  if (starts_with(bytes, "%PDF-"sv)) return "application/pdf";
  return {};
}

struct Extension {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kExtensions{
    Extension{"css", "text/css"},
    Extension{"gif", "image/gif"},
    Extension{"htm", "text/html"},
    Extension{"html", "text/html"},
    Extension{"ico", "image/x-icon"},
    Extension{"jpeg", "image/jpeg"},
    Extension{"jpg", "image/jpeg"},
    Extension{"js", "text/javascript"},
    Extension{"json", "application/json"},
    Extension{"mjs", "text/javascript"},
    Extension{"otf", "font/otf"},
    Extension{"png", "image/png"},
    Extension{"svg", "image/svg+xml"},
    Extension{"ttf", "font/ttf"},
    Extension{"txt", "text/plain"},
    Extension{"wasm", "application/wasm"},
    Extension{"webp", "image/webp"},
    Extension{"woff", "application/font-woff"},
    Extension{"woff2", "application/font-woff"},
};

// Takes the text after the last dot of the whole name and lowercases it, so "Photo.JPG" gives
// image/jpeg, while "archive.tar.gz" (unlisted "gz") and a name with no dot both get
// application/octet-stream.
std::string_view type_by_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Extension& e : kExtensions) {
    if (e.extension == extension) return e.type;
  }
  return "application/octet-stream";
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

struct Directive {
  std::string name;
  std::string values;  // everything after the name, as written
};

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetServer::get(std::string_view key) const {
  const AssetEntry* entry = assets_->table.find(key);
  if (entry == nullptr) return std::nullopt;
  // The buffer is exactly the recorded size, so a stream that decodes to more does not fit and
  // fails, and one that decodes to fewer fails the size check below; either way the caller gets
  // nothing rather than a wrong body.
  std::vector<std::uint8_t> served(entry->served_size);
  std::size_t size = served.size();
  // A one-shot decode needs room for at least one byte even for an empty file.
  std::uint8_t empty_sink = 0;
  const auto result = BrotliDecoderDecompress(entry->stored.size(), entry->stored.data(), &size,
                                              served.empty() ? &empty_sink : served.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry->served_size) return std::nullopt;
  return served;
}

// Global digests come first, then those of the first page whose key equals `document_key`; a key
// with no page entry gets only the global ones.
std::vector<TaggedDigest> AssetServer::digests(std::string_view document_key) const {
  std::vector<TaggedDigest> all(assets_->global_digests.begin(), assets_->global_digests.end());
  for (const PageDigests& page : assets_->page_digests) {
    if (page.document_key == document_key) {
      all.insert(all.end(), page.digests.begin(), page.digests.end());
      break;
    }
  }
  return all;
}

// The trailing slash is cut before decoding, so an encoded slash at the end survives; "/docs/"
// becomes "docs", "/a%20b" becomes "a b", and "/" ends up empty and so becomes "index.html".
std::string asset_name_for_path(std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string name = url::utf8_decode_lossy(url::percent_decode(request_path));
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name.empty()) name = "index.html";
  return name;
}

std::string_view content_type_for(std::string_view name, std::span<const std::uint8_t> bytes) {
  // A signature beats the extension: bytes starting with "%PDF-" are application/pdf even under a
  // .txt name, and only bytes with no known signature fall back to the name.
  std::string_view by_signature = type_by_signature(bytes);
  return by_signature.empty() ? type_by_extension(name) : by_signature;
}

std::string policy_with_digests(std::string_view policy, std::span<const TaggedDigest> digests) {
  std::vector<Directive> directives;
  // Splits on ';', trims each piece and drops empty ones, so doubled or trailing semicolons
  // vanish; the name runs to the first whitespace and the trimmed rest is kept as written.
  while (!policy.empty()) {
    const std::size_t end = std::min(policy.find(';'), policy.size());
    const std::string_view text = trim(policy.substr(0, end));
    policy.remove_prefix(std::min(end + 1, policy.size()));
    if (text.empty()) continue;
    const std::size_t space = std::min(text.find_first_of(" \t\n\r\f"), text.size());
    directives.push_back(
        {std::string(text.substr(0, space)), std::string(trim(text.substr(space)))});
  }
  // Appends a source to the first directive with that exact name. A missing one is added at the
  // end, seeded with default-src's values so the digest does not drop the sources default-src
  // allowed: "default-src 'self'" plus script digest D gains "script-src 'self' D".
  auto add = [&directives](std::string_view name, std::string_view source) {
    auto it = std::find_if(directives.begin(), directives.end(),
                           [name](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
      // A new directive replaces the default-src fallback, so it starts from its sources.
      auto fallback = std::find_if(directives.begin(), directives.end(),
                                   [](const Directive& d) { return d.name == "default-src"; });
      directives.push_back(
          {std::string(name), fallback == directives.end() ? std::string() : fallback->values});
      it = directives.end() - 1;
    }
    if (!it->values.empty()) it->values += ' ';
    it->values += source;
  };
  for (const TaggedDigest& digest : digests)
    add(digest.kind == DigestKind::script ? "script-src" : "style-src", digest.source);

  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    if (!d.values.empty()) out += ' ' + d.values;
  }
  return out;
}

AssetResponse serve_asset(const AssetServer& server, std::string_view request_path,
                          std::optional<std::string_view> content_security_policy) {
  const std::string name = asset_name_for_path(request_path);
  // Tried in this order, so any path not in the table still gets the app's page: for "/docs" the
  // keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  const std::string candidates[] = {name, name + ".html", name + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    const std::string key = "/" + candidate;
    auto bytes = server.get(key);
    if (!bytes) continue;
    AssetResponse response;
    response.status = 200;
    response.content_type = std::string(content_type_for(candidate, *bytes));
    // Only names ending in ".html" get the policy, with digests looked up under the served key;
    // ".htm" files and other types go without the header.
    if (content_security_policy && candidate.ends_with(".html")) {
      response.headers.emplace_back(
          "Content-Security-Policy",
          policy_with_digests(*content_security_policy, server.digests(key)));
    }
    response.body = std::move(*bytes);
    return response;
  }
  // Nothing matched, so the default response is a 404 with no type, headers or body.
  return AssetResponse{};
}

}  // namespace quillmoor::shell
