#pragma once

// Checks a directory against its SHA256SUMS: every file named there is hashed, with no network
// and no login, on every core.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brelvix::mirror {

// The outcome of one line of the list.
struct VerifiedFile {
  static constexpr std::string_view kRecordName = "VerifiedFile";
  std::string path;    // as the line gives it; "line N" for a line without one
  std::int64_t bytes = 0;
  std::string sha256;  // what the line expects
  std::string status;  // "ok", "mismatch", "missing", "refused" or "unreadable"
  std::string error;   // why, when not ok
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("path", s.path);
    v("bytes", s.bytes);
    v("sha256", s.sha256);
    v("status", s.status);
    v("error", s.error);
  }
};

struct VerifyReport {
  static constexpr std::string_view kRecordName = "VerifyReport";
  std::string dir;
  std::int64_t ok = 0;
  std::int64_t mismatch = 0;
  std::int64_t missing = 0;
  std::int64_t refused = 0;
  std::int64_t unreadable = 0;
  std::int64_t bytes = 0;  // hashed
  double seconds = 0;
  std::vector<VerifiedFile> files;  // in the order of the list
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("dir", s.dir);
    v("ok", s.ok);
    v("mismatch", s.mismatch);
    v("missing", s.missing);
    v("refused", s.refused);
    v("unreadable", s.unreadable);
    v("bytes", s.bytes);
    v("seconds", s.seconds);
    v("files", s.files);
  }
  bool passed() const { return mismatch + missing + refused + unreadable == 0; }
};

// Reads DIR/SHA256SUMS and checks every line. A line whose path is absolute, holds "..", or
// reaches outside DIR through a link is refused and its file is not read. Fails only when the
// list itself cannot be read.
Result<VerifyReport> verifyTree(const std::string& dir, unsigned threads);

}  // namespace brelvix::mirror
