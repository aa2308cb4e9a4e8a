// The download engine: one file streamed to disk, hashed on the way, all or nothing; on request
// it keeps and continues partial files and tries transient failures again.

#include "download/download.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "download/content_disposition.h"
#include "download/hashed_part.h"
#include "download/output_path.h"
#include "download/part_meta.h"
#include "download/piece_plan.h"
#include "download/progress.h"
#include "download/retry_policy.h"
#include "download/split_download.h"
#include "output/text.h"
#include "platform/fs.h"
#include "util/strings.h"

namespace brelvix::download {
namespace {

using http::HttpResponse;
using http::HttpSink;

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(120);
// Answers that make an attempt start over at once (a refused range, a name that moved the
// target) do not count as retries; this bounds them so that no server can loop us.
constexpr int kMaxRestarts = 3;

void removeQuietly(const std::string& path) { (void)platform::removeFile(path); }

// Why a partial file that an earlier run left is not this run's to continue; empty when it may
// be: a regular file with one link, of this user's and writable by no one else (the record
// beside it must name it too).
std::string notOurs(const platform::FileFacts& facts) {
  if (!facts.ownedByUser) return "it belongs to another user";
  if (facts.writableByOthers) return "other users may write to it";
  if (facts.links != 1) return "it has more than one name (a hard link)";
  return {};
}

// Why the record beside a part is not the one this run would have left for it; empty when it is.
std::string notRecorded(const platform::FileFacts& facts, const Result<PartMeta>& meta,
                        const std::string& download) {
  if (!meta) return meta.error().message;
  if (meta->download != download) return "it was left by another download";
  if (meta->identity != facts.identity || (meta->size >= 0 && meta->size != facts.size)) {
    return "it changed after it was kept";
  }
  return {};
}

// The target of a download, from the request and the file name an answer gives.
Result<std::string> targetOf(const DownloadRequest& request, std::string_view fileName) {
  if (request.exactOutput) return platform::absolutePath(request.output);
  return resolveOutputPath(request.output, fileName);
}

// The state of one download across its attempts.
struct Download {
  const DownloadRequest& request;
  const FailureWording& failedAnswer;  // the portal's wording of an answer outside 200-299
  output::Screen* progress;  // null when no progress line is wanted
  bool verifiable;         // a valid digest is expected, so any continued file is checked
  std::string name;        // of this download in the record beside its part (downloadName)
  std::string target;      // the target of the partial file, once known
  HashedPart part;
  PartMeta meta;       // of the answer the partial file began with
  bool drawn = false;  // a progress line stands open on the stream
  http::HttpClient* http = nullptr;
  const FetchTarget* fetchTarget = nullptr;
  const EngineHooks* hooks = nullptr;
  std::function<void(std::chrono::milliseconds)> sleep{};
  std::unique_ptr<SplitDownload> split{};  // the partial file is being fetched as pieces
  bool plainOnly = false;  // the server cannot be split: ask for the whole file at once
  std::int64_t pieceSize = kPieceSize;

  void note(const std::string& text) {
    endProgressLine();
    if (request.notices != nullptr) (*request.notices << text << '\n').flush();
  }

  // Ends a progress line left open by a failure, so what follows gets a line of its own.
  void endProgressLine() {
    if (drawn && progress != nullptr) (*progress << '\n').flush();
    drawn = false;
  }

  // Whether the bytes of the partial file may be continued: only when the result is checked.
  bool continuable() const {
    return part.isOpen() && part.size() > 0 && uncheckable(meta.validator).empty();
  }

  // Why a partial file with `validator` could not be continued, in terms of what the user did;
  // empty when it could.
  std::string uncheckable(const std::string& validator) const {
    if (verifiable || isStrongETag(validator)) return {};
    return std::string(request.noVerify ? "--no-verify leaves no sha256 to check it by"
                                        : "the portal gives no sha256 for it") +
           " and the server sent no strong ETag";
  }

  // Removes the partial file and what is kept beside it, while this run still holds it.
  void dropPart() {
    split.reset();
    if (part.isHeld()) removeQuietly(metaPath(part.path()));
    part.discard();
  }

  // Whether the partial file held was written as pieces, and is continued as pieces.
  bool splitPart() const { return part.isOpen() && meta.pieces.has_value(); }

  // What the record beside the part says at first: this download, this part, and what guards
  // its version; `pieces` for a split one.
  Result<PartMeta> firstRecord(std::optional<std::string> pieces) {
    auto facts = part.facts();
    if (!facts) return fail(facts.error());
    PartMeta record = meta;
    record.download = name;
    record.identity = facts->identity;
    record.pieces = std::move(pieces);
    return record;
  }

  // Leaves the partial file for a later run with --resume, its size and identity recorded
  // beside it; the bytes kept, or nullopt (and the part removed) when that failed.
  // A split part keeps the map of its pieces whole on disk instead: its size on disk says
  // nothing of which bytes are in.
  std::optional<std::int64_t> keepPart() {
    const std::string path = part.path();
    std::int64_t size = part.size();
    PartMeta record = meta;
    if (split) {
      size = split->kept();
      record.pieces = pieceRecord(split->finishedList());
      split.reset();
    }
    if (!part.close()) {
      dropPart();
      return std::nullopt;
    }
    auto facts = part.facts();
    record.download = name;
    if (facts) {
      record.identity = facts->identity;
      record.size = facts->size;
    }
    if (!facts || (!record.pieces && facts->size != size) || !writeMeta(path, record)) {
      dropPart();
      return std::nullopt;
    }
    part.release();
    return size;
  }

  // The pieces that the record of a split partial file lists as whole; nullopt when it was
  // written with another piece size or does not fit the file's length.
  std::optional<std::vector<int>> keptPieces(std::int64_t total, std::string_view text) const {
    if (!splittable(total, pieceSize)) return std::nullopt;
    const std::size_t space = text.find(' ');
    if (text.substr(0, space) != std::to_string(pieceSize)) return std::nullopt;
    const auto count = static_cast<int>((total + pieceSize - 1) / pieceSize);
    return parsePieceList(space == std::string_view::npos ? "" : text.substr(space + 1), count);
  }

  std::string pieceRecord(const std::string& list) const {
    return std::to_string(pieceSize) + " " + list;
  }

  // The split of a file of `total` bytes, guarded by the validator in `meta`; with --resume,
  // `record` is kept beside the part with the pieces whole on disk after each one.
  void startSplit(std::int64_t total, PiecePlan plan, PartMeta record) {
    part.keepUnhashed();
    SplitSettings settings;
    settings.target = *fetchTarget;
    settings.validator = meta.validator;
    settings.total = total;
    // A file of fewer than two pieces is never split: its rest follows on the same connection.
    settings.connections =
        total < 2 * pieceSize ? 1 : std::clamp(request.connections, 1, kMaxConnections);
    settings.retries = std::max(request.retries, 0);
    settings.sleep = sleep;
    settings.beforeHash = hooks->beforeHash;
    settings.peakHeld = hooks->peakHeld;
    if (request.resume) {
      settings.saveMap = [this, record = std::move(record)](const std::string& list) mutable {
        record.pieces = pieceRecord(list);
        return replaceMeta(part.path(), record);
      };
    }
    settings.tick = [this, total, counted = std::int64_t{0}](std::int64_t received) mutable {
      if (request.received && received > counted) request.received(received - counted);
      counted = std::max(counted, received);
      if (progress == nullptr) return;
      drawProgress(*progress, received, total);
      drawn = true;
    };
    settings.note = [this](const std::string& text) { note(text); };
    split = std::make_unique<SplitDownload>(std::move(settings), part.file(), std::move(plan));
  }

  // The end of a transfer whose `bytes` are all in the partial file: the last progress line,
  // the file closed, its digest (`known` when a split download computed it) checked and the
  // file given the target's name.
  Result<DownloadResult> complete(std::int64_t bytes, std::int64_t length,
                                  std::optional<std::string> known,
                                  const std::string& remoteName) {
    if (progress != nullptr) {
      drawProgress(*progress, bytes, length);
      (*progress << '\n').flush();
      drawn = false;
    }
    split.reset();
    if (auto closed = part.close(request.durable); !closed) return fail(closed.error());
    if (!known) {
      auto hashed = part.digest();
      if (!hashed) return fail(hashed.error());
      known = std::move(*hashed);
    }
    const std::string digest = *known;
    const std::string expectedSHA = request.expectedSHA;
    const std::string expected = output::cleanSHA(expectedSHA);
    // cleanSHA lower-cases, so this comparison ignores letter case.
    if (!expected.empty() && expected != digest) {
      return fail(
          "sha256 mismatch for " + remoteName + ": got " + digest + ", expected " + expectedSHA,
          ErrorKind::Mismatch);
    }
    // The record goes while the part is still held: after the rename, another run may own
    // that name.
    removeQuietly(metaPath(part.path()));
    if (auto renamed = part.renameTo(target); !renamed) return fail(renamed.error());
    DownloadResult result;
    result.Path = target;
    result.Bytes = bytes;
    result.SHA256 = digest;
    result.Verified = !expected.empty();
    result.ExpectedSHA = expectedSHA;
    result.RemoteName = remoteName;
    result.ContentLength = length;
    return result;
  }

  // Takes the partial file of `guess` for this run: with --resume, the part an earlier run kept
  // when it is provably this user's and this download's, held and hashed to be continued;
  // otherwise a fresh one, held from its creation. Fails, changing nothing, when another run
  // holds the part.
  Status claim(const std::string& guess) {
    target = guess;
    meta = {};
    const std::string path = guess + ".part";
    if (request.resume) {
      auto earlier = part.holdEarlier(path);
      if (!earlier) return fail(earlier.error());
      std::string why;
      if (earlier->held && earlier->held->size > 0) {
        auto found = readMeta(path);
        why = notOurs(*earlier->held);
        if (why.empty()) why = uncheckable(found ? found->validator : std::string());
        if (why.empty()) why = notRecorded(*earlier->held, found, name);
        if (why.empty() && found->pieces && !keptPieces(found->total, *found->pieces)) {
          why = "its record of pieces is damaged";
        }
        if (why.empty()) {
          if (found->pieces) {
            // Its pieces are hashed from disk, in order, when the split download reaches them.
            part.keepUnhashed();
          } else if (auto continued = part.continueEarlier(); !continued) {
            return continued;
          }
          meta = std::move(*found);
          return {};
        }
      } else if (earlier->present && !earlier->held) {
        why = "it is a link, a directory or another user's file";
      }
      if (!why.empty()) note(path + " cannot be continued: " + why + "; downloading from the start");
    }
    if (auto created = part.create(path); !created) return created;
    // Only a resumable download keeps a record; an old one must not outlive its file.
    removeQuietly(metaPath(path));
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
  // `firstPiece`: the request asked for the first piece of a split download.
  AttemptSink(Download& d, std::int64_t from, bool firstPiece)
      : d_(d), from_(from), firstPiece_(firstPiece) {}

  Next onResponse(const http::HttpResponse& response) override {
    response_ = response;
    if (response.status == 304 && from_ == 0 && !d_.request.unlessValidator.empty() &&
        d_.request.report != nullptr) {
      notModified_ = true;
      return Next::Stop;
    }
    if (d_.request.report != nullptr) d_.request.report->validator = validatorOf(response);
    if (response.status < 200 || response.status > 299) {
      if (firstPiece_ && response.status == 416) return askForWholeFile();
      if (from_ > 0 && response.status == 416) return restart("the server refused the range");
      failedStatus_ = true;
      return Next::Continue;
    }
    if (from_ == 0 && !firstPiece_ && response.status == 206) {
      return stop(Error{"unexpected answer: " + response.statusText() +
                        " to a request for the whole file"});
    }
    remoteName_ = responseFilename(response, d_.request.fallbackName);
    auto target = targetOf(d_.request, remoteName_);
    if (!target) return stop(target.error());

    if (!d_.part.isHeld() || *target != d_.target) {
      // The answer names another file than the part was taken for: that part is left as a
      // broken download would leave it, and the part of this name is taken instead.
      if (d_.part.isHeld()) {
        if (d_.request.resume && d_.part.size() > 0 && d_.uncheckable(d_.meta.validator).empty()) {
          (void)d_.keepPart();
        } else {
          d_.dropPart();
        }
      }
      if (auto made = platform::makeDirectories(platform::parentDirectory(*target), 0755); !made) {
        return stop(made.error());
      }
      if (auto claimed = d_.claim(*target); !claimed) return stop(claimed.error());
      if (from_ > 0 || d_.part.size() > 0 || d_.splitPart()) {
        // This answer continues no part of that name, or a kept one waits to be continued.
        restart_ = true;
        return Next::Stop;
      }
    }

    if (firstPiece_ && response.status == 206) return takeFirstPiece(response);
    if (from_ > 0) {
      if (response.status == 206) return continueAt(response);
      d_.note("the server sent the whole file instead of the rest; downloading from the start");
    }
    return startFresh(response);
  }

  Next onBody(std::string_view chunk) override {
    if (failedStatus_) return errorBody_.add(chunk) ? Next::Continue : Next::Stop;
    if (d_.split) return d_.split->firstBody(chunk);
    if (length_ >= 0 && static_cast<std::int64_t>(chunk.size()) > length_ - d_.part.size()) {
      // Nothing past the announced end is taken: such an answer is not the file it announced.
      d_.endProgressLine();
      return stop(Error{"answer longer than announced: more than " + std::to_string(length_) +
                        " bytes"});
    }
    if (auto written = d_.part.append(chunk); !written) return stop(written.error());
    if (d_.request.received) d_.request.received(static_cast<std::int64_t>(chunk.size()));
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
    if (notModified_) {
      // The fresh part taken for this attempt goes: the caller's copy stands as it is.
      d_.dropPart();
      d_.request.report->notModified = true;
      DownloadResult unchanged;
      unchanged.Path = d_.target;
      unchanged.ExpectedSHA = d_.request.expectedSHA;
      out.result = std::move(unchanged);
      out.next = Then::Done;
      return out;
    }
    if (restart_) {
      out.next = Then::Restart;
      return out;
    }
    if (failedStatus_) {
      out.result = fail(d_.failedAnswer
                            ? d_.failedAnswer(response_, errorBody_.text())
                            : Error{response_.statusText(), ErrorKind::Status, response_.status});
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
    if (d_.split) {
      auto digest = d_.split->run(*d_.http, sent);
      if (!digest) {
        d_.endProgressLine();
        out.result = fail(digest.error());
        return out;
      }
      out.result = d_.complete(length_, length_, std::move(*digest), remoteName_);
      out.next = out.result ? Then::Done : Then::Failed;
      return out;
    }
    out.result = finish();
    out.next = out.result ? Then::Done : Then::Failed;
    return out;
  }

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

  // Asks again, for the whole file in one answer: the server cannot serve the pieces.
  Next askForWholeFile() {
    d_.plainOnly = true;
    restart_ = true;
    return Next::Stop;
  }

  // The answer to the first piece: the file is split when the answer is exactly that piece of
  // a file of known length, within kMaxPieces, whose version can be checked (by the digest or
  // the validator that every further piece then carries). An answer that holds the whole file
  // is taken as it is.
  Next takeFirstPiece(const http::HttpResponse& response) {
    const auto range = parseContentRange(response.header("Content-Range").value_or(""));
    if (range && range->first == 0 && !response.decoded) {
      if (range->last + 1 == range->total &&
          (response.contentLength < 0 || response.contentLength == range->total)) {
        return startFresh(response);
      }
      const bool checkable = d_.verifiable || !validatorOf(response).empty();
      if (checkable && splittable(range->total, d_.pieceSize) &&
          range->last + 1 == std::min(d_.pieceSize, range->total) &&
          (response.contentLength < 0 || response.contentLength == range->last + 1)) {
        return startPieces(response, range->total);
      }
    }
    return askForWholeFile();
  }

  Next startPieces(const http::HttpResponse& response, std::int64_t total) {
    const std::string path = d_.target + ".part";
    if (auto created = d_.part.create(path); !created) return stop(created.error());
    d_.meta = PartMeta{validatorOf(response), total};
    auto record = d_.firstRecord(d_.pieceRecord(""));
    if (!record) return stop(record.error());
    if (d_.request.resume) {
      // Recorded at once, so that a run stopped short still leaves a part it can continue.
      if (auto written = writeMeta(path, *record); !written) return stop(written.error());
    }
    length_ = total;
    d_.startSplit(total, PiecePlan(total, d_.pieceSize, kWindowPieces), std::move(*record));
    d_.split->beginFirst(*d_.http);
    begin();
    return Next::Continue;
  }

  // A 206 continues the partial file only when it holds exactly the rest of the same file.
  Next continueAt(const http::HttpResponse& response) {
    auto range = continuation(response, from_, d_.meta, d_.verifiable);
    if (!range) {
      return restart("the server did not continue " + d_.part.path() + " at byte " +
                     std::to_string(from_));
    }
    length_ = range->total;
    const std::string name = d_.target.substr(d_.target.find_last_of("/\\") + 1);
    d_.note("resuming " + name + " at byte " + std::to_string(from_) + " of " +
            (length_ >= 0 ? std::to_string(length_) : "an unknown length"));
    begin();
    return Next::Continue;
  }

  Next startFresh(const http::HttpResponse& response) {
    const std::string path = d_.target + ".part";
    if (auto created = d_.part.create(path); !created) return stop(created.error());
    d_.meta = PartMeta{validatorOf(response), response.contentLength};
    if (d_.request.resume) {
      // Recorded at once, so that a run stopped short still leaves a part it can continue.
      auto record = d_.firstRecord(std::nullopt);
      if (!record) return stop(record.error());
      if (auto written = writeMeta(path, *record); !written) return stop(written.error());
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
    return d_.complete(bytes, length_, std::nullopt, remoteName_);
  }

  Download& d_;
  std::int64_t from_;
  bool firstPiece_;
  http::HttpResponse response_;
  bool failedStatus_ = false;
  http::ErrorBody errorBody_;
  std::optional<Error> error_;
  bool restart_ = false;
  bool notModified_ = false;  // a 304 to a conditional request: the caller's copy stands
  bool started_ = false;  // the body goes into the partial file
  std::string remoteName_;
  std::int64_t length_ = -1;  // the whole file's length, when known
  Clock::time_point lastDraw_;
};

// Continues the partial file of an earlier split download: hashes the whole pieces at its start
// from disk, in order, then fetches only the pieces it lacks. A server that no longer serves
// the same file makes it start over.
AttemptOutcome resumePieces(Download& d) {
  AttemptOutcome out;
  const std::int64_t total = d.meta.total;
  PiecePlan plan(total, d.pieceSize, kWindowPieces);
  std::vector<bool> whole(static_cast<std::size_t>(plan.pieces()));
  for (int i : d.keptPieces(total, d.meta.pieces.value_or("")).value_or(std::vector<int>{})) {
    whole[i] = true;
  }
  int prefix = 0;
  while (prefix < plan.pieces() && whole[prefix]) plan.finish(prefix++);
  for (int i = prefix; i < plan.pieces(); ++i) {
    if (whole[i]) plan.holdPiece(i);
  }
  const std::int64_t keptBytes = plan.wholeBytes();
  const std::string name = d.target.substr(d.target.find_last_of("/\\") + 1);
  d.note("resuming " + name + " with " + std::to_string(keptBytes) + " of " +
         std::to_string(total) + " bytes kept");
  PartMeta record = d.meta;
  record.download = d.name;
  record.size = -1;  // it grows again
  if (auto facts = d.part.facts(); facts) record.identity = facts->identity;
  d.startSplit(total, std::move(plan), std::move(record));
  const std::int64_t prefixBytes = std::min(total, prefix * d.pieceSize);
  Result<std::string> digest = fail("download stopped");
  if (auto hashed = d.split->hashKept(prefixBytes); !hashed) {
    digest = fail(hashed.error());
  } else {
    digest = d.split->run(*d.http);
  }
  if (!digest) {
    d.endProgressLine();
    if (d.split->changed()) {
      d.note(d.part.path() + " cannot be continued: " + digest.error().message +
             "; downloading from the start");
      d.dropPart();
      out.next = Then::Restart;
      return out;
    }
    out.result = fail(digest.error());
    return out;
  }
  out.result = d.complete(total, total, std::move(*digest), name);
  out.next = out.result ? Then::Done : Then::Failed;
  return out;
}

}  // namespace

Result<DownloadResult> fetch(http::HttpClient& http, const FetchTarget& target,
                             const DownloadRequest& request, const EngineHooks& hooks) {
  if (util::trimSpace(request.url).empty()) return fail("download URL is empty");

  const std::string expected = output::cleanSHA(request.expectedSHA);
  Download d{request,
             target.failedAnswer,
             request.quiet ? nullptr : request.progress,
             !expected.empty(),
             downloadName(request.record.empty() ? target.url : request.record, expected),
             {},
             HashedPart(hooks.beforeHash),
             {},
             false};
  auto sleep = hooks.sleep ? hooks.sleep : [](std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
  };
  d.http = &http;
  d.fetchTarget = &target;
  d.hooks = &hooks;
  d.sleep = sleep;
  if (hooks.pieceSize > 0) d.pieceSize = hooks.pieceSize;

  // The answer names the file, but the part is taken before anything is asked (a run that meets
  // another at it fails at once) and a resumed request must already ask for the rest: the
  // fallback name is the guess, and an answer that names another file takes that one's part.
  // A directory still to be made is made, and its part taken, only on a good answer.
  if (auto guess = targetOf(request, responseFilename({}, request.fallbackName));
      guess && platform::isDirectory(platform::parentDirectory(*guess))) {
    if (auto claimed = d.claim(*guess); !claimed) return fail(claimed.error());
  }

  const int attempts = 1 + std::max(request.retries, 0);
  int restarts = 0;
  for (int attempt = 1;;) {
    AttemptOutcome outcome;
    if (request.report != nullptr) *request.report = FetchReport{};
    if (d.splitPart()) {
      outcome = resumePieces(d);
    } else {
      http::HttpRequest get;
      get.url = target.url;
      get.headers = target.headers;
      // A large file may take long: only silence fails it, not its total duration.
      get.timing = http::HttpTiming::Stream;
      const std::int64_t from = d.continuable() ? d.part.size() : 0;
      if (from == 0 && !request.unlessValidator.empty() && request.report != nullptr) {
        // A strong ETag is compared by If-None-Match; anything else is a Last-Modified date.
        const bool etag = request.unlessValidator.starts_with('"');
        get.headers.push_back(
            {etag ? "If-None-Match" : "If-Modified-Since", request.unlessValidator});
      }
      if (from > 0) {
        get.headers.push_back({"Range", "bytes=" + std::to_string(from) + "-"});
        if (!d.meta.validator.empty()) get.headers.push_back({"If-Range", d.meta.validator});
      }
      // A split download asks for its first piece at once: no extra request when the server
      // answers with the whole file, and no HEAD, which signed addresses often refuse.
      const bool firstPiece = from == 0 && request.connections > 1 && !d.plainOnly;
      if (firstPiece) {
        get.headers.push_back({"Range", "bytes=0-" + std::to_string(d.pieceSize - 1)});
      }
      AttemptSink sink(d, from, firstPiece);
      const Status sent = http.send(get, sink);
      outcome = sink.outcome(sent);
    }
    if (outcome.next == Then::Done) return std::move(outcome.result);
    if (outcome.next == Then::Restart) {
      if (++restarts <= kMaxRestarts) continue;
      outcome.result = fail("the server kept changing its answer");
    }

    Error error = outcome.result.error();
    // Each piece of a split download was tried again on its own; only an answer for another
    // version of the file makes the whole download start again, from zero.
    const bool pieces = d.split != nullptr;
    const bool changed = pieces && d.split->changed();
    if (pieces && changed && attempt < attempts) {
      ++attempt;
      const auto delay = retryDelay(attempt, nullptr, std::chrono::system_clock::now());
      d.note(retryNotice("", delay, attempt, attempts,
                         error.message + "; downloading from the start"));
      d.dropPart();
      sleep(delay);
      continue;
    }
    if (!pieces && attempt < attempts && isTransient(error)) {
      ++attempt;
      const auto delay = retryDelay(attempt, outcome.answer ? &*outcome.answer : nullptr,
                                    std::chrono::system_clock::now());
      d.note(retryNotice("", delay, attempt, attempts, error.message));
      sleep(delay);
      continue;
    }

    d.endProgressLine();
    // Only a broken link or a refusing portal leaves bytes worth keeping: a digest mismatch, a
    // disk error or a failed hash leave nothing that could be trusted. And they are kept only
    // when the next run could continue them, so the advice to run again never misleads.
    const std::int64_t have = pieces ? d.split->kept() : d.part.size();
    const bool worthKeeping =
        request.resume && d.part.isOpen() && have > 0 && !changed &&
        (error.kind == ErrorKind::Transport || error.kind == ErrorKind::Status);
    const std::string why = d.uncheckable(d.meta.validator);
    std::optional<std::int64_t> kept;
    const std::string path = d.part.path();
    if (worthKeeping && why.empty()) kept = d.keepPart();
    if (kept) {
      error.message += " (kept " + std::to_string(*kept) + " bytes in " + path +
                       "; run the same command with --resume to continue)";
    } else {
      if (worthKeeping && !why.empty()) {
        error.message +=
            " (the " + std::to_string(have) + " bytes received are not kept: " + why + ")";
      }
      d.dropPart();
    }
    return fail(std::move(error));
  }
}

}  // namespace brelvix::download
