#include "app/manifest.h"

#include <ostream>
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

Status writeManifestFile(const std::string& path, const json::JsonValue& manifest) {
  std::string text;
  json::JsonWriter writer(text);
  json::encode(writer, manifest);
  if (auto finished = writer.finish(); !finished) return finished;

  auto file = platform::openForWriting(path, platform::WriteMode::Truncate, 0644);
  if (!file) return fail(file.error());
  if (auto written = file->writeAll(text); !written) return written;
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

  if (options->output.empty()) return json::writeJSON(out, *manifest);
  if (auto written = writeManifestFile(options->output, *manifest); !written) return written;
  // Only now is the file known to be complete.
  out << output::ok("OK") << " manifest written to " << output::visible(options->output) << '\n';
  out.flush();
  return {};
}

}  // namespace brelvix::app
