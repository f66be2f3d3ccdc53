// Times the URL parser on the cases of a file with one case a line, "<input hex> <base hex>"
// ("-" for no base), and on one callback URL. Prints {"suite":ns,"callback":ns}: nanoseconds
// per parse, where a case with a base counts as one parse of the base and one of the input,
// the work of constructing a URL from two strings.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
};

std::string from_hex(std::string_view hex) {
  const auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  }
  return out;
}

std::size_t parse_case(const Case& c) {
  if (!c.base) {
    const auto url = quillmoor::url::parse(c.input);
    return url ? url->scheme.size() + url->hostname().size() : 1;
  }
  const auto base = quillmoor::url::parse(*c.base);
  if (!base) return 1;
  const auto url = quillmoor::url::parse(c.input, &*base);
  return url ? url->scheme.size() + url->hostname().size() : 1;
}

// Best of several rounds of at least 200 ms each, in nanoseconds per case.
double time_cases(const std::vector<Case>& cases, std::size_t& sink) {
  using Clock = std::chrono::steady_clock;
  double best = 1e300;
  std::size_t reps = 1;
  for (int round = 0; round < 7; ++round) {
    const auto start = Clock::now();
    for (std::size_t r = 0; r < reps; ++r) {
      for (const auto& c : cases) sink += parse_case(c);
    }
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    if (elapsed.count() < 2e8) {
      reps *= 2;
      --round;
      continue;
    }
    best = std::min(best, elapsed.count() / static_cast<double>(reps * cases.size()));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: url_bench <cases file> <callback url>\n");
    return 2;
  }
  std::vector<Case> suite;
  std::ifstream in(argv[1]);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == line.npos) continue;
    Case c{from_hex(std::string_view(line).substr(0, space)), std::nullopt};
    const std::string_view base = std::string_view(line).substr(space + 1);
    if (base != "-") c.base = from_hex(base);
    suite.push_back(std::move(c));
  }
  if (suite.empty()) {
    std::fprintf(stderr, "url_bench: no cases in %s\n", argv[1]);
    return 1;
  }
  std::size_t sink = 0;
  const double suite_ns = time_cases(suite, sink);
  const double callback_ns = time_cases({Case{argv[2], std::nullopt}}, sink);
  std::printf("{\"suite\":%.1f,\"callback\":%.1f,\"cases\":%zu,\"sink\":%zu}\n", suite_ns,
              callback_ns, suite.size(), sink);
  return 0;
}
