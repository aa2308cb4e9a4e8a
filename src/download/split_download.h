#pragma once

// One file fetched over several connections as pieces of a fixed size, each written at its
// offset into the one partial file and hashed strictly in file order as it arrives, with what
// runs ahead of the hash held in a bounded window.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "download/download.h"
#include "download/piece_plan.h"
#include "http/http.h"
#include "platform/fs.h"
#include "util/result.h"

namespace brelvix::download {

// The most connections one download may use.
inline constexpr int kMaxConnections = 16;

struct SplitSettings {
  FetchTarget target;     // every piece is asked of this address with these headers
  std::string validator;  // sent as If-Range; empty when only the digest guards the file
  std::int64_t total = 0;
  int connections = 2;
  int retries = 0;  // how many more times each piece is tried after a transient failure
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<Status(std::string_view)> beforeHash;
  // Records the pieces whole on disk (PiecePlan::finishedList) after each one; unset without
  // --resume.
  std::function<Status(const std::string&)> saveMap;
  // Draws the progress line with every byte received so far, and tells of a retry. Both run on
  // the caller's thread only: the progress at most every 120 ms.
  std::function<void(std::int64_t received)> tick;
  std::function<void(const std::string&)> note;
  std::atomic<std::int64_t>* peakHeld = nullptr;  // the most bytes the window held
};

class SplitState;  // split_download.cpp

class SplitDownload {
 public:
  SplitDownload(SplitSettings settings, platform::File& file, PiecePlan plan);
  SplitDownload(const SplitDownload&) = delete;
  SplitDownload& operator=(const SplitDownload&) = delete;
  // Stops every connection and waits for them.
  ~SplitDownload();

  // Hashes the first `bytes` of the file, whole pieces kept by an earlier run, from disk; the
  // plan must hold them.
  Status hashKept(std::int64_t bytes);

  // The first piece's answer, already accepted and streaming on the caller's thread: its body
  // goes here. Starts the other connections, each with a client of its own made by `http`.
  void beginFirst(const http::HttpClient& http);
  http::HttpSink::Next firstBody(std::string_view chunk);

  // Fetches the rest on the caller's thread with `http` and on the other connections, and
  // gives the digest of the whole file. `firstSent` is how the request of the first piece
  // ended, when beginFirst was called.
  Result<std::string> run(http::HttpClient& http, std::optional<Status> firstSent = {});

  // The failure was an answer for another file than the one begun: a new version on the
  // server, or a server that stopped serving ranges.
  bool changed() const;
  // The bytes of the pieces whole on disk, and those pieces as the resume record lists them.
  std::int64_t kept() const;
  std::string finishedList() const;
  // Every byte received or read back so far.
  std::int64_t received() const;

 private:
  std::unique_ptr<SplitState> state_;
};

}  // namespace brelvix::download
