// Preloaded into the program: a thread that was asked for with an 8 MiB stack cannot be started,
// as when the system has no room left for one; every other thread starts as usual.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

constexpr std::size_t REFUSED_STACK = std::size_t{8} * 1024 * 1024;
std::atomic<const pthread_attr_t*> refused{nullptr};

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int pthread_attr_setstacksize(pthread_attr_t* attributes, std::size_t size) noexcept {
  static const auto real = next<int (*)(pthread_attr_t*, std::size_t)>("pthread_attr_setstacksize");
  if (size == REFUSED_STACK) refused = attributes;
  return real(attributes, size);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  static const auto real =
      next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (attributes != nullptr && attributes == refused.load()) return EAGAIN;
  return real(thread, attributes, start, argument);
}
