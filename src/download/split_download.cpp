#include "download/split_download.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "download/ordered_hash.h"
#include "download/part_meta.h"
#include "download/retry_policy.h"

namespace brelvix::download {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTickInterval = std::chrono::milliseconds(120);
constexpr auto kHashBlock = static_cast<std::int64_t>(OrderedHash::kBlockSize);

// How one request for a piece ended.
enum class Ending {
  Whole,      // the piece is on disk and handed to the hash
  Fewer,      // the server turned this connection away (429, 503, refused): use fewer
  Transient,  // cut, reset or timed out: worth another try from where it stopped
  Fatal,      // the download fails
  Stopped,    // another connection failed the download
};

struct Outcome {
  Ending ending = Ending::Fatal;
  std::optional<Error> error;
  bool changed = false;
  std::optional<http::HttpResponse> answer;  // a refusing answer, for its Retry-After
};

Outcome ended(Ending ending) {
  Outcome out;
  out.ending = ending;
  return out;
}

std::string spanText(std::int64_t first, std::int64_t end) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(end - 1);
}

// Whether an answer still names the version of the file the download began with. If-Range asks
// the server for the same; an answer that says otherwise is not trusted.
bool sameVersion(const std::string& validator, const http::HttpResponse& response) {
  if (validator.empty()) return true;
  const auto now = response.header(
      validator.starts_with('"') || validator.starts_with("W/") ? "ETag" : "Last-Modified");
  return !now || *now == validator;
}

}  // namespace

class PieceSink;

class SplitState {
 public:
  // Defined below PieceSink, which the member firstSink needs whole to be destroyed.
  SplitState(SplitSettings settings, platform::File& file, PiecePlan plan);
  ~SplitState();

  // The window moves on a piece at a time: only then may a waiting connection take one more.
  void advanced(std::int64_t hashed) {
    {
      std::lock_guard lock(mutex);
      plan.hashedUpTo(hashed);
      const std::int64_t piece = hashed / plan.pieceSize();
      if (piece == hashedPiece) return;
      hashedPiece = piece;
    }
    wake.notify_all();
  }

  // The first failure wins; every connection and wait ends.
  void failWith(Error error, bool changedFile = false) {
    {
      std::lock_guard lock(mutex);
      if (!failure) {
        failure = std::move(error);
        changed = changedFile;
      }
      stopping = true;
    }
    hash.stop();
    wake.notify_all();
  }

  void noteLater(std::string text) {
    std::lock_guard lock(mutex);
    notes.push_back(std::move(text));
  }

  // On the caller's thread: the notes of every connection, and the progress.
  void tickNow(bool force = false) {
    std::vector<std::string> pending;
    {
      std::lock_guard lock(mutex);
      pending.swap(notes);
    }
    if (s.note) {
      for (const auto& text : pending) s.note(text);
    }
    const auto now = Clock::now();
    if (s.tick && (force || !pending.empty() || now - lastTick > kTickInterval)) {
      s.tick(received.load());
      lastTick = now;
    }
  }

  void startConnections(const http::HttpClient& http, int count) {
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<http::HttpClient> client = http.another();
      {
        std::lock_guard lock(mutex);
        ++active;
      }
      try {
        threads.emplace_back([this, c = std::move(client)]() mutable {
          connectionLoop(*c, false);
          c.reset();
        });
      } catch (const std::system_error&) {
        // No thread for it: the download goes on with fewer connections.
        std::lock_guard lock(mutex);
        --active;
        break;
      }
    }
  }

  void joinAll() {
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    threads.clear();
  }

  // The next piece for a connection; nullopt when it is to leave.
  std::optional<Piece> nextPiece(bool caller) {
    std::unique_lock lock(mutex);
    while (true) {
      if (stopping) return std::nullopt;
      if (auto piece = plan.take()) return piece;
      if (plan.nothingLeft()) return std::nullopt;
      if (caller) {
        wake.wait_for(lock, kTickInterval);
        lock.unlock();
        tickNow();
        lock.lock();
      } else {
        wake.wait(lock);
      }
    }
  }

  void leave() {
    {
      std::lock_guard lock(mutex);
      --active;
    }
    wake.notify_all();
  }

  // What a connection does after a piece.
  enum class Then { Next, Leave, Left };

  void connectionLoop(http::HttpClient& client, bool caller) {
    Then then = Then::Next;
    while (then == Then::Next) {
      auto piece = nextPiece(caller);
      if (!piece) break;
      then = fetchPiece(client, *piece, caller, nullptr, {});
    }
    if (then != Then::Left) leave();
  }

  bool readBack(Piece& piece);
  // Left: the server turned this connection away, and it has left the others to go on.
  Then fetchPiece(http::HttpClient& client, Piece& piece, bool caller, PieceSink* running,
                  std::optional<Status> sent);
  bool pieceDone(const Piece& piece);

  SplitSettings s;
  platform::File& file;
  std::mutex mutex;
  std::condition_variable wake;
  PiecePlan plan;
  OrderedHash hash;  // after the plan, which its thread updates
  std::atomic<std::int64_t> received{0};
  std::atomic<bool> stopping{false};
  std::optional<Error> failure;
  bool changed = false;
  int active = 0;  // connections taking pieces
  std::int64_t hashedPiece = 0;  // the piece the hash is in
  std::vector<std::string> notes;
  Clock::time_point lastTick = Clock::now();
  std::mutex mapMutex;  // one writer of the resume record at a time
  std::optional<Piece> first;
  std::unique_ptr<PieceSink> firstSink;
  std::vector<std::thread> threads;
};

// Takes the answer to one piece request: checks that it is exactly the piece of the same file,
// and writes its bytes at their offset and hands them to the hash as they arrive.
class PieceSink final : public http::HttpSink {
 public:
  PieceSink(SplitState& state, Piece& piece, bool accepted, bool caller)
      : st_(state),
        piece_(piece),
        feeder_(state.hash, piece.next,
                [&file = state.file](std::int64_t at, std::string_view bytes) {
                  return file.writeAt(at, bytes);
                }),
        accepted_(accepted),
        caller_(caller) {}

  Next onResponse(const http::HttpResponse& response) override {
    if (response.status == 429 || response.status == 503) {
      out_.ending = Ending::Fewer;
      out_.error = Error{response.statusText(), ErrorKind::Status, response.status};
      out_.answer = response;
      return Next::Stop;
    }
    if (response.status < 200 || response.status > 299) {
      response_ = response;
      failedStatus_ = true;
      return Next::Continue;
    }
    const std::string asked = spanText(piece_.next, piece_.end);
    const auto range = parseContentRange(response.header("Content-Range").value_or(""));
    std::string why;
    if (response.status != 206) {
      why =
          "the file changed on the server, or the server stopped serving ranges: it sent the "
          "whole file when asked for " +
          asked;
    } else if (!range || range->first != piece_.next || range->last != piece_.end - 1 ||
               range->total != st_.s.total ||
               (response.contentLength >= 0 &&
                response.contentLength != piece_.end - piece_.next)) {
      why = "the server answered " +
            std::string(response.header("Content-Range").value_or("without a Content-Range")) +
            " when asked for " + asked + " of " + std::to_string(st_.s.total);
    } else if (!sameVersion(st_.s.validator, response)) {
      why = "the file changed on the server during the download";
    } else if (response.decoded) {
      why = "the server sent " + asked + " compressed";
    }
    if (!why.empty()) {
      out_.ending = Ending::Fatal;
      out_.changed = true;
      out_.error = Error{why};
      return Next::Stop;
    }
    accepted_ = true;
    return Next::Continue;
  }

  Next onBody(std::string_view chunk) override {
    if (failedStatus_) return errorBody_.add(chunk) ? Next::Continue : Next::Stop;
    if (st_.stopping || !accepted_) return Next::Stop;
    if (static_cast<std::int64_t>(chunk.size()) > piece_.end - piece_.next) {
      // Nothing past the end asked for is taken: such an answer is not the piece it announced.
      return fatal(Error{"answer longer than announced: more than " +
                         spanText(piece_.next, piece_.end)});
    }
    // Written at its offset a block at a time, then hashed in file order.
    if (auto added = feeder_.add(chunk); !added) return fatal(added.error());
    piece_.next += static_cast<std::int64_t>(chunk.size());
    st_.received += static_cast<std::int64_t>(chunk.size());
    if (caller_) st_.tickNow();
    return Next::Continue;
  }

  Outcome outcome(const Status& sent) {
    if (auto flushed = feeder_.flush(); !flushed && !out_.error) fatal(flushed.error());
    if (st_.stopping && out_.ending != Ending::Fatal) return ended(Ending::Stopped);
    if (out_.error) return out_;
    if (failedStatus_) {
      Outcome out;
      out.error = st_.s.target.failedAnswer
                      ? st_.s.target.failedAnswer(response_, errorBody_.text())
                      : Error{response_.statusText(), ErrorKind::Status, response_.status};
      out.ending = isTransient(*out.error) ? Ending::Transient : Ending::Fatal;
      out.answer = response_;
      return out;
    }
    if (!sent) {
      const auto fault = static_cast<http::TransportFault>(sent.error().detail);
      Outcome out;
      out.error = sent.error();
      if (sent.error().kind == ErrorKind::Transport && fault == http::TransportFault::Refused) {
        out.ending = Ending::Fewer;
      } else {
        out.ending = isTransient(sent.error()) ? Ending::Transient : Ending::Fatal;
      }
      return out;
    }
    if (piece_.next != piece_.end) {
      Outcome out;
      out.ending = Ending::Transient;
      out.error = Error{"unexpected EOF: " + spanText(piece_.next, piece_.end) + " missing",
                        ErrorKind::Transport, static_cast<long>(http::TransportFault::CutShort)};
      return out;
    }
    return ended(Ending::Whole);
  }

 private:
  Next fatal(Error error, bool changed = false) {
    out_.ending = Ending::Fatal;
    out_.changed = changed;
    out_.error = std::move(error);
    return Next::Stop;
  }

  SplitState& st_;
  Piece& piece_;
  OrderedHash::Feeder feeder_;
  bool accepted_;
  bool caller_;
  bool failedStatus_ = false;
  http::HttpResponse response_;
  http::ErrorBody errorBody_;
  Outcome out_;
};

SplitState::SplitState(SplitSettings settings, platform::File& file, PiecePlan plan)
    : s(std::move(settings)),
      file(file),
      plan(std::move(plan)),
      // The pieces of the window, and a block being filled by each of them and by a read-back:
      // the window bounds what runs ahead, the pool only guards it.
      hash(kWindowPieces * this->plan.pieceSize() + (kWindowPieces + 2) * kHashBlock,
           s.beforeHash, [this](std::int64_t hashed) { advanced(hashed); }) {}

SplitState::~SplitState() {
  failWith(Error{"download stopped"});
  joinAll();
}

bool SplitState::readBack(Piece& piece) {
  OrderedHash::Feeder feeder(hash, piece.next);
  std::vector<char> buffer(OrderedHash::kBlockSize);
  while (piece.next < piece.kept) {
    if (stopping) return false;
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), piece.kept - piece.next));
    auto got = file.readAt(piece.next, buffer.data(), want);
    if (!got || *got == 0) {
      failWith(got ? Error{file.path() + " is shorter than its record says"} : got.error(), true);
      return false;
    }
    if (auto added = feeder.add({buffer.data(), *got}); !added) {
      failWith(added.error());
      return false;
    }
    piece.next += static_cast<std::int64_t>(*got);
    received += static_cast<std::int64_t>(*got);
  }
  (void)feeder.flush();
  return true;
}

bool SplitState::pieceDone(const Piece& piece) {
  std::string list;
  {
    std::lock_guard lock(mutex);
    plan.finish(piece.index);
    list = plan.finishedList();
  }
  wake.notify_all();
  if (s.saveMap) {
    std::lock_guard lock(mapMutex);
    {
      // Another connection may have saved a later list meanwhile.
      std::lock_guard inner(mutex);
      list = plan.finishedList();
    }
    if (auto saved = s.saveMap(list); !saved) {
      failWith(saved.error());
      return false;
    }
  }
  return true;
}

SplitState::Then SplitState::fetchPiece(http::HttpClient& client, Piece& piece, bool caller,
                                        PieceSink* running, std::optional<Status> sent) {
  if (piece.kept > piece.next && !readBack(piece)) return Then::Leave;
  int attempt = 1;
  while (running != nullptr || piece.next < piece.end) {
    Outcome out;
    if (running != nullptr) {
      out = running->outcome(sent.value_or(Status{}));
      running = nullptr;
    } else {
      http::HttpRequest get;
      get.url = s.target.url;
      get.headers = s.target.headers;
      get.timing = http::HttpTiming::Stream;
      get.headers.push_back(
          {"Range", "bytes=" + std::to_string(piece.next) + "-" + std::to_string(piece.end - 1)});
      if (!s.validator.empty()) get.headers.push_back({"If-Range", s.validator});
      PieceSink sink(*this, piece, false, caller);
      const Status done = client.send(get, sink);
      out = sink.outcome(done);
    }
    switch (out.ending) {
      case Ending::Whole:
        return pieceDone(piece) ? Then::Next : Then::Leave;
      case Ending::Stopped:
        return Then::Leave;
      case Ending::Fatal:
        failWith(std::move(*out.error), out.changed);
        return Then::Leave;
      case Ending::Fewer: {
        std::unique_lock lock(mutex);
        if (active > 1) {
          // The others go on; this connection leaves, and its piece goes back to the queue.
          --active;
          plan.giveBack(piece);
          lock.unlock();
          wake.notify_all();
          return Then::Left;
        }
        break;  // the last connection: a transient failure of the download
      }
      case Ending::Transient:
        break;
    }
    if (attempt > s.retries) {
      failWith(std::move(*out.error));
      return Then::Leave;
    }
    ++attempt;
    const auto delay =
        retryDelay(attempt, out.answer ? &*out.answer : nullptr, std::chrono::system_clock::now());
    noteLater(retryNotice(spanText(piece.next, piece.end), delay, attempt, s.retries + 1,
                          out.error->message));
    if (caller) tickNow();
    if (s.sleep) s.sleep(delay);
    if (stopping) return Then::Leave;
  }
  return pieceDone(piece) ? Then::Next : Then::Leave;
}

SplitDownload::SplitDownload(SplitSettings settings, platform::File& file, PiecePlan plan)
    : state_(std::make_unique<SplitState>(std::move(settings), file, std::move(plan))) {}

SplitDownload::~SplitDownload() = default;

Status SplitDownload::hashKept(std::int64_t bytes) {
  Piece kept{-1, 0, bytes, bytes};
  if (!state_->readBack(kept)) return fail(*state_->failure);
  return {};
}

void SplitDownload::beginFirst(const http::HttpClient& http) {
  SplitState& st = *state_;
  {
    std::lock_guard lock(st.mutex);
    st.first = st.plan.take();
    st.active = 1;
  }
  st.firstSink = std::make_unique<PieceSink>(st, *st.first, true, true);
  st.startConnections(http, std::min(st.s.connections, st.plan.pieces()) - 1);
}

http::HttpSink::Next SplitDownload::firstBody(std::string_view chunk) {
  return state_->firstSink->onBody(chunk);
}

Result<std::string> SplitDownload::run(http::HttpClient& http, std::optional<Status> firstSent) {
  SplitState& st = *state_;
  auto then = SplitState::Then::Next;
  if (st.firstSink) {
    then = st.fetchPiece(http, *st.first, true, st.firstSink.get(), firstSent);
  } else {
    {
      std::lock_guard lock(st.mutex);
      st.active = 1;
    }
    st.startConnections(http, std::min(st.s.connections, st.plan.pieces()) - 1);
  }
  while (then == SplitState::Then::Next) {
    auto piece = st.nextPiece(true);
    if (!piece) break;
    then = st.fetchPiece(http, *piece, true, nullptr, {});
  }
  if (then != SplitState::Then::Left) st.leave();
  {
    std::unique_lock lock(st.mutex);
    while (st.active > 0) {
      st.wake.wait_for(lock, kTickInterval);
      lock.unlock();
      st.tickNow();
      lock.lock();
    }
  }
  st.joinAll();
  st.tickNow(true);
  if (st.s.peakHeld != nullptr) *st.s.peakHeld = st.hash.peakHeld();
  {
    std::lock_guard lock(st.mutex);
    if (st.failure) return fail(*st.failure);
    if (!st.plan.done()) return fail("download stopped with pieces missing");
  }
  return st.hash.finish(st.s.total);
}

bool SplitDownload::changed() const {
  std::lock_guard lock(state_->mutex);
  return state_->changed;
}

std::int64_t SplitDownload::kept() const {
  std::lock_guard lock(state_->mutex);
  return state_->plan.wholeBytes();
}

std::string SplitDownload::finishedList() const {
  std::lock_guard lock(state_->mutex);
  return state_->plan.finishedList();
}

std::int64_t SplitDownload::received() const { return state_->received.load(); }

}  // namespace brelvix::download
