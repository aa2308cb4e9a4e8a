/*
 * Hashes files with SHA-256 and runs indexed tasks on several threads. hashFile opens a path and
 * hands the file to hashOpenFile, which reads one heap buffer of 1 MiB at a time until a read
 * returns zero, feeding each block to the digest, to the file's byte count and to an optional
 * atomic counter shared by callers. forEachInParallel hands out indices from one atomic counter,
 * so each index runs exactly once on whichever thread takes it, the calling thread included.
 */
#include "mirror/file_hash.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/sha256.h"

namespace brelvix::mirror {
namespace {

// Large enough that the digest, not the system calls, sets the pace.
constexpr std::size_t kReadBlock = 1024 * 1024;

}  // namespace

Result<FileDigest> hashOpenFile(platform::File& file, std::atomic<std::int64_t>* hashed) {
  auto hash = platform::Sha256::create();
  if (!hash) return fail(hash.error());
  auto buffer = std::make_unique<char[]>(kReadBlock);
  FileDigest digest;
  for (;;) {
    auto got = file.read(buffer.get(), kReadBlock);
    if (!got) return fail(got.error());
    // A zero-byte read ends the loop, so an empty file still yields the digest of no bytes, with
    // bytes 0.
    if (*got == 0) break;
    hash->update({buffer.get(), *got});
    digest.bytes += static_cast<std::int64_t>(*got);
    // The counter is atomic, so threads hashing different files can add to one running total.
    if (hashed != nullptr) *hashed += static_cast<std::int64_t>(*got);
  }
  digest.sha256 = hash->finish();
  return digest;
}

Result<FileDigest> hashFile(const std::string& path, std::atomic<std::int64_t>* hashed) {
  auto file = platform::openForReading(path);
  if (!file) return fail(file.error());
  return hashOpenFile(*file, hashed);
}

void forEachInParallel(std::size_t count, unsigned threads,
                       const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // next++ is a single atomic step, so no two threads take the same index, and each thread stops
    // once its index reaches count.
    for (std::size_t i = next++; i < count; i = next++) task(i);
  };
  // Helpers are threads - 1 capped at count - 1, the calling thread being the last one: with 8
  // threads and 3 tasks, 2 helpers start; 0 threads or 0 tasks starts none.
  const std::size_t helpers =
      std::min<std::size_t>(threads > 0 ? threads - 1 : 0, count > 0 ? count - 1 : 0);
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the ones there are take the rest
    }
  }
  // The calling thread takes indices too, then waits for every helper, so all tasks have run on
  // return.
  work();
  for (std::thread& thread : pool) thread.join();
}

unsigned hashingThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace brelvix::mirror
