#include "app/app.h"
#include "output/text.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    const brelvix::Status status = brelvix::app::Run(args);
    std::cout.flush();
    if (!status) {
      // Messages carry text from the portal and from file names: shown, never obeyed.
      std::cerr << "brelvix: " << brelvix::output::visible(status.error().message) << '\n';
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    // Nothing is meant to throw this far; say so rather than abort without a word.
    std::cout.flush();
    std::cerr << "brelvix: internal error: " << brelvix::output::visible(e.what()) << '\n';
    return 1;
  } catch (...) {
    std::cout.flush();
    std::cerr << "brelvix: internal error\n";
    return 1;
  }
}
