#pragma once

// What differs between the two builds in what the tests expect: the path separator the
// program writes and the system's wording of a failure.

#ifdef _WIN32
#include <windows.h>  // the ERROR_ codes that SYSTEM_TEXT names
#endif

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace brelvix::support {

#ifdef _WIN32
inline constexpr bool kWindows = true;
inline constexpr char kSeparator = '\\';
#else
inline constexpr bool kWindows = false;
inline constexpr char kSeparator = '/';
#endif

// `directory` and `name` joined as the program writes a path it made: with the native separator,
// which also replaces each '/' in `name` (so "d/x.zip" names the same file on both builds).
inline std::string nativeJoin(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path += kSeparator;
  for (char c : name) path += c == '/' ? kSeparator : c;
  return path;
}

// The system's text for a Win32 error code, as the program words it on Windows. Wine's texts
// differ from Windows' own, so tests compute them instead of writing either out.
inline std::string systemText(long code) { return platform::systemErrorText(code); }

// True when /dev/full is a device that refuses every byte: on POSIX, and under wine, which
// passes the host's device through (Windows itself has none).
inline bool hasFullDevice() {
#ifdef _WIN32
  const HANDLE device =
      ::CreateFileW(L"/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(device);
  return true;
#else
  return std::filesystem::exists("/dev/full");
#endif
}

// True when the Windows program runs under wine (whose ntdll names its own version).
inline bool underWine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace brelvix::support

// The reason a failure reads with: the C library's text on POSIX, the system's text for the
// Win32 code on Windows (where the ERROR_ names exist).
#ifdef _WIN32
#define SYSTEM_TEXT(posixText, win32Code) ::brelvix::support::systemText(win32Code)
#else
#define SYSTEM_TEXT(posixText, win32Code) std::string(posixText)
#endif
