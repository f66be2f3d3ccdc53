// url-parse: reads one URL per line on standard input, optionally "input<TAB>base", and writes
// one JSON object per line with the URL's components, or {"failure":true}.
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "url/url.h"

namespace {

using quillmoor::url::Url;

std::optional<Url> parse_line(std::string_view line) {
  const std::size_t tab = line.find('\t');
  if (tab == line.npos) return quillmoor::url::parse(line);
  const auto base = quillmoor::url::parse(line.substr(tab + 1));
  if (!base) return std::nullopt;
  return quillmoor::url::parse(line.substr(0, tab), &*base);
}

nlohmann::ordered_json describe(const std::optional<Url>& url) {
  if (!url) return {{"failure", true}};
  return {
      {"href", url->href()},        {"protocol", url->protocol()},   {"username", url->username},
      {"password", url->password},  {"host", url->host_with_port()}, {"hostname", url->hostname()},
      {"port", url->port_string()}, {"pathname", url->pathname()},   {"search", url->search()},
      {"hash", url->hash()},
  };
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout
        << describe(parse_line(line)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        << '\n';
  }
  return std::cout.good() ? 0 : 1;
}
