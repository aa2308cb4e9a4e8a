/*
 * Runs a child on Windows with CreateProcessW, a quoted command line, a Unicode environment block
 * and three pipes as its standard handles. After the start the parent closes the child's pipe ends
 * and gives stdin, stdout and stderr a thread each. The main thread waits up to the timeout and
 * terminates a child that runs over. It then joins the threads before reading the exit code.
 */
#include <windows.h>

#include <cwctype>
#include <stdexcept>
#include <thread>

#include "platform/wide_windows.h"
#include "support/process.h"

namespace brelvix::support {
namespace {

using platform::toUTF8;
using platform::toWide;

// Closes its handle on reset or destruction, treating null and INVALID_HANDLE_VALUE as empty;
// copying is barred, so no handle is closed twice.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

// A pipe whose `inherited` end the child gets; the other end stays with us only.
void makePipe(Handle& read, Handle& write, bool childReads) {
  // Both ends start inheritable, and the parent's end then loses the flag, so the child cannot
  // hold that end open.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (::CreatePipe(&read.h, &write.h, &inherit, 0) == 0) throw std::runtime_error("CreatePipe");
  ::SetHandleInformation(childReads ? write.h : read.h, HANDLE_FLAG_INHERIT, 0);
}

// Windows variable names compare without regard to case.
std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// The child's environment block: ours, less `unsetEnv`, with `setEnv` on top, sorted by name
// as Windows wants it.
std::wstring environmentBlock(const ProcessOptions& options) {
  // Keyed by the upper-cased name, so "Path" in setEnv replaces an inherited "PATH" while keeping
  // the caller's spelling; the map's order sorts the block.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> env;  // UPPER -> (name, value)
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      std::wstring text = entry;
      // Entries such as "=C:=C:\\dir" (the drive's working directory) start with '='.
      const auto eq = text.find(L'=', 1);
      // Searching from index 1 keeps such entries, with the leading '=' in the name; an entry with
      // no later '=' is dropped.
      if (eq == std::wstring::npos) continue;
      std::wstring name = text.substr(0, eq);
      env[upper(name)] = {name, text.substr(eq + 1)};
    }
    ::FreeEnvironmentStringsW(strings);
  }
  for (const auto& name : options.unsetEnv) env.erase(upper(toWide(name)));
  for (const auto& [name, value] : options.setEnv) {
    env[upper(toWide(name))] = {toWide(name), toWide(value)};
  }
  std::wstring block;
  for (const auto& [key, entry] : env) block += entry.first + L"=" + entry.second + L'\0';
  block += L'\0';
  return block;
}

// One argument quoted as the C runtime's parser reads it back.
std::wstring quoteArgument(const std::wstring& arg) {
  // Text without a blank, tab, newline, vertical tab or quote passes as it is; empty text is
  // quoted so it does not vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    // Backslashes are held back because their count depends on what follows: they are literal
    // unless a quote comes next.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Before a quote, each backslash doubles and one more escapes the quote: a\"b becomes
      // "a\\\"b".
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

void drain(HANDLE from, std::string& into) {
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    into.append(buffer, got);
  }
}

}  // namespace

ProcessResult runProcess(const std::string& binary, const ProcessOptions& options) {
  std::wstring command = quoteArgument(toWide(binary));
  for (const auto& arg : options.args) command += L" " + quoteArgument(toWide(arg));
  std::wstring env = environmentBlock(options);

  Handle inRead, inWrite, outRead, outWrite, errRead, errWrite;
  makePipe(inRead, inWrite, true);
  makePipe(outRead, outWrite, false);
  makePipe(errRead, errWrite, false);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead.h;
  startup.hStdOutput = outWrite.h;
  startup.hStdError = errWrite.h;
  PROCESS_INFORMATION info{};
  const std::wstring dir = toWide(options.workingDir);
  if (::CreateProcessW(toWide(binary).c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                       dir.empty() ? nullptr : dir.c_str(), &startup, &info) == 0) {
    throw std::runtime_error("cannot start " + binary + ": " +
                             platform::systemMessage(::GetLastError()));
  }
  Handle process, thread;
  process.h = info.hProcess;
  thread.h = info.hThread;
  // Until these copies of the child's ends close, the pipes keep a writer, and the readers never
  // see end of file.
  inRead.reset();
  outWrite.reset();
  errWrite.reset();

  ProcessResult result;
  // One thread a stream, so that a child filling one pipe never blocks on the other.
  std::thread outReader([&] { drain(outRead.h, result.out); });
  std::thread errReader([&] { drain(errRead.h, result.err); });
  // Writes at most 64 KiB a call and stops at the first failure, such as a child that quit without
  // reading; closing the handle then gives the child end of file.
  std::thread writer([&] {
    std::string_view rest = options.input;
    while (!rest.empty()) {
      DWORD wrote = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 65536));
      if (::WriteFile(inWrite.h, rest.data(), chunk, &wrote, nullptr) == 0) break;
      rest.remove_prefix(wrote);
    }
    inWrite.reset();
  });

  const DWORD waited =
      ::WaitForSingleObject(process.h, static_cast<DWORD>(options.timeout.count()));
  // Any result other than WAIT_OBJECT_0, whether a timeout or a failure, terminates the child; the
  // second wait makes sure it has ended before the threads are joined.
  if (waited != WAIT_OBJECT_0) {
    result.timedOut = true;
    ::TerminateProcess(process.h, 1);
    ::WaitForSingleObject(process.h, INFINITE);
  }
  writer.join();
  outReader.join();
  errReader.join();
  DWORD code = 0;
  ::GetExitCodeProcess(process.h, &code);
  // A terminated child reports -1, not the 1 passed to TerminateProcess.
  result.exitCode = result.timedOut ? -1 : static_cast<int>(code);
  return result;
}

ProcessResult runBrelvix(const ProcessOptions& options) {
  return runProcess(BRELVIX_BINARY, options);
}

}  // namespace brelvix::support
