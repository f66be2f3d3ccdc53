// command-driver: the program's account behaviour without a window. It builds the account
// state and the command table with the real HTTPS client and a real keyring, and speaks a line
// protocol on standard input and output, as the page and the desktop would.

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "auth/json.h"
#include "config/build_config.h"
#include "platform/curl/builtin_roots.h"
#include "platform/curl/curl_http_client.h"
#include "platform/linux/keychain_linux.h"
#include "platform/memory_keychain.h"
#include "platform/task_sequence.h"
#include "platform/thread_executor.h"
#include "shell/command_table.h"
#include "shell/deep_link_payload.h"
#include "support/fake_message_dialog.h"
#include "support/fake_url_opener.h"
#include "support/test_main_thread.h"

namespace {

using quillmoor::testing::FakeMessageDialog;

// Printed by --help; it lists the options parsed in main and the line protocol handled by Driver.
constexpr std::string_view kHelp = R"(Usage: command-driver [OPTIONS]

Runs the account commands of Quillmoor desktop without a window, with the real HTTPS client
and a real keyring, driven by lines on standard input.

Options:
  --service-url URL    account service base address, without a trailing slash
                       (default: the compiled-in one)
  --ca-file PEM        trust the certificates in this PEM file instead of the built-in roots
  --keychain KIND      memory (default): a keyring that lives as long as the process;
                       secret-service: the session's Secret Service through libsecret
  --opener-log FILE    the URL opener appends each URL it is asked to open to FILE, one per
                       line, and succeeds (without this option it succeeds and records nothing)
  --opener-fail        the URL opener fails every time
  --dialog MODE        how the deletion confirmation answers: accept, decline, fail (it cannot
                       be shown), or wait (default accept; with wait, an input line answers it)
  --help               show this text

Standard input: one JSON object per line.
  {"id":N,"cmd":"auth_get_user","args":{}}
      runs the command by name with the argument object ("args" may be left out: {});
      N is any JSON value and comes back unchanged
  {"deep_link":["quillmoor-desktop://auth-callback?...", ...]}
      delivers the array as the open-URL event's payload: each URL goes to the account
      state's callback, in order; a payload that is not an array of URLs is dropped whole
  {"dialog":"accept"}  or  {"dialog":"decline"}
      with --dialog wait: answers the oldest open confirmation, waiting up to 10 seconds for
      one to open
A line that is none of these is reported on standard error and skipped.

Standard output: one line per answer, in the order the answers arrive, flushed at once:
  {"id":N,"ok":<the command's JSON answer>}
  {"id":N,"err":"<the message the page would show>"}

At the end of input the driver waits until every command has answered, then exits 0.
It exits 2 on a bad option and 1 when the HTTPS client or the CA file cannot be set up.
)";

// Each field starts at the behaviour used when its option is absent.
struct Options {
  std::string service_url{quillmoor::config::ACCOUNT_SERVICE_URL};
  std::optional<std::string> ca_file;
  // False selects MemoryKeychain, true selects SecretServiceKeychain.
  bool secret_service = false;
  std::optional<std::string> opener_log;
  bool opener_fail = false;
  FakeMessageDialog::Mode dialog = FakeMessageDialog::Mode::Accept;
};

int usage_error(std::string_view message) {
  std::cerr << "command-driver: " << message << "\nTry 'command-driver --help'.\n";
  // 2 is the exit status for a bad option.
  return 2;
}

// Answers the page's way: the answer's JSON as it is, or the message as a JSON string.
std::string answer_line(const std::string& id, const quillmoor::shell::CommandAnswer& answer) {
  // id is already JSON text, so a number, string or object comes back exactly as it was sent.
  std::string line = "{\"id\":" + id;
  if (answer) {
    line += ",\"ok\":";
    // The command's answer is JSON text and is inserted unquoted.
    line += *answer;
  } else {
    line += ",\"err\":";
    // The error message is escaped as a JSON string.
    quillmoor::auth::append_json_string(line, answer.error());
  }
  line += '}';
  return line;
}

class Driver {
 public:
  Driver(quillmoor::shell::CommandContext& context, FakeMessageDialog& dialog)
      : context_(context), dialog_(dialog) {}

  void handle_line(const std::string& line) {
    // Blank lines, including a lone carriage return, are ignored without a message.
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    // Parsing without exceptions gives a discarded value on bad JSON, which is not an object and
    // so is skipped.
    const auto input = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!input.is_object()) return skip(line);
    // An object with several of these keys is taken as a command first, then a deep link, then a
    // dialog answer.
    if (input.contains("cmd")) return run_command(input, line);
    if (input.contains("deep_link")) return deliver(input["deep_link"].dump());
    if (input.contains("dialog")) return answer_dialog(input["dialog"], line);
    skip(line);
  }

  bool idle() const { return outstanding_ == 0; }

 private:
  void run_command(const nlohmann::json& input, const std::string& line) {
    const auto& cmd = input["cmd"];
    if (!cmd.is_string()) return skip(line);
    // A missing id is answered with null; args are passed on as JSON text, {} when absent.
    const std::string id = input.contains("id") ? input["id"].dump() : "null";
    const std::string args = input.contains("args") ? input["args"].dump() : "{}";
    // The count goes up before dispatch and down in the answer callback, so idle() stays false
    // while any answer is still due.
    ++outstanding_;
    quillmoor::shell::dispatch_command(context_, cmd.get<std::string>(), args,
                                       [this, id](quillmoor::shell::CommandAnswer answer) {
                                         // std::endl flushes each answer, so a reader sees it at
                                         // once.
                                         std::cout << answer_line(id, answer) << std::endl;
                                         --outstanding_;
                                       });
  }

  void deliver(const std::string& payload) {
    // The payload is the deep_link value re-serialised; anything other than an array of URLs
    // yields no value, and nothing is delivered.
    const auto urls = quillmoor::shell::read_deep_link_payload(payload);
    if (!urls) return;
    // URLs go to the account state's callback one by one, in array order.
    for (const std::string& url : *urls) context_.auth.callback(url);
  }

  void answer_dialog(const nlohmann::json& value, const std::string& line) {
    if (value != "accept" && value != "decline") return skip(line);
    // The confirmation opens on the blocking pool a moment after its command started.
    ++dialogs_answered_;
    if (!dialog_.wait_until_shown(dialogs_answered_) ||
        !dialog_.answer(value == "accept" ? quillmoor::platform::DialogChoice::Ok
                                          : quillmoor::platform::DialogChoice::Other)) {
      // Undone when nothing was shown or the answer failed, so the next dialog line waits for the
      // same confirmation again.
      --dialogs_answered_;
      std::cerr << "command-driver: no confirmation is open for: " << line << '\n';
    }
  }

  static void skip(const std::string& line) {
    std::cerr << "command-driver: skipped a line that is no request: " << line << '\n';
  }

  quillmoor::shell::CommandContext& context_;
  FakeMessageDialog& dialog_;
  std::size_t outstanding_ = 0;  // main thread only
  // Number of confirmations answered so far.
  std::size_t dialogs_answered_ = 0;
};

std::optional<std::string> read_file(const std::string& path) {
  // Read in binary, so the PEM bytes reach the client unchanged.
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives no value; main reports it and exits 1.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as this option's value and advances i past it; at the end of the
    // list it gives no value.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--help") {
      std::cout << kHelp;
      return 0;
    } else if (arg == "--service-url") {
      auto url = value();
      if (!url) return usage_error("--service-url needs a URL");
      options.service_url = *url;
    } else if (arg == "--ca-file") {
      options.ca_file = value();
      if (!options.ca_file) return usage_error("--ca-file needs a file");
    } else if (arg == "--keychain") {
      auto kind = value();
      // A missing value is nullopt, which equals neither name, so it falls through to the usage
      // error.
      if (kind == "memory") {
        options.secret_service = false;
      } else if (kind == "secret-service") {
        options.secret_service = true;
      } else {
        return usage_error("--keychain takes memory or secret-service");
      }
    } else if (arg == "--opener-log") {
      options.opener_log = value();
      if (!options.opener_log) return usage_error("--opener-log needs a file");
    } else if (arg == "--opener-fail") {
      options.opener_fail = true;
    } else if (arg == "--dialog") {
      auto mode = value();
      if (mode == "accept") {
        options.dialog = FakeMessageDialog::Mode::Accept;
      } else if (mode == "decline") {
        options.dialog = FakeMessageDialog::Mode::Decline;
      } else if (mode == "fail") {
        options.dialog = FakeMessageDialog::Mode::Fail;
      } else if (mode == "wait") {
        options.dialog = FakeMessageDialog::Mode::Wait;
      } else {
        return usage_error("--dialog takes accept, decline, fail or wait");
      }
    } else {
      return usage_error("unknown option " + arg);
    }
  }

  // A CA file replaces the built-in roots rather than adding to them.
  std::string roots{quillmoor::platform::builtin_root_certificates()};
  if (options.ca_file) {
    auto pem = read_file(*options.ca_file);
    if (!pem) {
      std::cerr << "command-driver: cannot read " << *options.ca_file << '\n';
      return 1;
    }
    roots = std::move(*pem);
  }
  // A failed client carries a message in error(), printed before exiting 1.
  auto client = quillmoor::platform::make_curl_http_client(std::move(roots));
  if (!client) {
    std::cerr << "command-driver: " << client.error() << '\n';
    return 1;
  }

  std::shared_ptr<quillmoor::platform::Keychain> keychain;
  if (options.secret_service) {
    keychain = std::make_shared<quillmoor::platform::SecretServiceKeychain>();
  } else {
    keychain = std::make_shared<quillmoor::platform::MemoryKeychain>();
  }

  quillmoor::testing::FakeUrlOpener opener;
  opener.set_failing(options.opener_fail);
  std::mutex log_mutex;
  std::ofstream log;
  if (options.opener_log) {
    // Opens in append mode, so earlier lines in the file are kept.
    log.open(*options.opener_log, std::ios::app);
    if (!log) {
      std::cerr << "command-driver: cannot open " << *options.opener_log << '\n';
      return 1;
    }
    // The mutex serialises writes from any thread the opener is called on, and endl flushes each
    // URL to the file.
    opener.on_open([&](const std::string& url) {
      std::lock_guard lock(log_mutex);
      log << url << std::endl;
    });
  }

  FakeMessageDialog dialog(options.dialog);
  quillmoor::testing::TestMainThread main_thread;
  // Auth lives outside the block below, so it outlives the executor, the task sequence and the
  // context that refer to it.
  auto auth = std::make_unique<quillmoor::auth::Auth>(
      std::shared_ptr<quillmoor::platform::HttpClient>(std::move(*client)), keychain,
      options.service_url);

  {
    // Declared after everything its tasks use, so that it is joined first.
    quillmoor::platform::ThreadExecutor executor;
    // Built on the executor, and both end with this block.
    quillmoor::platform::TaskSequence account_work(executor);
    quillmoor::shell::CommandContext context{*auth,    opener,      dialog,
                                             executor, main_thread, account_work};
    // Driver refers only to context and dialog, both declared before it.
    Driver driver(context, dialog);

    // Standard input is read on a thread of its own so that answers keep flowing while the
    // next line is awaited; every line is handled on the main thread, as the shell would.
    std::atomic<bool> input_ended = false;
    std::jthread reader([&] {
      std::string line;
      while (std::getline(std::cin, line)) {
        // Each line is copied into its task, since the reader's buffer is overwritten by the next
        // getline.
        main_thread.post([&driver, line] { driver.handle_line(line); });
      }
      // Posted after every line's task, so the flag is set only after all lines have been handed
      // to the main thread.
      main_thread.post([&input_ended] { input_ended = true; });
    });

    // Runs posted tasks until input has ended and no command awaits an answer, repeating the
    // one-hour wait until both hold.
    while (!main_thread.run_until([&] { return input_ended && driver.idle(); },
                                  std::chrono::hours(1))) {
    }
    main_thread.close();
  }
  // Exit status 0 once all input was handled and answered.
  return 0;
}
