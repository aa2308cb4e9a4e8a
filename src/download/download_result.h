#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brelvix::download {

// The outcome of one download. It has no JSON keys of its own: it is written under its field
// names (json/record_json.h reads the list in `describe`).
struct DownloadResult {
  static constexpr std::string_view kRecordName = "DownloadResult";
  std::string Path;
  std::int64_t Bytes = 0;
  std::string SHA256;
  bool Verified = false;
  std::string ExpectedSHA;
  std::string RemoteName;
  std::int64_t ContentLength = -1;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("Path", s.Path);
    v("Bytes", s.Bytes);
    v("SHA256", s.SHA256);
    v("Verified", s.Verified);
    v("ExpectedSHA", s.ExpectedSHA);
    v("RemoteName", s.RemoteName);
    v("ContentLength", s.ContentLength);
  }
};

}  // namespace brelvix::download
