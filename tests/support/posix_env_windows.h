#pragma once

// Included first in every test source of the Windows build: the POSIX environment calls that
// the tests use, over the C runtime's _putenv_s (which also updates the process environment
// that child processes inherit). An empty value removes the variable, as Windows has no empty
// ones through this call.

#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return ::_putenv_s(name, "") == 0 ? 0 : -1; }
