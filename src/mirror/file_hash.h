#pragma once

// Hashing files that are already on disk, one file a thread, on as many threads as asked.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/fs.h"
#include "util/result.h"

namespace brelvix::mirror {

struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::int64_t bytes = 0;
};

// The SHA-256 of the open file's bytes from its current offset to the end. Each block read is
// added to `hashed` when given, so a caller can count what was read.
Result<FileDigest> hashOpenFile(platform::File& file, std::atomic<std::int64_t>* hashed = nullptr);

// The SHA-256 of a regular file, opened without following a link at its last element.
Result<FileDigest> hashFile(const std::string& path, std::atomic<std::int64_t>* hashed = nullptr);

// Runs task(0) .. task(count - 1), each index once, on up to `threads` threads (the calling one
// among them), and returns when all have run. Tasks must not throw.
void forEachInParallel(std::size_t count, unsigned threads,
                       const std::function<void(std::size_t)>& task);

// The number of threads for hashing: one per core the system reports, at least one.
unsigned hashingThreads();

}  // namespace brelvix::mirror
