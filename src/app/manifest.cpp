#include "app/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string_view>

#include "api/record_json.h"
#include "app/commands.h"
#include "cli/flag_set.h"
#include "output/json_writer.h"
#include "output/style.h"
#include "output/text.h"

namespace brelvix::app {
namespace {

// "open PATH: no such file or directory": the operation, the path and the system's reason in the
// lower case of the rest of our messages.
Error systemError(std::string_view operation, const std::string& path, int code) {
  std::string reason = std::strerror(code);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return Error{std::string(operation) + " " + path + ": " + reason, ErrorKind::File, code};
}

}  // namespace

Result<ManifestOptions> parseManifestOptions(const Words& words) {
  cli::FlagSet flags = cli::newFlagSet("manifest", kManifestFlags);
  if (auto parsed = flags.parse(words); !parsed) return fail(parsed.error());
  return ManifestOptions{flags.text("product"), flags.text("output")};
}

Status writeManifestFile(const std::string& path, const JsonValue& manifest) {
  std::string text;
  output::JsonWriter writer(text);
  output::encode(writer, manifest);
  if (auto finished = writer.finish(); !finished) return finished;

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(systemError("open", path, errno));
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t put = ::write(fd, rest.data(), rest.size());
    if (put >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(put));
    } else if (errno != EINTR) {
      const int code = errno;
      ::close(fd);
      return fail(systemError("write", path, code));
    }
  }
  // A file system may report a failed write only here (NFS, a full disk with delayed
  // allocation), so the close decides whether the manifest was written.
  if (::close(fd) != 0) return fail(systemError("close", path, errno));
  return {};
}

Status App::cmdManifest(const GlobalOptions& global, const Words& words) {
  auto options = parseManifestOptions(words);
  if (!options) return fail(options.error());
  auto session = productSession(global, options->product);
  if (!session) return fail(session.error());
  auto manifest = session->client.Manifest(session->product);
  if (!manifest) return fail(manifest.error());

  if (options->output.empty()) return output::writeJSON(out, *manifest);
  if (auto written = writeManifestFile(options->output, *manifest); !written) return written;
  // Only now is the file known to be complete.
  out << output::ok("OK") << " manifest written to " << output::visible(options->output) << '\n';
  out.flush();
  return {};
}

}  // namespace brelvix::app
