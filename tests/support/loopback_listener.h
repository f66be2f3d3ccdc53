// A TCP socket listening on 127.0.0.1, at a port the system picks: what the test servers accept
// their connections on.
#pragma once

#include <expected>
#include <string>

namespace quillmoor::test {

struct LoopbackListener {
  int fd = -1;  // the caller's to close
  int port = 0;
};

std::expected<LoopbackListener, std::string> listen_on_loopback();

}  // namespace quillmoor::test
