#pragma once

// What a mirror remembers between runs, DIR/.brelvix-mirror.json: for every file it wrote, the
// size and modification time it had then and its digest, so that a file unchanged on disk is
// trusted without being read again.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brelvix::mirror {

struct FileRecord {
  static constexpr std::string_view kRecordName = "FileRecord";
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
  std::string sha256;         // of the bytes written
  bool verified = false;      // the portal's digest was checked
  std::string validator;      // the answer's ETag or Last-Modified, for a file with no digest
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("size", s.size);
    v("modified", s.modified);
    v("sha256", s.sha256);
    v("verified", s.verified);
    v("validator", s.validator);
  }
};

struct MirrorState {
  static constexpr std::string_view kRecordName = "MirrorState";
  std::int64_t version = 1;
  std::map<std::string, FileRecord> files;  // by path relative to the directory, "/" between
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("version", s.version);
    v("files", s.files);
  }
};

// The state of the mirror at `dir`; an empty one when there is none yet. A file that cannot be
// read as a state fails with its path named, rather than being taken for an empty mirror.
Result<MirrorState> loadState(const std::string& dir);

// Replaces the state atomically; a state that holds the same already is left alone.
Status saveState(const std::string& dir, const MirrorState& state);

}  // namespace brelvix::mirror
