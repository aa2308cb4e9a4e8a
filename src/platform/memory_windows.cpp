#include <windows.h>

#include "platform/memory.h"

namespace brelvix::platform {

// Large pages on Windows need a privilege that users do not hold; committed memory is zeroed
// on its first touch, a page at a time, as anywhere else.
LargeBuffer::LargeBuffer(std::size_t size) {
  void* at = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (at == nullptr) return;
  data_ = static_cast<char*>(at);
  size_ = size;
}

LargeBuffer::~LargeBuffer() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
}

}  // namespace brelvix::platform
