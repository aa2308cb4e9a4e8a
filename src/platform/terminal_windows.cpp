#include <io.h>
#include <windows.h>

#include <atomic>
#include <string_view>

#include "platform/wide_windows.h"

#include "platform/terminal.h"

namespace brelvix::platform {
namespace {

// Console input mode bits.
constexpr DWORD kProcessedInput = 0x0001;
constexpr DWORD kLineInput = 0x0002;
constexpr DWORD kEchoInput = 0x0004;

HANDLE handleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// What the control handler needs to put the console back; it runs on a thread of its own.
std::atomic<HANDLE> gRestoreHandle{nullptr};
DWORD gSavedMode = 0;

void restoreSaved(HANDLE console) { ::SetConsoleMode(console, gSavedMode); }

BOOL WINAPI restoreOnControl(DWORD event) {
  // Ctrl-C, Ctrl-Break and closing the window: restore the mode, then let the next handler
  // (the default one ends the process) take its course.
  if (HANDLE console = gRestoreHandle.exchange(nullptr); console != nullptr) restoreSaved(console);
  (void)event;
  return FALSE;
}

// Echo and line input off, processed input on for its lifetime; the saved mode is put back
// however the scope is left, and by the control handler when the user interrupts.
class NoEchoMode {
 public:
  explicit NoEchoMode(HANDLE console) : console_(console) {
    if (::GetConsoleMode(console, &saved_) == 0) return;
    gSavedMode = saved_;
    gRestoreHandle.store(console);
    handler_ = ::SetConsoleCtrlHandler(restoreOnControl, TRUE) != 0;
    const DWORD mode = (saved_ & ~(kEchoInput | kLineInput)) | kProcessedInput;
    active_ = ::SetConsoleMode(console, mode) != 0;
    if (!active_) release();
  }
  NoEchoMode(const NoEchoMode&) = delete;
  NoEchoMode& operator=(const NoEchoMode&) = delete;
  ~NoEchoMode() {
    if (active_) release();
  }
  bool active() const { return active_; }

 private:
  void release() {
    if (HANDLE console = gRestoreHandle.exchange(nullptr); console != nullptr) {
      restoreSaved(console);
    }
    if (handler_) ::SetConsoleCtrlHandler(restoreOnControl, FALSE);
    handler_ = false;
  }

  HANDLE console_;
  DWORD saved_ = 0;
  bool active_ = false;
  bool handler_ = false;
};

}  // namespace

bool isTerminal(int fd) {
  DWORD mode = 0;
  const HANDLE handle = handleOf(fd);
  return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
         ::GetConsoleMode(handle, &mode) != 0;
}

std::string readPasswordNoEcho(int fd) {
  std::string password;
  const HANDLE input = handleOf(fd);
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return password;
  // Reads go through a duplicate of the console handle, closed on the way out.
  HANDLE duplicate = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), input, ::GetCurrentProcess(), &duplicate, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
    return password;
  }
  {
    NoEchoMode mode(duplicate);
    while (mode.active()) {
      // The console hands out UTF-16; read byte by byte in a code page, a character of several
      // bytes would lose all but its first. Each character is taken whole and its UTF-8 bytes
      // are then collected one at a time by the rules below.
      wchar_t units[2] = {};
      DWORD got = 0;
      if (::ReadConsoleW(duplicate, units, 1, &got, nullptr) == 0 || got == 0) break;
      if (units[0] >= 0xD800 && units[0] <= 0xDBFF &&
          (::ReadConsoleW(duplicate, units + 1, 1, &got, nullptr) == 0 || got == 0)) {
        break;
      }
      const std::string bytes = toUTF8(std::wstring_view(units, units[1] != 0 ? 2 : 1));
      bool done = false;
      for (const char byte : bytes) {
        if (byte == '\r') {
          done = true;
          break;
        }
        if (byte == '\n') continue;
        if (byte == '\b') {
          if (!password.empty()) password.pop_back();
          continue;
        }
        password.push_back(byte);
      }
      if (done) break;
    }
  }
  ::CloseHandle(duplicate);
  return password;
}

}  // namespace brelvix::platform
