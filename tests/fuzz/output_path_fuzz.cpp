// A Content-Disposition value of any content, through the file name of the answer, to the path
// a download is written to: always directly inside the output directory (or the working
// directory when no output is given), never above it or below a sub-directory.

#include <unistd.h>

#include "download/content_disposition.h"
#include "download/output_path.h"
#include "fuzz_check.h"
#include "http/http.h"

namespace {

using brelvix::fuzz::check;

constexpr std::string_view kDirectory = "/tmp/brelvix-fuzz-downloads";

std::string workingDirectory() {
  char buffer[4096];
  check(::getcwd(buffer, sizeof buffer) != nullptr, "cannot read the working directory");
  return buffer;
}

// The path must be `dir`, one separator and a last element that is no path of its own.
void checkInside(const std::string& path, std::string_view dir, const std::string& header) {
  const std::string prefix = std::string(dir == "/" ? "" : dir) + "/";
  check(path.starts_with(prefix), "the target is outside the directory", header + " -> " + path);
  const std::string element = path.substr(prefix.size());
  check(!element.empty() && element.find('/') == std::string::npos && element != "." &&
            element != "..",
        "the target is not a file directly inside the directory", header + " -> " + path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string header(brelvix::fuzz::asText(data, size));
  brelvix::http::HttpResponse response;
  response.status = 200;
  response.headers.push_back({"Content-Disposition", header});
  const std::string name = brelvix::download::responseFilename(response, "fallback.bin");

  // An output directory given with a trailing separator, and no output at all.
  auto inDirectory = brelvix::download::resolveOutputPath(std::string(kDirectory) + "/", name);
  if (inDirectory) {
    checkInside(*inDirectory, kDirectory, header);
  } else {
    // Only a name that no file system can hold may fail.
    check(name.find('\0') != std::string::npos, "resolving failed",
          header + " -> " + inDirectory.error().message);
  }
  static const std::string cwd = workingDirectory();
  if (auto inWorking = brelvix::download::resolveOutputPath("", name)) {
    checkInside(*inWorking, cwd, header);
  }
  return 0;
}
