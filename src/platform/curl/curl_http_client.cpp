#include "platform/curl/curl_http_client.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <charconv>
#include <mutex>
#include <string_view>
#include <utility>

namespace quillmoor::platform {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
  void operator()(CURLSH* share) const noexcept { curl_share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};

// libcurl's own global state, set up once for the process and never torn down.
CURLcode global_init() {
  static CURLcode result = CURLE_FAILED_INIT;
  static std::once_flag once;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// A header value may not hold a line break or any other control character but tab: sent, it
// would end the header early or smuggle in another one.
bool valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

std::expected<void, std::string> check_root_certificates(const std::string& pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(std::string("out of memory reading the root certificates"));
  int count = 0;
  ERR_clear_error();
  while (true) {
    std::unique_ptr<X509, X509Deleter> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    ++count;
  }
  const unsigned long error = ERR_peek_last_error();
  ERR_clear_error();
  // Running out of PEM blocks ends the loop with "no start line"; anything else is damage.
  if (error != 0 && ERR_GET_REASON(error) != PEM_R_NO_START_LINE) {
    return std::unexpected(std::string("the root certificates could not be read"));
  }
  if (count == 0) return std::unexpected(std::string("the root certificate set is empty"));
  return {};
}

// Separate locks per kind of shared data: libcurl may hold two kinds at once.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
    static_cast<ShareLocks*>(self)->mutexes[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) noexcept {
    static_cast<ShareLocks*>(self)->mutexes[static_cast<std::size_t>(data)].unlock();
  }
};

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// What one transfer collects while it runs.
struct Transfer {
  BodyWanted body_wanted = BodyWanted::OnSuccess;
  long status = 0;
  bool head_complete = false;
  bool reading_body = false;
  bool stopped_after_head = false;
  bool body_too_large = false;
  std::string body;

  // Parses "HTTP/1.1 200 OK"; interim 1xx heads are followed by another status line.
  void on_status_line(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return;
    long code = 0;
    const auto* first = line.data() + space + 1;
    const auto [end, ec] = std::from_chars(first, first + 3, code);
    if (ec == std::errc() && end == first + 3) status = code;
  }

  // Returns false to end the transfer at the head.
  bool on_head_complete() {
    if (status >= 100 && status <= 199) return true;  // an interim head; the real one follows
    head_complete = true;
    switch (body_wanted) {
      case BodyWanted::Never:
        reading_body = false;
        break;
      case BodyWanted::OnSuccess:
        reading_body = is_success(status);
        break;
      case BodyWanted::Always:
        reading_body = true;
        break;
    }
    if (!reading_body) stopped_after_head = true;
    return reading_body;
  }

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count,
                                     void* self) noexcept {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    if (transfer.head_complete) return length;  // trailers of a chunked body
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      transfer.on_status_line(line);
    } else if (line == "\r\n" || line == "\n") {
      if (!transfer.on_head_complete()) return 0;
    }
    return length;
  }

  static std::size_t write_callback(char* data, std::size_t size, std::size_t count,
                                    void* self) noexcept {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    if (!transfer.reading_body) return 0;
    if (transfer.body.size() + length > MAX_RESPONSE_BODY) {
      transfer.body_too_large = true;
      return 0;
    }
    try {
      transfer.body.append(data, length);
    } catch (...) {
      return 0;
    }
    return length;
  }
};

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(std::string roots, ShareHandle share, std::unique_ptr<ShareLocks> locks)
      : roots_(std::move(roots)), locks_(std::move(locks)), share_(std::move(share)) {}

  // Applies every setting that does not depend on the request; also used once at build time
  // so that a libcurl lacking one of them fails there and not on the first request.
  std::expected<void, std::string> configure(CURL* easy) const {
    curl_blob roots{};
    roots.data = const_cast<char*>(roots_.data());
    roots.len = roots_.size();
    roots.flags = CURL_BLOB_NOCOPY;  // roots_ outlives every handle

    std::string failed;
    const auto set = [&](const char* name, CURLoption option, auto value) {
      if (!failed.empty()) return;
      if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK) {
        failed = std::string(name) + ": " + curl_easy_strerror(code);
      }
    };
    set("protocols", CURLOPT_PROTOCOLS_STR, "https");
    set("redirect protocols", CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set("redirects", CURLOPT_FOLLOWLOCATION, 0L);
    set("HTTP version", CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set("time limit", CURLOPT_TIMEOUT_MS, static_cast<long>(kTimeoutMs));
    set("signals", CURLOPT_NOSIGNAL, 1L);
    set("peer verification", CURLOPT_SSL_VERIFYPEER, 1L);
    set("host verification", CURLOPT_SSL_VERIFYHOST, 2L);
    set("root certificates", CURLOPT_CAINFO_BLOB, &roots);
    set("CA path", CURLOPT_CAPATH, static_cast<char*>(nullptr));
    // The same roots for an HTTPS proxy, so no system store is consulted there either.
    set("proxy root certificates", CURLOPT_PROXY_CAINFO_BLOB, &roots);
    set("proxy CA path", CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
    // A proxy's answer to CONNECT is not the service's head.
    set("proxy headers", CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl sends a request again when a reused connection dies before any response byte,
    // and a request to the account service must reach it at most once: every transfer opens
    // its own connection and closes it at the end.
    set("fresh connection", CURLOPT_FRESH_CONNECT, 1L);
    set("no connection reuse", CURLOPT_FORBID_REUSE, 1L);
    set("shared DNS and TLS sessions", CURLOPT_SHARE, share_.get());
    if (!failed.empty()) return std::unexpected(std::move(failed));
    return {};
  }

  std::expected<HttpResponse, HttpSendError> send(const HttpRequest& request) override {
    const auto not_sent = [](std::string description) {
      return std::unexpected(HttpSendError{std::move(description)});
    };

    for (const auto& header : request.headers) {
      if (!valid_header_value(header.value)) {
        return not_sent("the value of header " + header.name + " holds a control character");
      }
    }

    EasyHandle easy(curl_easy_init());
    if (!easy) return not_sent("could not create a transfer");
    if (auto configured = configure(easy.get()); !configured) return not_sent(configured.error());

    // Our own accept replaces libcurl's; an empty Expect keeps it from adding one to a POST.
    HeaderList headers;
    const auto append = [&headers](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next == nullptr) return false;
      (void)headers.release();
      headers.reset(next);
      return true;
    };
    bool built = append("accept: */*") && append("Expect:");
    for (const auto& header : request.headers) {
      built = built && append(header.name + ": " + header.value);
    }
    if (!built) return not_sent("could not build the request headers");

    Transfer transfer;
    transfer.body_wanted = request.body_wanted;
    char error_buffer[CURL_ERROR_SIZE] = {};

    CURL* handle = easy.get();
    bool set =
        curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::header_callback) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::write_callback) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    switch (request.method) {
      case HttpMethod::Get:
        set = set && curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        break;
      case HttpMethod::Post: {
        const std::string_view body = request.body ? std::string_view(*request.body) : "";
        set = set && curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(body.size())) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
        break;
      }
    }
    if (!set) return not_sent("could not set up the request");

    const CURLcode result = curl_easy_perform(handle);
    const auto describe = [&] {
      std::string text = curl_easy_strerror(result);
      if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
      return text;
    };

    if (!transfer.head_complete) return not_sent(describe());

    HttpResponse response;
    response.status = transfer.status;
    if (transfer.stopped_after_head) return response;
    if (result == CURLE_OK) {
      response.body = std::move(transfer.body);
    } else if (transfer.body_too_large) {
      response.body = std::unexpected(HttpBodyError{"the response body is larger than allowed"});
    } else {
      response.body = std::unexpected(HttpBodyError{describe()});
    }
    return response;
  }

 private:
  static constexpr auto kTimeoutMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(REQUEST_TIMEOUT).count();

  std::string roots_;
  std::unique_ptr<ShareLocks> locks_;  // outlives share_, which calls into it
  ShareHandle share_;
};

}  // namespace

std::expected<std::unique_ptr<HttpClient>, std::string> make_curl_http_client(
    std::string root_certificates) {
  if (const CURLcode code = global_init(); code != CURLE_OK) {
    return std::unexpected(std::string("libcurl could not start: ") + curl_easy_strerror(code));
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    return std::unexpected(std::string("libcurl was built without TLS"));
  }
  if (auto roots = check_root_certificates(root_certificates); !roots) {
    return std::unexpected(roots.error());
  }

  // Name lookups and TLS sessions are shared between the worker threads, so that a new
  // connection resumes the last TLS session instead of a full handshake. Connections are not:
  // libcurl does not support sharing them between concurrent threads.
  auto locks = std::make_unique<ShareLocks>();
  ShareHandle share(curl_share_init());
  if (!share) return std::unexpected(std::string("could not create the shared session cache"));
  for (const curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (const CURLSHcode code = curl_share_setopt(share.get(), CURLSHOPT_SHARE, data); code) {
      return std::unexpected(std::string("could not share session data: ") +
                             curl_share_strerror(code));
    }
  }
  if (curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &ShareLocks::lock) != CURLSHE_OK ||
      curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &ShareLocks::unlock) != CURLSHE_OK ||
      curl_share_setopt(share.get(), CURLSHOPT_USERDATA, locks.get()) != CURLSHE_OK) {
    return std::unexpected(std::string("could not set the locks of the shared session cache"));
  }

  auto client = std::make_unique<CurlHttpClient>(std::move(root_certificates), std::move(share),
                                                 std::move(locks));
  EasyHandle probe(curl_easy_init());
  if (!probe) return std::unexpected(std::string("could not create a transfer"));
  if (auto configured = client->configure(probe.get()); !configured) {
    return std::unexpected(configured.error());
  }
  return client;
}

}  // namespace quillmoor::platform
