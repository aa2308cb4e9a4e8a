#include "app/manifest.h"

#include <ostream>
#include <streambuf>
#include <string_view>

#include "json/json_writer.h"
#include "json/record_json.h"
#include "output/style.h"
#include "output/text.h"
#include "platform/fs.h"

namespace brelvix::app {
Result<ManifestOptions> parseManifestOptions(const Words& words) {
  ManifestOptions options;
  if (auto parsed = kManifestFlags.parse(words, options); !parsed) return fail(parsed.error());
  return options;
}

namespace {

// Hands what the writer streams on to the file as it comes, keeping the first failure: the
// indented form of a value can be many times the answer it came in, so it is never held whole.
class FileSink final : public std::streambuf {
 public:
  explicit FileSink(platform::File& file) : file_(file) {}
  const Status& status() const { return status_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    if (status_) status_ = file_.writeAll(std::string_view(data, static_cast<std::size_t>(n)));
    return status_ ? n : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  platform::File& file_;
  Status status_;
};

}  // namespace

Status writeManifestFile(const std::string& path, const json::JsonValue& manifest) {
  auto file = platform::openForWriting(path, platform::WriteMode::Truncate, 0644);
  if (!file) return fail(file.error());
  FileSink sink(*file);
  std::ostream stream(&sink);
  json::JsonWriter writer(stream);
  json::encode(writer, manifest);
  const Status finished = writer.finish();
  if (!sink.status()) return sink.status();
  if (!finished) return finished;
  // A file system may report a failed write only here (NFS, a full disk with delayed
  // allocation), so the close decides whether the manifest was written.
  return file->close();
}

Status App::cmdManifest(const GlobalOptions& global, const Words& words) {
  auto options = parseManifestOptions(words);
  if (!options) return fail(options.error());
  auto session = productSession(global, options->product);
  if (!session) return fail(session.error());
  auto manifest = session->client.Manifest(session->product);
  if (!manifest) return fail(manifest.error());

  if (options->output.empty()) return json::writeJSON(out.data(), *manifest);
  if (auto written = writeManifestFile(options->output, *manifest); !written) return written;
  // Only now is the file known to be complete.
  out << output::ok("OK") << " manifest written to " << options->output << '\n';
  out.flush();
  return {};
}

}  // namespace brelvix::app
