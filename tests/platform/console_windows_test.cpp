// The Windows console: the no-echo password read over a real console (keys fed with
// WriteConsoleInputW), the configuration directory from %AppData%, and the streams' bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "platform/config_dir.h"
#include "platform/terminal.h"
#include "platform/wide_windows.h"
#include "support/env_guard.h"
#include "support/test_server.h"

namespace brelvix::platform {
namespace {

// A console input handle of this process, made when there is none yet; null when the system
// gives none (then the test is skipped).
HANDLE consoleInput() {
  HANDLE input =
      ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE && ::AllocConsole() != 0) {
    input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || ::GetConsoleMode(input, &mode) == 0) return nullptr;
  return input;
}

void type(HANDLE input, std::wstring_view keys) {
  std::vector<INPUT_RECORD> records;
  for (wchar_t key : keys) {
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD record{};
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent.bKeyDown = down;
      record.Event.KeyEvent.wRepeatCount = 1;
      record.Event.KeyEvent.uChar.UnicodeChar = key;
      record.Event.KeyEvent.wVirtualKeyCode = key == L'\r' ? VK_RETURN : key == L'\b' ? VK_BACK : 0;
      records.push_back(record);
    }
  }
  DWORD written = 0;
  ASSERT_NE(
      ::WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written), 0);
}

TEST(ConsoleWindowsTest, PasswordIsReadWithoutEchoAndTheModeRestored) {
  HANDLE input = consoleInput();
  if (input == nullptr) GTEST_SKIP() << "no console can be had here";
  DWORD before = 0;
  ASSERT_NE(::GetConsoleMode(input, &before), 0);
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(input), _O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(isTerminal(fd));
  // Backspace takes the last byte, a line feed is ignored, carriage return ends; spaces stay;
  // "é" arrives as its UTF-8 bytes.
  type(input, L" pa\bw\n d\u00e9\rleft over");
  EXPECT_EQ(readPasswordNoEcho(fd), " pw d\xC3\xA9");
  DWORD after = 0;
  ASSERT_NE(::GetConsoleMode(input, &after), 0);
  EXPECT_EQ(after, before);
  ::FlushConsoleInputBuffer(input);
  ::_close(fd);
}

TEST(ConsoleWindowsTest, APipeIsNoTerminal) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_NE(::CreatePipe(&read, &write, nullptr, 0), 0);
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(read), _O_RDONLY);
  EXPECT_FALSE(isTerminal(fd));
  // With no console mode to change, nothing is read: the typing would show.
  DWORD wrote = 0;
  ::WriteFile(write, "secret\r", 7, &wrote, nullptr);
  EXPECT_EQ(readPasswordNoEcho(fd), "");
  ::_close(fd);
  ::CloseHandle(write);
  EXPECT_FALSE(isTerminal(-1));
}

TEST(ConsoleWindowsTest, ConfigDirectoryIsAppData) {
  {
    support::EnvGuard appData{{"AppData", "C:\\Users\\ann\\AppData\\Roaming"}};
    EXPECT_EQ(userConfigDir().value(), "C:\\Users\\ann\\AppData\\Roaming");
  }
  support::EnvGuard unset{{"AppData", nullptr}};
  auto dir = userConfigDir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "%AppData% is not defined");
}

}  // namespace
}  // namespace brelvix::platform
