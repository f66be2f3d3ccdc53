// Preloaded into the program: memory runs out on the thread that names itself app-context, so
// every allocation there fails; elsewhere allocations go on as usual.
#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace {

thread_local bool out_of_memory = false;

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int pthread_setname_np(pthread_t thread, const char* name) noexcept {
  static const auto real = next<int (*)(pthread_t, const char*)>("pthread_setname_np");
  if (pthread_equal(thread, pthread_self()) != 0 && std::strcmp(name, "app-context") == 0) {
    out_of_memory = true;
  }
  return real(thread, name);
}

void* operator new(std::size_t size) {
  if (out_of_memory) throw std::bad_alloc();
  static const auto real = next<void* (*)(std::size_t)>("_Znwm");
  return real(size);
}
