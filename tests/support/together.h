#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace brelvix::support {

// Runs each job on a thread of its own, all at once, and waits for all of them: for runs of
// the program that are to meet.
inline void runTogether(const std::vector<std::function<void()>>& jobs) {
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (const auto& job : jobs) threads.emplace_back(job);
  for (auto& thread : threads) thread.join();
}

}  // namespace brelvix::support
