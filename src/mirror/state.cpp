#include "mirror/state.h"

#include "json/record_json.h"
#include "mirror/checksums.h"
#include "mirror/layout.h"
#include "platform/fs.h"

namespace brelvix::mirror {

Result<MirrorState> loadState(const std::string& dir) {
  const std::string path = platform::joinPath(dir, kStateName);
  auto text = platform::readFile(path);
  if (!text) {
    if (platform::isNotExist(text.error())) return MirrorState{};
    return fail(text.error());
  }
  auto state = json::decodeRecord<MirrorState>(*text, json::JsonExtent::WholeText);
  if (!state) {
    return fail(path + " is not a mirror's state (" + state.error().message +
                "); move it away to start the mirror afresh");
  }
  // Only paths a mirror could have written are taken: an edited state must not make --delete
  // reach outside the directory.
  std::erase_if(state->files, [](const auto& entry) {
    return !refusedPath(entry.first).empty() || entry.first.find('\\') != std::string::npos;
  });
  return std::move(*state);
}

Status saveState(const std::string& dir, const MirrorState& state) {
  std::string text;
  json::JsonWriter writer(text);
  json::encode(writer, state);
  if (auto finished = writer.finish(); !finished) return finished;
  const std::string path = platform::joinPath(dir, kStateName);
  // A run that changed nothing leaves the file as it was, time included, for tools that sync it.
  if (auto old = platform::readFile(path); old && *old == text) return {};
  return platform::replaceFile(path, text, {.fileMode = 0644, .directoryMode = 0755});
}

}  // namespace brelvix::mirror
