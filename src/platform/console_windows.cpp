#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>

#include "platform/console.h"
#include "platform/wide_windows.h"

namespace brelvix::platform {
namespace {

// Escape sequences in console output ("virtual terminal processing").
constexpr DWORD kVirtualTerminalProcessing = 0x0004;

// Length of the UTF-8 sequence that `lead` begins, 1 for a byte that begins none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// A stream buffer over one standard handle. For a console the buffered UTF-8 goes out as UTF-16
// through WriteConsoleW, a sequence cut by the buffer's end waiting for its rest; for a file or
// pipe the bytes go out as they are.
class HandleBuffer : public std::streambuf {
 public:
  explicit HandleBuffer(HANDLE handle) : handle_(handle) {
    DWORD mode = 0;
    console_ = ::GetConsoleMode(handle, &mode) != 0;
    setp(buffer_, buffer_ + sizeof buffer_);
  }

  bool console() const { return console_; }

 protected:
  int_type overflow(int_type c) override {
    if (!flush(false)) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override { return flush(true) ? 0 : -1; }

 private:
  bool flush(bool whole) {
    std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    std::size_t keep = 0;
    if (console_ && !whole) keep = incompleteTail(pending);
    const bool written = write(pending.substr(0, pending.size() - keep));
    // A cut sequence moves to the front and waits for its rest.
    std::string_view tail = pending.substr(pending.size() - keep);
    for (std::size_t i = 0; i < tail.size(); ++i) buffer_[i] = tail[i];
    setp(buffer_, buffer_ + sizeof buffer_);
    pbump(static_cast<int>(keep));
    return written;
  }

  // Bytes at the end that begin a UTF-8 sequence still missing bytes.
  static std::size_t incompleteTail(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
      const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;
      return sequenceLength(byte) > back ? back : 0;
    }
    return 0;
  }

  bool write(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (console_) {
      const std::wstring wide = toWide(bytes);
      std::size_t done = 0;
      while (done < wide.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        if (::WriteConsoleW(handle_, wide.data() + done, chunk, &wrote, nullptr) == 0 ||
            wrote == 0) {
          return false;
        }
        done += wrote;
      }
      return true;
    }
    while (!bytes.empty()) {
      DWORD wrote = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      if (::WriteFile(handle_, bytes.data(), chunk, &wrote, nullptr) == 0 || wrote == 0) {
        return false;
      }
      bytes.remove_prefix(wrote);
    }
    return true;
  }

  HANDLE handle_;
  bool console_ = false;
  char buffer_[8192];
};

// Turns escape sequences on for a console handle; false when it stays without them.
bool enableVirtualTerminal(HANDLE handle) {
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode) == 0) return true;  // not a console: bytes pass through
  if ((mode & kVirtualTerminalProcessing) != 0) return true;
  return ::SetConsoleMode(handle, mode | kVirtualTerminalProcessing) != 0;
}

}  // namespace

bool setUpStandardStreams() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  bool color = true;
  // Never freed: the streams may still be flushed while the process ends.
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    auto* buffer = new HandleBuffer(out);
    std::cout.flush();
    std::cout.rdbuf(buffer);
    if (buffer->console()) color = enableVirtualTerminal(out) && color;
  }
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    auto* buffer = new HandleBuffer(err);
    std::cerr.flush();
    std::cerr.rdbuf(buffer);
    if (buffer->console()) color = enableVirtualTerminal(err) && color;
  }
  return color;
}

}  // namespace brelvix::platform
