#pragma once

// Memory for a large working buffer that a program fills a little at a time.

#include <cstddef>

namespace brelvix::platform {

// `size` bytes or more, untouched until used, and, when larger than one large page, backed by
// large pages where the system gives them for the asking (Linux's transparent huge pages): the
// first touch of each small page costs a fault, which in a virtual machine takes longer than
// filling the page, so a window of tens of MiB filled once would cost a good part of a second.
// Null data() when the memory could not be had. Not copyable; freed with the object.
class LargeBuffer {
 public:
  explicit LargeBuffer(std::size_t size);
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace brelvix::platform
