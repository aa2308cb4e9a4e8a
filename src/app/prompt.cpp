#include "app/prompt.h"

#include <istream>
#include <ostream>

#include "app/app.h"
#include "platform/terminal.h"
#include "util/strings.h"

namespace brelvix::app {

std::string promptLine(std::istream& in, output::Screen out, std::string_view prompt) {
  out << prompt;
  out.flush();
  std::string line;
  std::getline(in, line);
  return std::string(util::trimSpace(line));
}

std::string App::promptPassword(std::istream& reader, std::string_view prompt) {
  // Only the process's own input can be switched to no echo; anything else (a pipe, a file, a
  // string stream in a test) is read as an ordinary line.
  if (inputFd < 0 || !platform::isTerminal(inputFd)) return promptLine(reader, out, prompt);
  out << prompt;
  out.flush();
  std::string password = platform::readPasswordNoEcho(inputFd);
  // The Enter key was not echoed.
  out << '\n';
  out.flush();
  return password;
}

}  // namespace brelvix::app
