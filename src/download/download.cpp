// The download engine: one file streamed to disk, hashed on the way, all or nothing.

#include "download/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>

#include "api/api_error.h"
#include "download/content_disposition.h"
#include "download/output_path.h"
#include "download/progress.h"
#include "output/text.h"
#include "util/sha256.h"
#include "util/strings.h"

namespace brelvix::download {
namespace {

using api::DownloadResult;
using api::HttpResponse;
using api::HttpSink;

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(120);

// Go's wording of a file-system failure: "open /x/y.part: permission denied".
Error fileError(std::string_view op, std::string_view path, int code) {
  std::string reason = std::strerror(code);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return Error{std::string(op) + " " + std::string(path) + ": " + reason, ErrorKind::File};
}

std::string parentDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// os.MkdirAll: every missing directory of the chain, 0755 before the umask.
Status makeDirectories(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(fileError("mkdir", dir, ENOTDIR));
  }
  if (dir != "/") {
    if (auto parent = makeDirectories(parentDirectory(dir)); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    const int code = errno;
    // Someone may have made it meanwhile; that is as good.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(fileError("mkdir", dir, code));
  }
  return {};
}

// The ".part" file beside the target. It is removed on every way out unless it was renamed to
// the target, so no partial file ever outlives a failed download.
class PartFile {
 public:
  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { discard(); }

  // Removes a file left by an earlier run and creates a fresh one. O_EXCL makes the creation
  // fail rather than follow a link planted at the path after the removal.
  Status create(std::string path) {
    path_ = std::move(path);
    ::unlink(path_.c_str());
    fd_ = ::open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail(fileError("open", path_, errno));
    exists_ = true;
    return {};
  }

  Status write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(fileError("write", path_, errno));
      }
      if (n == 0) return fail(Error{"write " + path_ + ": short write", ErrorKind::File});
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  Status close() {
    const int fd = fd_;
    fd_ = -1;
    // Linux closes the descriptor even when close reports an error, so it is never retried.
    if (::close(fd) != 0) return fail(fileError("close", path_, errno));
    return {};
  }

  Status renameTo(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return fail(fileError("rename", path_ + " " + target, errno));
    }
    exists_ = false;
    return {};
  }

  bool isOpen() const { return fd_ >= 0; }

 private:
  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (exists_) ::unlink(path_.c_str());
    exists_ = false;
  }

  int fd_ = -1;
  std::string path_;
  bool exists_ = false;
};

// Takes the answer of a download: a failed one's first MiB for its message, or a good one's body
// into the partial file, chunk by chunk as it arrives, hashing and drawing progress on the way.
class DownloadSink final : public HttpSink {
 public:
  DownloadSink(std::string_view output, std::string_view fallbackName, std::ostream* progress)
      : output_(output), fallbackName_(fallbackName), progress_(progress) {}

  Next onResponse(const HttpResponse& response) override {
    response_ = response;
    if (response.status < 200 || response.status > 299) {
      failedStatus_ = true;
      return Next::Continue;
    }
    remoteName_ = responseFilename(response, fallbackName_);
    auto target = resolveOutputPath(output_, remoteName_);
    if (!target) return stop(target.error());
    target_ = std::move(*target);
    if (auto made = makeDirectories(parentDirectory(target_)); !made) return stop(made.error());
    if (auto created = part_.create(target_ + ".part"); !created) return stop(created.error());
    auto hash = util::Sha256::create();
    if (!hash) return stop(hash.error());
    hash_.emplace(std::move(*hash));
    lastDraw_ = Clock::now();
    return Next::Continue;
  }

  Next onBody(std::string_view chunk) override {
    if (failedStatus_) return errorBody_.add(chunk) ? Next::Continue : Next::Stop;
    if (auto written = part_.write(chunk); !written) return stop(written.error());
    hash_->update(chunk);
    bytes_ += static_cast<std::int64_t>(chunk.size());
    if (progress_ != nullptr) {
      const auto now = Clock::now();
      if (now - lastDraw_ > kRedrawInterval) {
        drawProgress(*progress_, bytes_, response_.contentLength);
        drawn_ = true;
        lastDraw_ = now;
      }
    }
    return Next::Continue;
  }

  // Ends a progress line left open by a failure, so the error message gets a line of its own.
  void endProgressLine() {
    if (drawn_ && progress_ != nullptr) *progress_ << '\n' << std::flush;
    drawn_ = false;
  }

  Result<DownloadResult> finish(std::string_view expectedSHA) {
    const std::int64_t length = response_.contentLength;
    if (length >= 0 && bytes_ != length) {
      // curl reports a short body itself; this guards the rule that a cut answer never passes.
      endProgressLine();
      return fail("unexpected EOF: received " + std::to_string(bytes_) + " of " +
                      std::to_string(length) + " bytes",
                  ErrorKind::Transport);
    }
    if (progress_ != nullptr) {
      drawProgress(*progress_, bytes_, length);
      *progress_ << '\n' << std::flush;
    }
    if (auto closed = part_.close(); !closed) return fail(closed.error());
    const std::string digest = hash_->finish();
    const std::string expected = output::cleanSHA(expectedSHA);
    // cleanSHA lower-cases, so this comparison ignores letter case.
    if (!expected.empty() && expected != digest) {
      return fail("sha256 mismatch for " + remoteName_ + ": got " + digest + ", expected " +
                      std::string(expectedSHA),
                  ErrorKind::Mismatch);
    }
    if (auto renamed = part_.renameTo(target_); !renamed) return fail(renamed.error());
    DownloadResult result;
    result.Path = target_;
    result.Bytes = bytes_;
    result.SHA256 = digest;
    result.Verified = !expected.empty();
    result.ExpectedSHA = std::string(expectedSHA);
    result.RemoteName = remoteName_;
    result.ContentLength = length;
    return result;
  }

  bool answered() const { return response_.status != 0; }
  bool failedStatus() const { return failedStatus_; }
  const HttpResponse& response() const { return response_; }
  const std::string& errorBody() const { return errorBody_.text(); }
  const std::optional<Error>& error() const { return error_; }
  bool ready() const { return part_.isOpen(); }

 private:
  Next stop(Error error) {
    error_ = std::move(error);
    return Next::Stop;
  }

  std::string_view output_;
  std::string_view fallbackName_;
  std::ostream* progress_;

  HttpResponse response_;
  bool failedStatus_ = false;
  api::ErrorBody errorBody_;
  std::optional<Error> error_;
  std::string remoteName_;
  std::string target_;
  PartFile part_;
  std::optional<util::Sha256> hash_;
  std::int64_t bytes_ = 0;
  Clock::time_point lastDraw_;
  bool drawn_ = false;
};

}  // namespace

Result<DownloadResult> fetch(api::HttpClient& http, const FetchTarget& target,
                             const DownloadRequest& request) {
  if (util::trimSpace(request.url).empty()) return fail("download URL is empty");

  api::HttpRequest get;
  get.url = target.url;
  get.headers = target.headers;
  // A large file may take long: only silence fails it, not its total duration.
  get.timing = api::HttpTiming::Stream;

  DownloadSink sink(request.output, request.fallbackName,
                    request.quiet ? nullptr : request.progress);
  const Status sent = http.send(get, sink);
  if (sink.failedStatus()) return fail(api::decodeAPIError(sink.response(), sink.errorBody()));
  if (sink.error()) {
    sink.endProgressLine();
    return fail(*sink.error());
  }
  if (!sent) {
    sink.endProgressLine();
    return fail(sent.error());
  }
  if (!sink.ready()) return fail("download answer was never received");
  return sink.finish(request.expectedSHA);
}

}  // namespace brelvix::download
