// OpenSSL objects held by std::unique_ptr, each released with its own free function.
#pragma once

namespace quillmoor::test {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

}  // namespace quillmoor::test
