/*
 * Accepts an open-URL event's payload only when the JSON reader sees an array of URL strings, and
 * rewrites each URL in the parser's serialized form.
 */
#include "shell/deep_link_payload.h"

#include "auth/json.h"
#include "url/url.h"

namespace quillmoor::shell {

std::optional<std::vector<std::string>> read_deep_link_payload(std::string_view payload) {
  auth::JsonReader reader(payload);
  if (!reader.begin_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (;;) {
    switch (reader.next_element(urls.size())) {
      case auth::JsonReader::Step::kError:
        return std::nullopt;
      case auth::JsonReader::Step::kEnd:
        // Text after the closing bracket rejects the whole payload.
        if (!reader.at_end()) return std::nullopt;
        return urls;
      case auth::JsonReader::Step::kItem: {
        std::string text;
        // A non-string element or an unparseable URL rejects every URL, not just that one.
        if (reader.peek() != auth::JsonReader::Token::kString || !reader.read_string(text)) {
          return std::nullopt;
        }
        const auto parsed = url::parse(text);
        if (!parsed.has_value()) return std::nullopt;
        urls.push_back(parsed->href());
        break;
      }
    }
  }
}

}  // namespace quillmoor::shell
