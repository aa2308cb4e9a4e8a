// The download engine: one file streamed to disk, hashed on the way, all or nothing; on request
// it keeps and continues partial files and tries transient failures again.

#include "download/download.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "download/content_disposition.h"
#include "download/hashed_part.h"
#include "download/output_path.h"
#include "download/part_meta.h"
#include "download/progress.h"
#include "download/retry_policy.h"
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

// The state of one download across its attempts.
struct Download {
  const DownloadRequest& request;
  const FailureWording& failedAnswer;  // the portal's wording of an answer outside 200-299
  std::ostream* progress;  // null when no progress line is wanted
  bool verifiable;         // a valid digest is expected, so any continued file is checked
  std::string name;        // of this download in the record beside its part (downloadName)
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
    if (part.isHeld()) removeQuietly(metaPath(part.path()));
    part.discard();
  }

  // Leaves the partial file for a later run with --resume, its size and identity recorded
  // beside it; the bytes kept, or nullopt (and the part removed) when that failed.
  std::optional<std::int64_t> keepPart() {
    const std::string path = part.path();
    const std::int64_t size = part.size();
    if (!part.close()) {
      dropPart();
      return std::nullopt;
    }
    auto facts = part.facts();
    PartMeta record = meta;
    record.download = name;
    if (facts) {
      record.identity = facts->identity;
      record.size = facts->size;
    }
    if (!facts || facts->size != size || !writeMeta(path, record)) {
      dropPart();
      return std::nullopt;
    }
    part.release();
    return size;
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
        if (why.empty()) {
          if (auto continued = part.continueEarlier(); !continued) return continued;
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
  AttemptSink(Download& d, std::int64_t from) : d_(d), from_(from) {}

  Next onResponse(const http::HttpResponse& response) override {
    response_ = response;
    if (response.status < 200 || response.status > 299) {
      if (from_ > 0 && response.status == 416) return restart("the server refused the range");
      failedStatus_ = true;
      return Next::Continue;
    }
    if (from_ == 0 && response.status == 206) {
      return stop(Error{"unexpected answer: " + response.statusText() +
                        " to a request for the whole file"});
    }
    remoteName_ = responseFilename(response, d_.request.fallbackName);
    auto target = resolveOutputPath(d_.request.output, remoteName_);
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
      if (from_ > 0 || d_.part.size() > 0) {
        // This answer continues no part of that name, or a kept one waits to be continued.
        restart_ = true;
        return Next::Stop;
      }
    }

    if (from_ > 0) {
      if (response.status == 206) return continueAt(response);
      d_.note("the server sent the whole file instead of the rest; downloading from the start");
    }
    return startFresh(response);
  }

  Next onBody(std::string_view chunk) override {
    if (failedStatus_) return errorBody_.add(chunk) ? Next::Continue : Next::Stop;
    if (length_ >= 0 && static_cast<std::int64_t>(chunk.size()) > length_ - d_.part.size()) {
      // Nothing past the announced end is taken: such an answer is not the file it announced.
      d_.endProgressLine();
      return stop(Error{"answer longer than announced: more than " + std::to_string(length_) +
                        " bytes"});
    }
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
      auto facts = d_.part.facts();
      if (!facts) return stop(facts.error());
      PartMeta record = d_.meta;
      record.download = d_.name;
      record.identity = facts->identity;
      if (auto written = writeMeta(path, record); !written) return stop(written.error());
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
    // The record goes while the part is still held: after the rename, another run may own
    // that name.
    removeQuietly(metaPath(d_.part.path()));
    if (auto renamed = d_.part.renameTo(d_.target); !renamed) return fail(renamed.error());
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
  http::ErrorBody errorBody_;
  std::optional<Error> error_;
  bool restart_ = false;
  bool started_ = false;  // the body goes into the partial file
  std::string remoteName_;
  std::int64_t length_ = -1;  // the whole file's length, when known
  Clock::time_point lastDraw_;
};

std::string seconds(std::chrono::milliseconds delay) {
  return std::to_string((delay.count() + 999) / 1000) + "s";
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

  // The answer names the file, but the part is taken before anything is asked (a run that meets
  // another at it fails at once) and a resumed request must already ask for the rest: the
  // fallback name is the guess, and an answer that names another file takes that one's part.
  // A directory still to be made is made, and its part taken, only on a good answer.
  if (auto guess = resolveOutputPath(request.output, responseFilename({}, request.fallbackName));
      guess && platform::isDirectory(platform::parentDirectory(*guess))) {
    if (auto claimed = d.claim(*guess); !claimed) return fail(claimed.error());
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
      if (++restarts <= kMaxRestarts) continue;
      outcome.result = fail("the server kept changing its answer");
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
    // disk error or a failed hash leave nothing that could be trusted. And they are kept only
    // when the next run could continue them, so the advice to run again never misleads.
    const bool worthKeeping =
        request.resume && d.part.isOpen() && d.part.size() > 0 &&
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
            " (the " + std::to_string(d.part.size()) + " bytes received are not kept: " + why + ")";
      }
      d.dropPart();
    }
    return fail(std::move(error));
  }
}

}  // namespace brelvix::download
