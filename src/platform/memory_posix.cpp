#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace brelvix::platform {
namespace {

// The large page of x86-64 and of arm64 with 4 KiB pages; elsewhere the advice is only ignored.
constexpr std::size_t kLargePage = 2u << 20;

}  // namespace

LargeBuffer::LargeBuffer(std::size_t size) {
  // One large page or less stays in small pages: a large page would be resident whole from its
  // first touch, and so few small ones cost little to fault in.
  if (size <= kLargePage) {
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    data_ = static_cast<char*>(mapped);
    size_ = size;
    return;
  }
  const std::size_t rounded = (size + kLargePage - 1) / kLargePage * kLargePage;
  // One large page more, so that the buffer can begin on a large page's edge.
  void* mapped = ::mmap(nullptr, rounded + kLargePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  const auto base = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t start = (base + kLargePage - 1) & ~(std::uintptr_t{kLargePage} - 1);
  if (start > base) ::munmap(mapped, start - base);
  const std::uintptr_t end = base + rounded + kLargePage;
  if (end > start + rounded) ::munmap(reinterpret_cast<void*>(start + rounded), end - start - rounded);
  data_ = reinterpret_cast<char*>(start);
  size_ = rounded;
#ifdef MADV_HUGEPAGE
  // Advice only: without large pages the buffer works the same, in small pages.
  (void)::madvise(data_, size_, MADV_HUGEPAGE);
#endif
}

LargeBuffer::~LargeBuffer() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace brelvix::platform
