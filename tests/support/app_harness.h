#pragma once

#include <sstream>

#include "app/app.h"

namespace brelvix::support {

// An App over string streams, for the commands that need no configuration.
struct AppHarness {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  app::App app{in, out, err};
};

}  // namespace brelvix::support
