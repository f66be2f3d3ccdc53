// Preloaded into the program: libcurl's global set-up fails, as it does when its TLS library
// cannot start, so the HTTP client cannot be made.
#include <curl/curl.h>

extern "C" CURLcode curl_global_init(long) {
  return CURLE_FAILED_INIT;
}
