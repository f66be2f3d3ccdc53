#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/http_client.h"
#include "support/fake_account_service.h"

namespace quillmoor::test {

// A fake account service and the program's HTTPS client trusting only that service's CA.
struct ServedClient {
  std::unique_ptr<FakeAccountService> service;
  std::shared_ptr<platform::HttpClient> client;
};

std::expected<ServedClient, std::string> start_service_with_client();

}  // namespace quillmoor::test
