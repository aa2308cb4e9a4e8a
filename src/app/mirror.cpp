// brelvix mirror: a directory kept supplied with the files of one product or all, through the
// verified download engine, with a checksum list the far side can check with its own tools.
//
// A run lists what the portal offers, decides each file's fate (the plan), writes the manifests,
// removes what --delete asks, fetches the new and changed files on up to --jobs threads, and
// only then writes the state and SHA256SUMS, each atomically. The checksum list never holds a
// line for a file that is not complete and verified: lines of files about to be replaced or
// removed are dropped from it before anything is touched.

#include "app/mirror.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <streambuf>
#include <thread>
#include <vector>

#include "api/api_client.h"
#include "download/download.h"
#include "download/progress.h"
#include "json/record_json.h"
#include "json/json_writer.h"
#include "mirror/checksums.h"
#include "mirror/file_hash.h"
#include "mirror/layout.h"
#include "mirror/state.h"
#include "output/style.h"
#include "output/text.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/terminal.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace brelvix::app {

Result<int> parseJobs(const std::string& text) {
  constexpr int kMostJobs = 32;
  const auto count = text.size() <= 9 ? util::parseCount(text) : std::nullopt;
  if (!count || *count < 1 || *count > kMostJobs) {
    return fail("invalid value " + util::quote(text) + " for flag -jobs: " +
                    (count && *count > kMostJobs ? "at most " + std::to_string(kMostJobs)
                                                 : "1 or more"),
                ErrorKind::Usage);
  }
  return static_cast<int>(*count);
}

Result<MirrorOptions> parseMirrorOptions(const Words& words) {
  MirrorOptions options;
  auto positional = kMirrorFlags.parse(words, options);
  if (!positional) return fail(positional.error());
  if (positional->size() != 1 || positional->front().empty()) {
    return fail("usage: brelvix mirror [flags] DIR", ErrorKind::Usage);
  }
  if (options.allProducts && !options.product.empty()) {
    return fail("pass --product or --all-products, not both", ErrorKind::Usage);
  }
  options.dir = positional->front();
  return options;
}

namespace {

using mirror::FileRecord;

// What becomes of one file.
enum class Action { New, Changed, Same, Extra, Removed, Cannot, Failed };

std::string_view actionWord(Action action) {
  switch (action) {
    case Action::New: return "new";
    case Action::Changed: return "changed";
    case Action::Same: return "same";
    case Action::Extra: return "extra";
    case Action::Removed: return "removed";
    case Action::Cannot: return "cannot";
    case Action::Failed: return "failed";
  }
  return "?";
}

char actionMark(Action action) {
  switch (action) {
    case Action::New: return '+';
    case Action::Changed: return '*';
    case Action::Same: return '=';
    case Action::Extra:
    case Action::Removed: return '-';
    case Action::Cannot:
    case Action::Failed: return '!';
  }
  return '?';
}

// One entry of the summary record.
struct MirroredFile {
  static constexpr std::string_view kRecordName = "MirroredFile";
  std::string path;
  std::int64_t bytes = 0;
  std::string sha256;
  std::string action;
  std::string error;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("path", s.path);
    v("bytes", s.bytes);
    v("sha256", s.sha256);
    v("action", s.action);
    v("error", s.error);
  }
};

struct MirrorSummary {
  static constexpr std::string_view kRecordName = "MirrorSummary";
  std::string dir;
  bool dryRun = false;
  std::int64_t added = 0;
  std::int64_t changed = 0;
  std::int64_t same = 0;
  std::int64_t removed = 0;
  std::int64_t extra = 0;
  std::int64_t failed = 0;
  std::int64_t unverified = 0;
  std::int64_t bytes = 0;   // received
  std::int64_t hashed = 0;  // read from disk to check files already there
  double seconds = 0;
  std::vector<MirroredFile> files;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("dir", s.dir);
    v("dryRun", s.dryRun);
    v("new", s.added);
    v("changed", s.changed);
    v("same", s.same);
    v("removed", s.removed);
    v("extra", s.extra);
    v("failed", s.failed);
    v("unverified", s.unverified);
    v("bytes", s.bytes);
    v("hashed", s.hashed);
    v("seconds", s.seconds);
    v("files", s.files);
  }
};

// One file the portal offers (or the manifest of a product), with what the plan decides.
struct Item {
  std::string path;  // relative, "/" between elements
  std::string disk;  // the same below the directory, in the system's form
  std::string what;  // the record, for messages: "artifact ID" or "bundle ID"
  std::string id;    // the record as the engine names its download: "artifact PRODUCT/ID"
  std::string url;
  std::string fallbackName;
  std::string expected;  // the record's digest, normalised; empty when it has none
  bool manifest = false;
  std::string manifestText;
  Action action = Action::Same;
  std::string error;
  std::string validator;  // of the copy on disk, for a record without a digest
  FileRecord record;      // once known: what is on disk and verified
  bool recorded = false;  // `record` describes the file now on disk
  bool unverified = false;
};

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fs", value);
  return text;
}

// Lines written to it reach `sink` whole, one call each; the engine's notes go through one of
// these per transfer, so that lines of several threads never mix.
class LineBuffer final : public std::streambuf {
 public:
  explicit LineBuffer(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (c == '\n') {
      sink_(line_);
      line_.clear();
    } else {
      line_ += static_cast<char>(c);
    }
    return c;
  }

 private:
  std::function<void(const std::string&)> sink_;
  std::string line_;
};

// The run's one voice on the error stream: a progress line redrawn in place on a terminal, or
// one plain line per finished file elsewhere; nothing at all under --quiet.
class Reporter {
 public:
  Reporter(output::Screen err, bool quiet, bool terminal, std::int64_t total)
      : err_(err), quiet_(quiet), terminal_(terminal), total_(total),
        started_(std::chrono::steady_clock::now()) {}

  void received(std::int64_t bytes) { bytes_ += bytes; }

  void finished(const Item& item) {
    std::lock_guard lock(mutex_);
    ++done_;
    // On a terminal the redrawn line shows progress; only a failure gets a line of its own.
    if (quiet_ || (terminal_ && item.action != Action::Failed)) return;
    std::string line(1, actionMark(item.action));
    line += ' ';
    line += item.path;
    if (item.action == Action::Failed) {
      line += ": " + item.error;
    } else {
      line += " (" + download::humanBytes(item.record.size) + ")";
    }
    writeLine(line);
  }

  void note(const std::string& path, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!quiet_) writeLine(path + ": " + text);
  }

  // Redraws the terminal's line; the main thread calls it while the transfers run.
  void draw() {
    std::lock_guard lock(mutex_);
    if (quiet_ || !terminal_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                         started_).count();
    const std::int64_t bytes = bytes_;
    const auto rate = static_cast<std::int64_t>(elapsed > 0 ? static_cast<double>(bytes) / elapsed : 0);
    std::string line = "[" + std::to_string(done_) + "/" + std::to_string(total_) + " files] " +
                       download::humanBytes(bytes) + ", " + download::humanBytes(rate) + "/s";
    // Spaces over what a longer earlier line left.
    const std::size_t width = line.size();
    if (width < drawnWidth_) line.append(drawnWidth_ - width, ' ');
    drawnWidth_ = width;
    (err_ << '\r' << line).flush();
    open_ = true;
  }

  void end() {
    std::lock_guard lock(mutex_);
    if (open_) (err_ << '\n').flush();
    open_ = false;
  }

 private:
  void writeLine(const std::string& line) {
    if (open_) {
      err_ << '\r' << std::string(drawnWidth_, ' ') << '\r';
      open_ = false;
      drawnWidth_ = 0;
    }
    // The paths and errors in it are the portal's or the disk's: the screen escapes them.
    (err_ << line << '\n').flush();
  }

  output::Screen err_;
  bool quiet_;
  bool terminal_;
  std::int64_t total_;
  std::chrono::steady_clock::time_point started_;
  std::atomic<std::int64_t> bytes_{0};
  std::mutex mutex_;
  std::int64_t done_ = 0;
  bool open_ = false;
  std::size_t drawnWidth_ = 0;
};

bool channelMatches(const api::Artifact& artifact, const std::string& channel) {
  return channel.empty() || util::equalFold(artifact.Channel, channel);
}

bool bundleMatches(const api::FeedBundle& bundle, const MirrorOptions& options) {
  return (options.feed.empty() || util::equalFold(bundle.FeedID, options.feed)) &&
         (options.bundle.empty() || util::equalFold(bundle.BundleType, options.bundle));
}

// What the portal offers for the products, with the paths of every listed record (selected or
// not) so that --delete knows what is still offered, and the prefixes whose listing was read.
struct Listing {
  std::vector<Item> items;
  std::set<std::string> offered;
  std::vector<std::string> scopes;  // "PRODUCT/artifacts/", "PRODUCT/feeds/"
};

Result<Listing> listProducts(api::APIClient& client, const std::vector<std::string>& products,
                             const MirrorOptions& options, const std::string& dir) {
  Listing listing;
  auto add = [&](Item item) {
    item.disk = mirror::onDisk(dir, item.path);
    listing.items.push_back(std::move(item));
  };
  for (const std::string& product : products) {
    if (options.artifacts) {
      auto response = client.Artifacts(product);
      if (!response) return fail(response.error());
      listing.scopes.push_back(mirror::safeElement(product) + "/artifacts/");
      if (response->Artifacts) {
        for (const api::Artifact& artifact : *response->Artifacts) {
          listing.offered.insert(mirror::artifactPath(product, artifact));
        }
      }
      for (const api::Artifact& artifact :
           selection::filterArtifacts(response->Artifacts, options.filter)) {
        if (!channelMatches(artifact, options.channel)) continue;
        Item item;
        item.path = mirror::artifactPath(product, artifact);
        item.what = "artifact " + util::quote(artifact.ID);
        item.id = "artifact " + product + "/" + artifact.ID;
        item.url = artifact.DownloadURL;
        item.fallbackName = artifact.Name;
        item.expected = output::cleanSHA(artifact.SHA256);
        add(std::move(item));
      }
    }
    if (options.feeds) {
      auto response = client.Feeds(product);
      if (!response) return fail(response.error());
      listing.scopes.push_back(mirror::safeElement(product) + "/feeds/");
      if (response->Bundles) {
        for (const api::FeedBundle& bundle : *response->Bundles) {
          listing.offered.insert(mirror::bundlePath(product, bundle));
          if (!bundleMatches(bundle, options)) continue;
          Item item;
          item.path = mirror::bundlePath(product, bundle);
          item.what = "bundle " + util::quote(bundle.ID);
          item.id = "bundle " + product + "/" + bundle.ID;
          item.url = bundle.DownloadURL;
          item.fallbackName = mirror::bundleFileName(product, bundle);
          item.expected = output::cleanSHA(bundle.SHA256);
          add(std::move(item));
        }
      }
    }
    auto manifest = client.Manifest(product);
    if (!manifest) return fail(manifest.error());
    Item item;
    item.path = mirror::manifestPath(product);
    item.what = "the manifest of " + util::quote(product);
    item.manifest = true;
    json::JsonWriter writer(item.manifestText);
    json::encode(writer, *manifest);
    (void)writer.finish();
    add(std::move(item));
  }
  return listing;
}

// Whether the file on disk is the one the state describes, by size and time alone.
bool unchangedSince(const platform::FileStatus& status, const FileRecord& record) {
  return status.exists && status.regular && status.size == record.size &&
         status.modified == record.modified;
}

Result<FileRecord> recordOf(const std::string& disk, const std::string& sha256, bool verified) {
  auto status = platform::statFile(disk);
  if (!status) return fail(status.error());
  if (!status->exists || !status->regular) return fail(disk + " vanished");
  return FileRecord{status->size, status->modified, sha256, verified, {}};
}

// Decides the fate of every item: which are there already, which must be fetched, which cannot
// be. Files the state cannot vouch for are hashed, on every core.
void plan(std::vector<Item>& items, const mirror::MirrorState& state, const MirrorOptions& options,
          const std::string& dir, const std::string& realDir, std::atomic<std::int64_t>& hashed) {
  // Two records for one path (in any letter case, which some file systems ignore): the second
  // cannot be mirrored, and says whose place it would take.
  std::map<std::string, std::string> taken;
  std::vector<std::size_t> toHash;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    auto [at, fresh] = taken.emplace(util::toLower(item.path), item.what);
    if (!fresh) {
      item.action = Action::Cannot;
      item.error = item.what + " maps to the same path as " + at->second;
      continue;
    }
    if (!item.manifest && util::trimSpace(item.url).empty()) {
      item.action = Action::Cannot;
      item.error = item.what + " has no download address";
      continue;
    }
    if (!mirror::staysInside(item.disk, dir, realDir)) {
      item.action = Action::Cannot;
      item.error = "a link on the way to " + item.path + " leads out of the mirror";
      continue;
    }
    auto status = platform::statFile(item.disk);
    if (!status) {
      item.action = Action::Cannot;
      item.error = status.error().message;
      continue;
    }
    if (!status->exists) {
      item.action = Action::New;
      continue;
    }
    if (!status->regular) {
      item.action = Action::Cannot;
      item.error = item.disk + " is in the way: it is no regular file";
      continue;
    }
    if (item.manifest) {
      auto text = platform::readFile(item.disk);
      item.action = text && *text == item.manifestText ? Action::Same : Action::Changed;
      continue;
    }
    const auto known = state.files.find(item.path);
    const FileRecord* record = known == state.files.end() ? nullptr : &known->second;
    if (item.expected.empty()) {
      // No digest to check by: only the server's validator can say the copy is still current.
      if (record != nullptr && unchangedSince(*status, *record) && !record->validator.empty()) {
        item.action = Action::Same;
        item.validator = record->validator;
        item.record = *record;
        item.recorded = true;
      } else {
        item.action = Action::Changed;
      }
      item.unverified = true;
      continue;
    }
    if (!options.checksum && record != nullptr && record->verified &&
        record->sha256 == item.expected && unchangedSince(*status, *record)) {
      item.action = Action::Same;
      item.record = *record;
      item.recorded = true;
      continue;
    }
    toHash.push_back(i);
  }
  mirror::forEachInParallel(toHash.size(), mirror::hashingThreads(), [&](std::size_t n) {
    Item& item = items[toHash[n]];
    auto before = platform::statFile(item.disk);
    auto digest = mirror::hashFile(item.disk, &hashed);
    if (!digest || !before || digest->sha256 != item.expected) {
      item.action = Action::Changed;
      return;
    }
    item.action = Action::Same;
    item.record = FileRecord{before->size, before->modified, digest->sha256, true, {}};
    item.recorded = true;
  });
}

// The recorded files below the listed prefixes that the portal no longer offers.
std::vector<std::string> extras(const mirror::MirrorState& state, const Listing& listing) {
  std::vector<std::string> found;
  for (const auto& [path, record] : state.files) {
    bool inScope = false;
    for (const std::string& scope : listing.scopes) inScope = inScope || path.starts_with(scope);
    if (inScope && !listing.offered.contains(path)) found.push_back(path);
  }
  return found;
}

// Removes a file an earlier run recorded, then the directories above it that it leaves empty.
Status removeRecorded(const std::string& dir, const std::string& realDir,
                      const std::string& path) {
  const std::string disk = mirror::onDisk(dir, path);
  if (!mirror::staysInside(disk, dir, realDir)) {
    return fail("a link on the way to " + path + " leads out of the mirror; it is left as it is");
  }
  auto status = platform::statFile(disk);
  if (!status) return fail(status.error());
  if (status->exists) {
    if (!status->regular) return fail(disk + " is no regular file; it is left as it is");
    if (auto removed = platform::removeFile(disk); !removed) return removed;
  }
  std::string parent = platform::parentDirectory(disk);
  for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    // An empty directory is removed; one with anything in it refuses, which ends the walk.
    if (!platform::removeFile(parent)) break;
    platform::syncDirectory(platform::parentDirectory(parent));
    parent = platform::parentDirectory(parent);
  }
  return {};
}

// The checksum list of the files that are verified and on disk as the state describes them.
std::string sumsOf(const mirror::MirrorState& state, const std::set<std::string>& omit) {
  std::vector<mirror::SumLine> lines;
  for (const auto& [path, record] : state.files) {
    if (record.verified && !omit.contains(path)) lines.push_back({record.sha256, path});
  }
  return mirror::formatSums(std::move(lines));
}

// Replaces a small file of the mirror atomically, unless it already holds exactly `content`.
Status writeIfChanged(const std::string& path, const std::string& content) {
  auto old = platform::readFile(path);
  if (old && *old == content) return {};
  return platform::replaceFile(path, content, {.fileMode = 0644, .directoryMode = 0755});
}

struct TransferContext {
  const config::Profile& profile;
  const MirrorOptions& options;
  Reporter& reporter;
};

// Fetches one item through the verified engine, exactly to its path.
void transfer(api::APIClient& client, Item& item, const TransferContext& context) {
  LineBuffer lines([&](const std::string& line) { context.reporter.note(item.path, line); });
  std::ostream notices(&lines);
  output::Screen noticeScreen(notices);
  download::FetchReport report;
  auto result = client.Download({.url = item.url,
                                 .output = item.disk,
                                 .fallbackName = item.fallbackName,
                                 .expectedSHA = item.expected,
                                 .record = item.id,
                                 .quiet = true,
                                 .progress = nullptr,
                                 .resume = true,
                                 .retries = context.options.retries,
                                 .notices = &noticeScreen,
                                 .exactOutput = true,
                                 .durable = true,
                                 .unlessValidator = item.validator,
                                 .report = &report,
                                 .received = [&](std::int64_t bytes) {
                                   context.reporter.received(bytes);
                                 }});
  if (!result) {
    item.action = Action::Failed;
    item.error = result.error().message;
    // A mirror always continues its partial files: the engine's advice reads for it.
    constexpr std::string_view kAdvice = "run the same command with --resume to continue";
    if (auto at = item.error.find(kAdvice); at != std::string::npos) {
      item.error.replace(at, kAdvice.size(), "run brelvix mirror again to continue");
    }
    return;
  }
  if (report.notModified) {
    item.action = Action::Same;  // the copy on disk is the server's current file
    return;
  }
  auto record = recordOf(item.disk, result->SHA256, result->Verified);
  if (!record) {
    item.action = Action::Failed;
    item.error = record.error().message;
    return;
  }
  item.record = *record;
  item.record.validator = report.validator;
  item.recorded = true;
  item.unverified = !result->Verified;
  // A file without a digest that the server sent again has changed, as far as anyone can tell.
  if (item.action == Action::Same) item.action = Action::Changed;
}

// Runs the transfers of the items marked for it on up to --jobs threads, each with its own
// portal client (one HTTP exchange at a time each).
Status transferAll(std::vector<Item*>& queue, const TransferContext& context) {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t next = 0;
  std::size_t running = 0;
  const std::size_t workers =
      std::min<std::size_t>(static_cast<std::size_t>(context.options.jobs), queue.size());
  std::vector<api::APIClient> clients;
  for (std::size_t i = 0; i < workers; ++i) {
    auto client = api::NewAPIClient(context.profile.portal, context.profile.token);
    if (!client) return fail(client.error());
    clients.push_back(std::move(*client));
  }
  std::vector<std::thread> threads;
  running = workers;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (;;) {
        Item* item = nullptr;
        {
          std::lock_guard lock(mutex);
          if (next < queue.size()) item = queue[next++];
        }
        if (item == nullptr) break;
        transfer(clients[w], *item, context);
        context.reporter.finished(*item);
      }
      std::lock_guard lock(mutex);
      --running;
      done.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    while (running > 0) {
      lock.unlock();
      context.reporter.draw();
      lock.lock();
      done.wait_for(lock, std::chrono::milliseconds(120), [&] { return running == 0; });
    }
  }
  for (std::thread& thread : threads) thread.join();
  context.reporter.draw();
  context.reporter.end();
  return {};
}

void count(MirrorSummary& summary, Action action) {
  switch (action) {
    case Action::New: ++summary.added; break;
    case Action::Changed: ++summary.changed; break;
    case Action::Same: ++summary.same; break;
    case Action::Removed: ++summary.removed; break;
    case Action::Extra: ++summary.extra; break;
    case Action::Cannot:
    case Action::Failed: ++summary.failed; break;
  }
}

void printSummary(output::Screen out, const MirrorSummary& summary) {
  out << output::ok(summary.dryRun ? "Plan" : "Mirrored") << ' ' << summary.dir
      << ": " << summary.added << " new, " << summary.changed << " changed, " << summary.same
      << " same, " << summary.removed << " removed, " << summary.failed << " failed";
  if (summary.extra > 0) out << ", " << summary.extra << " extra kept";
  if (summary.unverified > 0) out << ", " << summary.unverified << " unverified";
  out << "; " << download::humanBytes(summary.bytes) << " in " << seconds(summary.seconds)
      << '\n';
  out.flush();
}

}  // namespace

Status App::cmdMirror(const GlobalOptions& global, const Words& words) {
  const auto started = std::chrono::steady_clock::now();
  auto options = parseMirrorOptions(words);
  if (!options) return fail(options.error());
  auto dir = platform::absolutePath(options->dir);
  if (!dir) return fail(dir.error());

  auto session = client(global);
  if (!session) return fail(session.error());
  std::vector<std::string> products;
  if (options->allProducts) {
    auto bootstrap = session->client.Bootstrap();
    if (!bootstrap) return fail(bootstrap.error());
    if (bootstrap->Products) {
      for (const api::Product& product : *bootstrap->Products) products.push_back(product.ID);
    }
  } else {
    auto product = resolveProduct(session->client, session->profile, options->product);
    if (!product) return fail(product.error());
    products.push_back(std::move(*product));
  }

  // One run at a time changes a mirror; a dry run changes nothing and takes no lock.
  platform::LockedFile lock;
  if (!options->dryRun) {
    if (auto made = platform::makeDirectories(*dir, 0755); !made) return made;
    auto held = platform::lockFile(platform::joinPath(*dir, mirror::kLockName),
                                   platform::LockOpen::OpenAlways, 0644);
    if (!held) {
      if (platform::isBusy(held.error())) {
        return fail(*dir + " is being mirrored by another run (" +
                    platform::joinPath(*dir, mirror::kLockName) + " is held)");
      }
      return fail(held.error());
    }
    lock = std::move(*held);
  }
  auto state = mirror::loadState(*dir);
  if (!state) return fail(state.error());

  auto listing = listProducts(session->client, products, *options, *dir);
  if (!listing) return fail(listing.error());
  std::vector<Item>& items = listing->items;
  std::atomic<std::int64_t> hashed{0};
  // In a dry run the directory may not exist yet; what exists above it is what counts.
  std::string realDir = *dir;
  if (auto real = platform::realPath(*dir); real) realDir = *real;
  plan(items, *state, *options, *dir, realDir, hashed);

  MirrorSummary summary;
  summary.dir = *dir;
  summary.dryRun = options->dryRun;
  std::vector<std::string> gone = extras(*state, *listing);

  if (options->dryRun) {
    for (const Item& item : items) {
      count(summary, item.action);
      if (item.unverified) ++summary.unverified;
      summary.files.push_back({item.path, item.record.size, item.record.sha256,
                               std::string(actionWord(item.action)), item.error});
      if (!options->json) {
        out << actionMark(item.action) << ' ' << item.path;
        if (!item.error.empty()) out << ": " << item.error;
        out << '\n';
      }
    }
    for (const std::string& path : gone) {
      const Action action = options->deleteExtra ? Action::Removed : Action::Extra;
      count(summary, action);
      summary.files.push_back({path, state->files[path].size, state->files[path].sha256,
                               std::string(actionWord(action)), {}});
      if (!options->json) out << actionMark(action) << ' ' << path << '\n';
    }
    summary.hashed = hashed;
    summary.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (options->json) {
      if (auto written = json::writeJSON(out.data(), summary); !written) return written;
    } else {
      printSummary(out, summary);
    }
    return {};
  }

  // Before anything on disk changes, the list forgets the files about to be replaced or removed.
  std::set<std::string> leaving;
  for (const Item& item : items) {
    if (item.action == Action::Changed || item.action == Action::New) leaving.insert(item.path);
  }
  if (options->deleteExtra) leaving.insert(gone.begin(), gone.end());
  const std::string sumsPath = platform::joinPath(*dir, mirror::kSumsName);
  if (platform::statFile(sumsPath).value_or(platform::FileStatus{}).exists) {
    if (auto written = writeIfChanged(sumsPath, sumsOf(*state, leaving)); !written) return written;
  }

  for (Item& item : items) {
    if (!item.manifest || (item.action != Action::New && item.action != Action::Changed)) continue;
    if (auto written = platform::replaceFile(item.disk, item.manifestText,
                                             {.fileMode = 0644, .directoryMode = 0755});
        !written) {
      item.action = Action::Failed;
      item.error = written.error().message;
    }
  }
  std::vector<MirroredFile> removedFiles;
  for (const std::string& path : gone) {
    if (!options->deleteExtra) {
      ++summary.extra;
      continue;
    }
    FileRecord record = state->files[path];
    if (auto removed = removeRecorded(*dir, realDir, path); !removed) {
      ++summary.failed;
      removedFiles.push_back({path, record.size, record.sha256, "failed", removed.error().message});
      continue;
    }
    state->files.erase(path);
    ++summary.removed;
    removedFiles.push_back({path, record.size, record.sha256, "removed", {}});
  }

  std::vector<Item*> queue;
  for (Item& item : items) {
    if (item.manifest || item.action == Action::Cannot) continue;
    if (item.action == Action::New || item.action == Action::Changed ||
        (item.action == Action::Same && item.unverified)) {
      queue.push_back(&item);
    }
  }
  const bool terminal = platform::isTerminal(2) && &err.data() == &std::cerr;
  Reporter reporter(err, options->quiet, terminal, static_cast<std::int64_t>(queue.size()));
  if (!queue.empty()) {
    if (auto ran = transferAll(queue, {session->profile, *options, reporter}); !ran) return ran;
  }

  // Only now, with every transfer ended, do the state and the list take in what arrived.
  std::set<std::string> parents;
  for (Item& item : items) {
    if (item.manifest) continue;
    if (item.recorded) {
      state->files[item.path] = item.record;
      parents.insert(platform::parentDirectory(item.disk));
    } else if (item.action == Action::Failed || item.action == Action::Cannot) {
      // What is on disk under this path is not the record's file; a stale entry must not vouch.
      if (item.action == Action::Failed) state->files.erase(item.path);
    }
  }
  for (const std::string& parent : parents) platform::syncDirectory(parent);
  // Kept extras stay listed only while they are still the files that were verified.
  std::set<std::string> stale;
  for (const std::string& path : gone) {
    auto found = state->files.find(path);
    if (found == state->files.end()) continue;
    auto status = platform::statFile(mirror::onDisk(*dir, path));
    if (!status || !unchangedSince(*status, found->second)) stale.insert(path);
  }
  for (const std::string& path : stale) state->files.erase(path);
  if (auto saved = mirror::saveState(*dir, *state); !saved) return saved;
  if (auto written = writeIfChanged(sumsPath, sumsOf(*state, {})); !written) return written;

  for (const Item& item : items) {
    count(summary, item.action);
    if (item.unverified && item.action != Action::Failed) ++summary.unverified;
    summary.files.push_back({item.path, item.record.size, item.record.sha256,
                             std::string(actionWord(item.action)), item.error});
  }
  for (MirroredFile& file : removedFiles) summary.files.push_back(std::move(file));
  for (const Item* item : queue) {
    if (item->action == Action::New || item->action == Action::Changed) {
      summary.bytes += item->record.size;
    }
  }
  summary.hashed = hashed;
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (options->json) {
    if (auto written = json::writeJSON(out.data(), summary); !written) return written;
  } else {
    printSummary(out, summary);
  }
  const std::int64_t missing = summary.failed + summary.unverified;
  if (missing == 0) return {};
  return fail(std::to_string(summary.failed) + " failed and " + std::to_string(summary.unverified) +
              " unverified of " + std::to_string(items.size()) + " files in " +
              output::visible(*dir) + "; run brelvix mirror again to finish");
}

}  // namespace brelvix::app
