// Times how long the asset server takes to answer every page file once, the way the web view
// asks for them (policy on the document, decompression on every request), and prints the
// table's sizes. Output: one "name value" pair a line, read by bench/run.
//
//   quillmoor_bench_asset_serving [ROUNDS]
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.h"
#include "shell/asset_server.h"
#include "shell/asset_table.h"

namespace {

using quillmoor::shell::AssetServer;
using quillmoor::shell::CONTENT_SECURITY_POLICY;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 101;
  if (argc > 1) {
    const std::string_view arg = argv[1];
    const auto [end, error] = std::from_chars(arg.begin(), arg.end(), rounds);
    if (error != std::errc{} || end != arg.end() || rounds < 5) {
      std::fputs("usage: quillmoor_bench_asset_serving [ROUNDS >= 5]\n", stderr);
      return 2;
    }
  }

  const AssetServer server(quillmoor::shell::embedded_assets());
  std::size_t stored = 0;
  std::size_t served = 0;
  std::size_t script = 0;
  std::size_t style = 0;
  std::vector<std::string> paths;
  for (const auto& entry : server.iterate()) {
    stored += entry.stored.size();
    served += entry.served_size;
    if (ends_with(entry.key, ".js")) script += entry.served_size;
    if (ends_with(entry.key, ".css")) style += entry.served_size;
    paths.emplace_back(entry.key);
  }

  // Each round serves every file once. The bodies must add up to the table's served sizes,
  // which also keeps the work from being optimised away.
  std::vector<double> round_micros;
  std::vector<double> document_micros;
  for (int round = 0; round < rounds; ++round) {
    std::size_t bodies = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& path : paths) {
      bodies += quillmoor::shell::serve_asset(server, path, CONTENT_SECURITY_POLICY).body.size();
    }
    const auto middle = std::chrono::steady_clock::now();
    const auto document = quillmoor::shell::serve_asset(server, "/", CONTENT_SECURITY_POLICY);
    const auto end = std::chrono::steady_clock::now();
    if (bodies != served || document.body.empty()) {
      std::fprintf(stderr, "served %zu bytes, the table says %zu\n", bodies, served);
      return 1;
    }
    round_micros.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    document_micros.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
  }

  std::printf("assets %zu\n", paths.size());
  std::printf("stored_bytes %zu\n", stored);
  std::printf("served_bytes %zu\n", served);
  std::printf("script_bytes %zu\n", script);
  std::printf("style_bytes %zu\n", style);
  std::printf("serve_all_us %.1f\n", median(round_micros));
  std::printf("serve_document_us %.1f\n", median(document_micros));
  return 0;
}
