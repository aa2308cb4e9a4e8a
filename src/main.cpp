#include "app/app.h"
#include "output/screen.h"

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Messages carry text from the portal, servers and file names: shown, never obeyed.
  brelvix::output::Screen err(std::cerr);
  try {
    const brelvix::Status status = brelvix::app::Run(args);
    std::cout.flush();
    if (!status) {
      err << "brelvix: " << status.error().message << '\n';
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    // Nothing is meant to throw this far; say so rather than abort without a word.
    std::cout.flush();
    err << "brelvix: internal error: " << std::string_view(e.what()) << '\n';
    return 1;
  } catch (...) {
    std::cout.flush();
    err << "brelvix: internal error\n";
    return 1;
  }
}
