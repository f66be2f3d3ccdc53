// asset-table DIST OUTPUT FUNCTION
//
// Turns the front end's output folder into a C++ source that defines
// `const quillmoor::shell::EmbeddedAssets& quillmoor::shell::FUNCTION()`: every file
// Brotli-compressed under the key "/" + its path, an exact-match perfect-hash table over the
// keys, the SHA-256 digest of every script file, and for every HTML file the digests of its
// inline scripts.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "placement.h"

namespace {

namespace fs = std::filesystem;

struct File {
  std::string key;
  std::string bytes;
  std::string stored;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> compress(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = 16;  // an empty input still needs its stream header
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// 'sha256-<standard base64 with padding>'
std::string digest_source(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, md, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - std::ptrdiff_t(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The bodies of the <script> elements that have no src attribute.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  const std::string folded = lower(html);
  std::size_t pos = 0;
  while ((pos = folded.find("<script", pos)) != std::string::npos) {
    const std::size_t name_end = pos + 7;
    if (name_end < folded.size() && folded[name_end] != '>' &&
        !std::isspace(static_cast<unsigned char>(folded[name_end])) && folded[name_end] != '/') {
      pos = name_end;  // <scripts> or similar: not a script element
      continue;
    }
    const std::size_t tag_end = folded.find('>', name_end);
    if (tag_end == std::string::npos) break;
    const std::string_view attributes =
        std::string_view(folded).substr(name_end, tag_end - name_end);
    const std::size_t close = folded.find("</script", tag_end + 1);
    const std::size_t body_end = close == std::string::npos ? folded.size() : close;
    bool has_src = false;
    for (std::size_t a = attributes.find("src"); a != std::string_view::npos;
         a = attributes.find("src", a + 1)) {
      const bool starts = a == 0 || std::isspace(static_cast<unsigned char>(attributes[a - 1]));
      std::size_t after = a + 3;
      while (after < attributes.size() &&
             std::isspace(static_cast<unsigned char>(attributes[after])))
        ++after;
      if (starts && after < attributes.size() && attributes[after] == '=') has_src = true;
    }
    if (!has_src) scripts.push_back(html.substr(tag_end + 1, body_end - tag_end - 1));
    pos = body_end;
  }
  return scripts;
}

void write_bytes(std::ostream& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << '\n';
}

// Keys and digests are plain ASCII paths; anything else is written as octal escapes.
std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int fail(const std::string& message) {
  std::cerr << "asset-table: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: asset-table DIST OUTPUT FUNCTION");
  const fs::path dist = argv[1];
  const fs::path output = argv[2];
  const std::string function = argv[3];

  std::error_code ec;
  if (!fs::is_directory(dist, ec)) return fail(dist.string() + " is not a folder");
  std::vector<File> files;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = fs::relative(it->path(), dist).generic_string();
    auto bytes = read_file(it->path());
    if (!bytes) return fail("cannot read " + it->path().string());
    auto stored = compress(*bytes);
    if (!stored) return fail("cannot compress " + it->path().string());
    files.push_back({"/" + relative, std::move(*bytes), std::move(*stored)});
  }
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::vector<std::string> global;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (const File& f : files) {
    if (ends_with_ci(f.key, ".js") || ends_with_ci(f.key, ".mjs")) {
      global.push_back(digest_source(f.bytes));
    } else if (ends_with_ci(f.key, ".html") || ends_with_ci(f.key, ".htm")) {
      std::vector<std::string> inline_digests;
      for (std::string_view script : inline_scripts(f.bytes))
        inline_digests.push_back(digest_source(script));
      pages.emplace_back(f.key, std::move(inline_digests));
    }
  }

  std::vector<std::string> keys;
  for (const File& f : files) keys.push_back(f.key);
  const auto layout = quillmoor::asset_table::place(keys);
  if (!layout) return fail("no perfect hash found for the keys");

  std::ostringstream out;
  out << "// Generated by tools/asset-table from the front end's output. Do not edit.\n"
         "#include \"shell/asset_table.h\"\n\n"
         "namespace {\n"
         "namespace s = quillmoor::shell;\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "\n// " << files[i].key << '\n' << "constexpr unsigned char kStored" << i << "[] = {";
    write_bytes(out, files[i].stored);
    out << "};\n";
  }
  out << "\nconstexpr s::AssetEntry kEntries[] = {\n";
  for (std::size_t slot : layout->slots) {
    out << "    {" << cpp_string(files[slot].key) << ", kStored" << slot << ", "
        << files[slot].bytes.size() << "},\n";
  }
  if (files.empty()) out << "    {\"\", {}, 0},\n";
  out << "};\n\nconstexpr s::Displacement kDisplacements[] = {\n";
  for (const auto& d : layout->displacements) out << "    {" << d.d1 << ", " << d.d2 << "},\n";
  out << "};\n";

  auto digest_array = [&out](const std::string& name, const std::vector<std::string>& digests) {
    if (digests.empty()) return;
    out << "\nconstexpr s::TaggedDigest " << name << "[] = {\n";
    for (const auto& d : digests) out << "    {s::DigestKind::script, " << cpp_string(d) << "},\n";
    out << "};\n";
  };
  digest_array("kGlobalDigests", global);
  for (std::size_t i = 0; i < pages.size(); ++i)
    digest_array("kPageDigests" + std::to_string(i), pages[i].second);
  if (!pages.empty()) {
    out << "\nconstexpr s::PageDigests kPages[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
      out << "    {" << cpp_string(pages[i].first) << ", ";
      if (pages[i].second.empty())
        out << "{}";
      else
        out << "kPageDigests" << i;
      out << "},\n";
    }
    out << "};\n";
  }

  out << "\nconstexpr s::EmbeddedAssets kAssets{\n"
      << "    {" << layout->hash_key << "ULL, kDisplacements, "
      << (files.empty() ? "{}" : "kEntries") << "},\n"
      << "    " << (global.empty() ? "{}" : "kGlobalDigests") << ",\n"
      << "    " << (pages.empty() ? "{}" : "kPages") << ",\n"
      << "};\n\n"
      << "}  // namespace\n\n"
      << "namespace quillmoor::shell {\n"
      << "const EmbeddedAssets& " << function << "() { return kAssets; }\n"
      << "}  // namespace quillmoor::shell\n";

  const std::string text = out.str();
  fs::create_directories(output.parent_path(), ec);
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) return fail("cannot write " + output.string());
  return 0;
}
