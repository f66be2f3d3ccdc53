/*
 * Binds a TCP socket to the loopback address at port zero so the system picks a free port, listens
 * with a backlog of 16, and reads the chosen port back.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmoor::test {

std::expected<LoopbackListener, std::string> listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::unexpected(std::string("could not make a socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // On any failure the socket is closed before the error is returned, so the caller owns nothing.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return std::unexpected(std::string("could not listen on 127.0.0.1"));
  }
  return LoopbackListener{fd, ntohs(address.sin_port)};
}

}  // namespace quillmoor::test
