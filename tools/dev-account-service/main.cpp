// The local development account service: HTTPS on 127.0.0.1 with its own CA.
//
//   quillmoor-dev-account-service --state DIR [--port N] [--init]
//
// --init makes the state folder (CA and server certificate) if it is absent and exits.
#include <httplib.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "account_service.h"
#include "state_folder.h"

namespace {

struct Options {
  std::filesystem::path state;
  int port = 47615;
  bool init_only = false;
};

int usage() {
  std::fputs("usage: quillmoor-dev-account-service --state DIR [--port N] [--init]\n", stderr);
  return 2;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--init") {
      options.init_only = true;
    } else if ((arg == "--state" || arg == "--port") && i + 1 < argc) {
      std::string_view value = argv[++i];
      if (arg == "--state") {
        options.state = value;
      } else {
        auto [end, error] = std::from_chars(value.begin(), value.end(), options.port);
        if (error != std::errc{} || end != value.end() || options.port < 0 ||
            options.port > 65535) {
          return std::nullopt;
        }
      }
    } else {
      return std::nullopt;
    }
  }
  if (options.state.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) return usage();

  auto files = quillmoor::devservice::ensure_state(options->state);
  if (!files) {
    std::fprintf(stderr, "quillmoor-dev-account-service: %s\n", files.error().c_str());
    return 1;
  }
  if (options->init_only) return 0;

  // Signals are taken by one waiting thread, which stops the server cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::SSLServer server(files->server_certificate.c_str(), files->server_key.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "quillmoor-dev-account-service: cannot load the certificate in %s\n",
                 options->state.c_str());
    return 1;
  }
  quillmoor::devservice::AccountService service;
  service.install(server);
  // The library's default adds SO_REUSEPORT, which would let a second service share the port and
  // take half of the connections with a certificate the program does not trust.
  server.set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });

  int port = options->port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port < 0) {
    std::fprintf(stderr, "quillmoor-dev-account-service: cannot listen on 127.0.0.1:%d\n",
                 options->port);
    return 1;
  }
  std::printf("Quillmoor development account service on https://127.0.0.1:%d\n", port);
  std::fflush(stdout);

  std::jthread stopper([&server, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  bool listened = server.listen_after_bind();
  // Wake the stopper if the server ended on its own.
  if (stopper.joinable()) pthread_kill(stopper.native_handle(), SIGTERM);
  return listened ? 0 : 1;
}
