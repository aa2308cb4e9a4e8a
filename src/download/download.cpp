// The download engine: one file streamed to disk, hashed on the way, all or nothing; on request
// it keeps and continues partial files and tries transient failures again.

#include "download/download.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <iomanip>
#include <locale>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_error.h"
#include "download/content_disposition.h"
#include "download/output_path.h"
#include "download/progress.h"
#include "output/text.h"
#include "platform/fs.h"
#include "util/sha256.h"
#include "util/strings.h"

namespace brelvix::download {
namespace {

using api::DownloadResult;
using http::HttpResponse;
using http::HttpSink;

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(120);
// The file goes to disk and to the digest in blocks of this size.
constexpr std::size_t kBlockSize = 256 * 1024;
// Answers that make an attempt start over at once (a refused range, a name that moved the
// target) do not count as retries; this bounds them so that no server can loop us.
constexpr int kMaxRestarts = 3;

// Whether an earlier run left a partial file with bytes in it at `path` (a link is no such file).
bool hasEarlierPart(const std::string& path) {
  auto file = platform::openExistingRegular(path);
  if (!file) return false;
  char byte = 0;
  auto got = file->read(&byte, 1);
  return got && *got == 1;
}

void removeQuietly(const std::string& path) { (void)platform::removeFile(path); }

// One block of the file on its way to disk and to the digest.
struct Block {
  std::unique_ptr<char[]> data = std::make_unique<char[]>(kBlockSize);
  std::size_t size = 0;
  std::string_view bytes() const { return {data.get(), size}; }
};

// Computes the digest on a thread of its own, beside receiving and writing: the blocks handed
// over are hashed in the order given, and come back to a small fixed pool for reuse, so the
// memory is the same for any size of file. The thread ends with the object.
class BackgroundHash {
 public:
  using Update = std::function<Status(std::string_view)>;

  // Throws std::system_error when no thread can be started.
  explicit BackgroundHash(Update update) : update_(std::move(update)) {
    for (Block& block : blocks_) free_.push_back(&block);
    worker_ = std::thread([this] { run(); });
  }
  BackgroundHash(const BackgroundHash&) = delete;
  BackgroundHash& operator=(const BackgroundHash&) = delete;
  ~BackgroundHash() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  // An empty block to fill, waiting while all are in use; null once the hash side has failed.
  Block* acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || failure_; });
    if (failure_) return nullptr;
    Block* block = free_.back();
    free_.pop_back();
    block->size = 0;
    return block;
  }

  // Hands a filled block over to be hashed after those before it.
  void submit(Block* block) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(block);
    }
    changed_.notify_all();
  }

  // Gives back a block that is not to be hashed.
  void release(Block* block) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(block);
    }
    changed_.notify_all();
  }

  // Waits until every block handed over is hashed; the hash side's failure, if any.
  Status drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
    if (failure_) return fail(*failure_);
    return {};
  }

  // The hash side's failure, if any, without waiting.
  std::optional<Error> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Block* block = queue_.front();
      queue_.pop_front();
      busy_ = !failure_;
      if (busy_) {
        lock.unlock();
        Status updated = update_(block->bytes());
        lock.lock();
        busy_ = false;
        if (!updated) failure_ = updated.error();
      }
      free_.push_back(block);
      changed_.notify_all();
    }
  }

  static constexpr std::size_t kBlocks = 4;
  Update update_;
  std::array<Block, kBlocks> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block*> free_;
  std::deque<Block*> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::optional<Error> failure_;
  std::thread worker_;
};

// The ".part" file beside the target with the digest of everything written to it. Bytes are
// gathered into blocks, each written here and then hashed on the background thread. The engine
// removes the file on every way out unless it was renamed to the target or is kept for a resume.
class HashedPart {
 public:
  // `beforeHash`, when set, runs on the hash side before each block (tests make it fail).
  explicit HashedPart(BackgroundHash::Update beforeHash) : beforeHash_(std::move(beforeHash)) {}
  HashedPart(const HashedPart&) = delete;
  HashedPart& operator=(const HashedPart&) = delete;
  ~HashedPart() { closeQuietly(); }

  // Removes a file left by an earlier run and creates a fresh one. O_EXCL makes the creation
  // fail rather than follow a link planted at the path after the removal.
  Status create(const std::string& path) {
    closeQuietly();
    path_ = path;
    size_ = 0;
    removeQuietly(path_);
    auto file = platform::createExclusive(path_, 0644);
    if (!file) return fail(file.error());
    file_ = std::move(*file);
    return startHash();
  }

  // Takes over the partial file of an earlier run, a regular file (a link is never followed),
  // and hashes what it holds; false when there is no such file with bytes in it.
  Result<bool> adopt(const std::string& path) {
    closeQuietly();
    auto file = platform::openExistingRegular(path);
    if (!file) return false;
    file_ = std::move(*file);
    path_ = path;
    size_ = 0;
    if (auto started = startHash(); !started) return fail(started.error());
    while (true) {
      Block* block = hasher_->acquire();
      if (block == nullptr) return fail(failed());
      auto got = file_.read(block->data.get(), kBlockSize);
      if (!got || *got == 0) {
        hasher_->release(block);
        if (!got) return fail(got.error());
        break;
      }
      block->size = *got;
      hasher_->submit(block);
      size_ += static_cast<std::int64_t>(*got);
    }
    if (size_ == 0) {
      closeQuietly();
      return false;
    }
    return true;  // the offset now stands at the end, where the rest goes
  }

  Status append(std::string_view bytes) {
    while (!bytes.empty()) {
      if (block_ == nullptr) {
        block_ = hasher_->acquire();
        if (block_ == nullptr) return fail(failed());
      }
      const std::size_t n = std::min(kBlockSize - block_->size, bytes.size());
      std::memcpy(block_->data.get() + block_->size, bytes.data(), n);
      block_->size += n;
      size_ += static_cast<std::int64_t>(n);
      bytes.remove_prefix(n);
      if (block_->size == kBlockSize) {
        if (auto written = writeBlock(); !written) return written;
      }
    }
    return {};
  }

  // Writes what is gathered and closes the file, checked: a failed close may mean lost bytes.
  Status close() {
    if (auto written = writeBlock(); !written) return written;
    return file_.close();
  }

  // The digest of every byte, once the hash side has caught up; its failure, if it had one.
  Result<std::string> digest() {
    if (auto drained = hasher_->drain(); !drained) return fail(drained.error());
    return hash_->finish();
  }

  Status renameTo(const std::string& target) {
    if (auto renamed = platform::renameFile(path_, target); !renamed) return renamed;
    path_.clear();
    return {};
  }

  // Closes and removes the file.
  void discard() {
    closeQuietly();
    if (!path_.empty()) removeQuietly(path_);
    path_.clear();
    size_ = 0;
  }

  // Writes what is gathered, closes the file and leaves it where it is; the bytes it holds, or
  // nullopt (and the file removed) when they could not all be written.
  std::optional<std::int64_t> keep() {
    if (!writeBlock()) {
      discard();
      return std::nullopt;
    }
    const std::int64_t kept = size_;
    closeQuietly();
    path_.clear();
    size_ = 0;
    return kept;
  }

  bool isOpen() const { return file_.isOpen(); }
  const std::string& path() const { return path_; }
  // Every byte appended, written or still gathered.
  std::int64_t size() const { return size_; }

 private:
  Status startHash() {
    hasher_.reset();
    auto hash = util::Sha256::create();
    if (!hash) {
      closeQuietly();
      return fail(hash.error());
    }
    hash_.emplace(std::move(*hash));
    try {
      hasher_ = std::make_unique<BackgroundHash>([this](std::string_view bytes) -> Status {
        if (beforeHash_) {
          if (auto ok = beforeHash_(bytes); !ok) return ok;
        }
        hash_->update(bytes);
        return {};
      });
    } catch (const std::system_error& e) {
      closeQuietly();
      return fail(std::string("sha256: cannot start the hashing thread: ") + e.what());
    }
    return {};
  }

  Status writeBlock() {
    if (block_ == nullptr || !file_.isOpen()) return {};
    Block* block = std::exchange(block_, nullptr);
    if (auto written = file_.writeAll(block->bytes()); !written) {
      hasher_->release(block);
      return written;
    }
    hasher_->submit(block);
    return {};
  }

  Error failed() {
    auto failure = hasher_->failure();
    return failure ? *failure : Error{"sha256: the hashing thread stopped"};
  }

  // Closes the descriptor and stops the hash side; the file stays.
  void closeQuietly() {
    if (block_ != nullptr) hasher_->release(std::exchange(block_, nullptr));
    hasher_.reset();
    file_ = platform::File();
  }

  BackgroundHash::Update beforeHash_;
  platform::File file_;
  std::string path_;
  std::int64_t size_ = 0;
  std::optional<util::Sha256> hash_;
  // After hash_, so that the thread that updates it ends first.
  std::unique_ptr<BackgroundHash> hasher_;
  Block* block_ = nullptr;  // the block being filled
};

// What is kept beside a partial file ("NAME.part.meta") so that a later run can ask for the
// rest only if the file has not changed: the validator of the answer it began with (a strong
// ETag, else Last-Modified), sent back as If-Range, and that answer's full length.
struct PartMeta {
  std::string validator;
  std::int64_t total = -1;
};

std::string metaPath(const std::string& partPath) { return partPath + ".meta"; }

bool safeHeaderValue(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return !value.empty() && value.size() <= 1024;
}

std::optional<std::int64_t> parseCount(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

PartMeta readMeta(const std::string& partPath) {
  PartMeta meta;
  auto file = platform::openExistingRegular(metaPath(partPath));
  if (!file) return meta;
  char buffer[4096];
  auto got = file->read(buffer, sizeof buffer);
  if (!got || *got == 0) return meta;
  std::string_view text(buffer, *got);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with("If-Range: ") && safeHeaderValue(line.substr(10))) {
      meta.validator = std::string(line.substr(10));
    } else if (line.starts_with("Length: ")) {
      meta.total = parseCount(line.substr(8)).value_or(-1);
    }
  }
  return meta;
}

// Written anew like the partial file itself, so a planted link is never followed.
Status writeMeta(const std::string& partPath, const PartMeta& meta) {
  const std::string path = metaPath(partPath);
  removeQuietly(path);
  auto file = platform::createExclusive(path, 0644);
  if (!file) return fail(file.error());
  std::string text;
  if (!meta.validator.empty()) text += "If-Range: " + meta.validator + "\n";
  if (meta.total >= 0) text += "Length: " + std::to_string(meta.total) + "\n";
  if (auto written = file->writeAll(text); !written) return written;
  return file->close();
}

// The validator by which a later request can ask for the rest of this very file: a strong
// ETag, else Last-Modified; empty when the answer has neither.
std::string validatorOf(const http::HttpResponse& response) {
  if (auto etag = response.header("ETag");
      etag && !etag->starts_with("W/") && safeHeaderValue(*etag)) {
    return std::string(*etag);
  }
  if (auto modified = response.header("Last-Modified"); modified && safeHeaderValue(*modified)) {
    return std::string(*modified);
  }
  return {};
}

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = 0;
};

// "bytes FIRST-LAST/TOTAL"; an unknown total ("*") or anything else malformed gives nullopt.
std::optional<ContentRange> parseContentRange(std::string_view value) {
  value = util::trimSpace(value);
  if (!value.starts_with("bytes ")) return std::nullopt;
  value = util::trimSpace(value.substr(6));
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  auto first = parseCount(value.substr(0, dash));
  auto last = parseCount(value.substr(dash + 1, slash - dash - 1));
  auto total = parseCount(value.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// Whether a failure is one of the link rather than of the request: worth another try.
bool isTransient(const Error& error) {
  if (error.kind == ErrorKind::Transport) {
    using http::TransportFault;
    const auto fault = static_cast<http::TransportFault>(error.detail);
    return fault == http::TransportFault::Refused || fault == http::TransportFault::Reset ||
           fault == http::TransportFault::TimedOut || fault == http::TransportFault::CutShort;
  }
  if (error.kind == ErrorKind::Status) {
    switch (error.detail) {
      case 408:
      case 429:
      case 500:
      case 502:
      case 503:
      case 504:
        return true;
      default:
        return false;
    }
  }
  return false;
}

// The state of one download across its attempts.
struct Download {
  const DownloadRequest& request;
  std::ostream* progress;  // null when no progress line is wanted
  bool verifiable;         // a valid digest is expected, so any continued file is checked
  std::string target;      // the target of the partial file, once known
  HashedPart part;
  PartMeta meta;       // of the answer the partial file began with
  bool drawn = false;  // a progress line stands open on the stream

  void note(const std::string& text) {
    endProgressLine();
    if (request.notices != nullptr) *request.notices << text << '\n' << std::flush;
  }

  // Ends a progress line left open by a failure, so what follows gets a line of its own.
  void endProgressLine() {
    if (drawn && progress != nullptr) *progress << '\n' << std::flush;
    drawn = false;
  }

  // Whether the bytes of the partial file may be continued: only when the result is checked.
  bool continuable() const {
    return part.isOpen() && part.size() > 0 && (verifiable || !meta.validator.empty());
  }

  // Removes the partial file and what is kept beside it.
  void dropPart() {
    if (!part.path().empty()) removeQuietly(metaPath(part.path()));
    part.discard();
  }

  // Looks for the partial file of an earlier run at `guess` and takes it over when it can be
  // continued; a file that cannot be is left for the fresh start to replace.
  Status findEarlierPart(const std::string& guess) {
    target = guess;
    const std::string path = guess + ".part";
    if (!hasEarlierPart(path)) return {};
    PartMeta found = readMeta(path);
    if (!verifiable && found.validator.empty()) {
      note(path +
           " cannot be checked (no sha256 and no ETag or Last-Modified from the server); "
           "downloading from the start");
      return {};
    }
    auto adopted = part.adopt(path);
    if (!adopted) return fail(adopted.error());
    if (*adopted) meta = std::move(found);
    return {};
  }
};

enum class Then { Done, Failed, Restart };

struct AttemptOutcome {
  Then next = Then::Failed;
  Result<DownloadResult> result = fail("download answer was never received");
  std::optional<http::HttpResponse> answer;  // a failed answer, for its Retry-After
};

// Takes the answer of one attempt: a failed one's first MiB for its message, or a good one's
// body into the partial file, chunk by chunk as it arrives, hashing and drawing progress on the
// way. `from` is the byte the request asked to start at (0 for the whole file).
class AttemptSink final : public http::HttpSink {
 public:
  AttemptSink(Download& d, std::int64_t from) : d_(d), from_(from) {}

  Next onResponse(const http::HttpResponse& response) override {
    response_ = response;
    if (response.status < 200 || response.status > 299) {
      if (from_ > 0 && response.status == 416) return restart("the server refused the range");
      failedStatus_ = true;
      return Next::Continue;
    }
    remoteName_ = responseFilename(response, d_.request.fallbackName);
    auto target = resolveOutputPath(d_.request.output, remoteName_);
    if (!target) return stop(target.error());

    if (d_.part.isOpen() && *target != d_.target) {
      // The partial file belongs to another name than this answer gives.
      if (d_.request.resume) {
        d_.part.keep();
      } else {
        d_.dropPart();
      }
      if (from_ > 0) {
        retarget_ = *target;
        return Next::Stop;
      }
    }
    if (d_.request.resume && !d_.part.isOpen() && *target != d_.target && from_ == 0) {
      // A partial file of an earlier run may wait under the name this answer gives: ask again.
      if (hasEarlierPart(*target + ".part")) {
        retarget_ = *target;
        return Next::Stop;
      }
    }
    d_.target = std::move(*target);

    if (from_ > 0) {
      if (response.status == 206) return continueAt(response);
      d_.note("the server sent the whole file instead of the rest; downloading from the start");
    }
    return startFresh(response);
  }

  Next onBody(std::string_view chunk) override {
    if (failedStatus_) return errorBody_.add(chunk) ? Next::Continue : Next::Stop;
    if (auto written = d_.part.append(chunk); !written) return stop(written.error());
    if (d_.progress != nullptr) {
      const auto now = Clock::now();
      if (now - lastDraw_ > kRedrawInterval) {
        drawProgress(*d_.progress, d_.part.size(), length_);
        d_.drawn = true;
        lastDraw_ = now;
      }
    }
    return Next::Continue;
  }

  AttemptOutcome outcome(const Status& sent) {
    AttemptOutcome out;
    if (restart_ || !retarget_.empty()) {
      out.next = Then::Restart;
      return out;
    }
    if (failedStatus_) {
      out.result = fail(api::decodeAPIError(response_, errorBody_.text()));
      out.answer = response_;
      return out;
    }
    if (error_) {
      d_.endProgressLine();
      out.result = fail(*error_);
      return out;
    }
    if (!sent) {
      d_.endProgressLine();
      out.result = fail(sent.error());
      return out;
    }
    if (!started_) return out;
    out.result = finish();
    out.next = out.result ? Then::Done : Then::Failed;
    return out;
  }

  const std::string& retarget() const { return retarget_; }

 private:
  Next stop(Error error) {
    error_ = std::move(error);
    return Next::Stop;
  }

  Next restart(const std::string& why) {
    d_.note(why + "; downloading from the start");
    d_.dropPart();
    restart_ = true;
    return Next::Stop;
  }

  // A 206 continues the partial file only when it holds exactly the rest of the same file.
  Next continueAt(const http::HttpResponse& response) {
    auto range = parseContentRange(response.header("Content-Range").value_or(""));
    const bool sameFile =
        range && range->first == from_ && range->last == range->total - 1 &&
        (d_.meta.total < 0 || range->total == d_.meta.total) &&
        (response.contentLength < 0 || response.contentLength == range->total - from_);
    // If-Range already asks the server for this; an answer naming another ETag is not trusted.
    auto etag = response.header("ETag");
    const bool sameTag = !d_.meta.validator.starts_with('"') || !etag || *etag == d_.meta.validator;
    if (!sameFile || !sameTag) {
      return restart("the server did not continue " + d_.part.path() + " at byte " +
                     std::to_string(from_));
    }
    length_ = range->total;
    begin();
    return Next::Continue;
  }

  Next startFresh(const http::HttpResponse& response) {
    if (auto made = platform::makeDirectories(platform::parentDirectory(d_.target), 0755); !made) {
      return stop(made.error());
    }
    const std::string path = d_.target + ".part";
    if (auto created = d_.part.create(path); !created) return stop(created.error());
    d_.meta = PartMeta{validatorOf(response), response.contentLength};
    // Only a resumable download keeps its validator; an old one must not outlive its file.
    removeQuietly(metaPath(path));
    if (d_.request.resume) {
      if (auto written = writeMeta(path, d_.meta); !written) return stop(written.error());
    }
    length_ = response.contentLength;
    begin();
    return Next::Continue;
  }

  void begin() {
    started_ = true;
    lastDraw_ = Clock::now();
  }

  Result<DownloadResult> finish() {
    const std::int64_t bytes = d_.part.size();
    if (length_ >= 0 && bytes != length_) {
      // curl reports a short body itself; this guards the rule that a cut answer never passes.
      d_.endProgressLine();
      return fail("unexpected EOF: received " + std::to_string(bytes) + " of " +
                      std::to_string(length_) + " bytes",
                  ErrorKind::Transport, static_cast<long>(http::TransportFault::CutShort));
    }
    if (d_.progress != nullptr) {
      drawProgress(*d_.progress, bytes, length_);
      *d_.progress << '\n' << std::flush;
      d_.drawn = false;
    }
    if (auto closed = d_.part.close(); !closed) return fail(closed.error());
    auto hashed = d_.part.digest();
    if (!hashed) return fail(hashed.error());
    const std::string digest = *hashed;
    const std::string expectedSHA = d_.request.expectedSHA;
    const std::string expected = output::cleanSHA(expectedSHA);
    // cleanSHA lower-cases, so this comparison ignores letter case.
    if (!expected.empty() && expected != digest) {
      return fail(
          "sha256 mismatch for " + remoteName_ + ": got " + digest + ", expected " + expectedSHA,
          ErrorKind::Mismatch);
    }
    const std::string partPath = d_.part.path();
    if (auto renamed = d_.part.renameTo(d_.target); !renamed) return fail(renamed.error());
    removeQuietly(metaPath(partPath));
    DownloadResult result;
    result.Path = d_.target;
    result.Bytes = bytes;
    result.SHA256 = digest;
    result.Verified = !expected.empty();
    result.ExpectedSHA = expectedSHA;
    result.RemoteName = remoteName_;
    result.ContentLength = length_;
    return result;
  }

  Download& d_;
  std::int64_t from_;
  http::HttpResponse response_;
  bool failedStatus_ = false;
  api::ErrorBody errorBody_;
  std::optional<Error> error_;
  bool restart_ = false;
  std::string retarget_;  // the target an answer named when it was not the partial file's
  bool started_ = false;  // the body goes into the partial file
  std::string remoteName_;
  std::int64_t length_ = -1;  // the whole file's length, when known
  Clock::time_point lastDraw_;
};

std::string seconds(std::chrono::milliseconds delay) {
  return std::to_string((delay.count() + 999) / 1000) + "s";
}

}  // namespace

std::chrono::milliseconds retryDelay(int attempt, const http::HttpResponse* answer,
                                     std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  constexpr auto kLongestRetryAfter = seconds(60);
  if (answer != nullptr) {
    if (auto value = answer->header("Retry-After")) {
      const std::string_view text = util::trimSpace(*value);
      std::optional<milliseconds> wait;
      if (auto count = parseCount(text)) {
        if (*count <= 60) wait = seconds(*count);
      } else {
        // An HTTP date, as IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
        // Parsed with the C++ library rather than strptime and timegm, which Windows lacks.
        std::tm tm{};
        std::istringstream in{std::string(text)};
        in.imbue(std::locale::classic());
        in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S GMT");
        if (!in.fail() && in.peek() == std::char_traits<char>::eof()) {
          using namespace std::chrono;
          const sys_days date{year{tm.tm_year + 1900} /
                              month{static_cast<unsigned>(tm.tm_mon + 1)} /
                              std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
          const auto at = date + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
          wait = std::max(milliseconds(0), duration_cast<milliseconds>(at - now));
        }
      }
      if (wait && *wait <= kLongestRetryAfter) return *wait;
    }
  }
  const int doublings = std::min(attempt - 2, 5);
  return std::min<milliseconds>(seconds(1) * (1 << std::max(doublings, 0)), seconds(30));
}

Result<DownloadResult> fetch(http::HttpClient& http, const FetchTarget& target,
                             const DownloadRequest& request, const EngineHooks& hooks) {
  if (util::trimSpace(request.url).empty()) return fail("download URL is empty");

  Download d{request,
             request.quiet ? nullptr : request.progress,
             !output::cleanSHA(request.expectedSHA).empty(),
             {},
             HashedPart(hooks.beforeHash),
             {},
             false};
  auto sleep = hooks.sleep ? hooks.sleep : [](std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
  };

  if (request.resume) {
    // The answer names the file, but the request must already ask for the rest: guess by the
    // fallback name, and ask again when the answer names another file.
    auto guess = resolveOutputPath(request.output, responseFilename({}, request.fallbackName));
    if (guess) {
      if (auto found = d.findEarlierPart(*guess); !found) return fail(found.error());
    }
  }

  const int attempts = 1 + std::max(request.retries, 0);
  int restarts = 0;
  for (int attempt = 1;;) {
    http::HttpRequest get;
    get.url = target.url;
    get.headers = target.headers;
    // A large file may take long: only silence fails it, not its total duration.
    get.timing = http::HttpTiming::Stream;
    const std::int64_t from = d.continuable() ? d.part.size() : 0;
    if (from > 0) {
      get.headers.push_back({"Range", "bytes=" + std::to_string(from) + "-"});
      if (!d.meta.validator.empty()) get.headers.push_back({"If-Range", d.meta.validator});
    }

    AttemptSink sink(d, from);
    const Status sent = http.send(get, sink);
    AttemptOutcome outcome = sink.outcome(sent);
    if (outcome.next == Then::Done) return std::move(outcome.result);
    if (outcome.next == Then::Restart) {
      if (++restarts > kMaxRestarts) {
        outcome.result = fail("the server kept changing its answer");
      } else if (sink.retarget().empty()) {
        continue;
      } else if (!request.resume) {
        d.target = sink.retarget();
        continue;
      } else if (auto found = d.findEarlierPart(sink.retarget()); found) {
        continue;
      } else {
        outcome.result = fail(found.error());
      }
    }

    Error error = outcome.result.error();
    if (attempt < attempts && isTransient(error)) {
      ++attempt;
      const auto delay = retryDelay(attempt, outcome.answer ? &*outcome.answer : nullptr,
                                    std::chrono::system_clock::now());
      d.note("retrying in " + seconds(delay) + " (attempt " + std::to_string(attempt) + " of " +
             std::to_string(attempts) + "): " + error.message);
      sleep(delay);
      continue;
    }

    d.endProgressLine();
    // Only a broken link or a refusing portal leaves bytes worth keeping: a digest mismatch, a
    // disk error or a failed hash leave nothing that could be trusted.
    const bool keep = request.resume && d.part.isOpen() && d.part.size() > 0 &&
                      (error.kind == ErrorKind::Transport || error.kind == ErrorKind::Status);
    std::optional<std::int64_t> kept;
    const std::string path = d.part.path();
    if (keep) kept = d.part.keep();
    if (kept) {
      error.message += " (kept " + std::to_string(*kept) + " bytes in " + path +
                       "; run the same command with --resume to continue)";
    } else {
      if (!path.empty()) removeQuietly(metaPath(path));
      d.part.discard();
    }
    return fail(std::move(error));
  }
}

}  // namespace brelvix::download
