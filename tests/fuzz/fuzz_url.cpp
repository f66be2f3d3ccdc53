// Parses the input (against one of a few bases, chosen by the first byte), writes it out and
// parses that again: the record must come back unchanged. Form pairs must survive the same
// round trip.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "url/url.h"

namespace {

using quillmoor::url::Url;

const Url* base_for(std::uint8_t selector) {
  static const auto bases = [] {
    std::array<std::optional<Url>, 4> parsed{
        quillmoor::url::parse("http://user:pass@example.com:8080/a/b?q#f"),
        quillmoor::url::parse("file:///C:/dir/file"),
        quillmoor::url::parse("quillmoor-desktop://auth-callback/p/q?state=S"),
        quillmoor::url::parse("sc:opaque?q"),
    };
    return parsed;
  }();
  const std::size_t index = selector % 5;
  return index < bases.size() && bases[index] ? &*bases[index] : nullptr;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  if (const auto url = quillmoor::url::parse(input, base_for(data[0]))) {
    const std::string href = url->href();
    const auto again = quillmoor::url::parse(href);
    check(again.has_value());
    check(*again == *url);
    check(again->href() == href);
  }

  const auto pairs = quillmoor::url::form_urlencoded_parse(input);
  check(quillmoor::url::form_urlencoded_parse(quillmoor::url::form_urlencoded_serialize(pairs)) ==
        pairs);
  return 0;
}
