/*
 * Serializes a Url record back to text and derives from its fields the strings the URL API getters
 * return. href writes the scheme, the optional authority, the pathname, the query and the fragment
 * in that order. Each getter formats one field and gives an empty string when that field is null.
 */
#include "url/url.h"

namespace quillmoor::url {

// Exactly these six schemes count as special. The comparison is case-sensitive, so it relies on
// scheme already being stored in lower case.
bool Url::is_special() const {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  }
  // Without a host, a path whose first segment is empty would read back as an authority.
  if (const auto* segments = std::get_if<std::vector<std::string>>(&path);
      !host && segments != nullptr && segments->size() > 1 && segments->front().empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) {
    out += '?';
    out += *query;
  }
  if (!exclude_fragment && fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::protocol() const {
  return scheme + ":";
}

std::string Url::host_with_port() const {
  if (!host) return {};
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const {
  return host.value_or(std::string{});
}

std::string Url::port_string() const {
  return port ? std::to_string(*port) : std::string{};
}

std::string Url::pathname() const {
  // An opaque path is returned as stored. A segment list gets "/" before every segment, so
  // {"a","b"} gives "/a/b" and an empty list gives "".
  if (const auto* opaque = std::get_if<std::string>(&path)) return *opaque;
  std::string out;
  for (const auto& segment : std::get<std::vector<std::string>>(path)) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  if (!query || query->empty()) return {};
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return {};
  return "#" + *fragment;
}

}  // namespace quillmoor::url
