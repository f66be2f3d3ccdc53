/*
 * Starts a fake account service and builds the curl HTTPS client from that service's CA
 * certificate, passing either step's error message straight back.
 */
#include "support/served_client.h"

#include <utility>

#include "platform/curl/curl_http_client.h"

namespace quillmoor::test {

std::expected<ServedClient, std::string> start_service_with_client() {
  auto service = FakeAccountService::start();
  if (!service) return std::unexpected(service.error());
  auto client = platform::make_curl_http_client((*service)->ca_pem());
  if (!client) return std::unexpected(client.error());
  return ServedClient{std::move(*service), std::move(*client)};
}

}  // namespace quillmoor::test
