#include "platform/console.h"

namespace brelvix::platform {

// Terminals take UTF-8 and escape sequences as they are.
bool setUpStandardStreams() { return true; }

}  // namespace brelvix::platform
